// Binding-file text through the plug-in's start-up: the input is read as
// a binding file, with the schemas of fuzz/config/protobuf to import.
// Its fields are not registered: every registration walk adds host
// fields for good, as start-up, which runs once, may.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "message_binding.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::StartUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::WriteScratchFile(fuzz::ScratchDir() + "/input.conf", data, size);
  // The scan of start-up, for one file: the directory is another than
  // the config directory, the schema importer stays rooted there.
  const MessageBinding binding("input.conf", fuzz::ScratchDir());
  return 0;
}
