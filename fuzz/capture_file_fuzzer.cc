// Capture-file bytes through the analyser's packet loop, once as a JSON
// document and once as text with trees and hex dumps, as -T json and
// -V -x print them.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "host/lib/epan.h"
#include "host/program/analyser.h"
#include "host/program/options.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::StartUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  host::Options options;
  options.read_file = fuzz::ScratchDir() + "/input.pcap";
  fuzz::WriteScratchFile(options.read_file, data, size);
  options.format = host::OutputFormat::kJson;
  host::ResetCaptureState();
  host::ReadCapture(options);
  options.format = host::OutputFormat::kText;
  options.verbose = true;
  options.hex_dump = true;
  host::ResetCaptureState();
  host::ReadCapture(options);
  return 0;
}
