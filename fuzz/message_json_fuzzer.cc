// One message's bytes against the writer of message records: the first
// input byte picks a bound type of fuzz/config (as for wire_walk), the
// rest is the message. Where the library reads the bytes, the JSON that
// the plug-in writes from them must be the library's converter's of the
// message it parsed, byte for byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/stubs/logging.h>

#include "fuzz/fuzz_support.h"
#include "plugins/protobuf/plugin.h"
#include "tests/plugin_dissect/library_json.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::StartUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputReader input(data, size);
  const MessageBinding* binding = fuzz::BindingFor(fuzz::PickPort(input.Byte()));
  if (!binding || !binding->descriptor) return 0;
  const fuzz::Bytes rest = input.Rest();
  const std::string bytes(rest.begin(), rest.end());
  static google::protobuf::DynamicMessageFactory factory;
  google::protobuf::LogSilencer quiet;  // proto2 strings need not be UTF-8
  std::string ours, library;
  if (plugin_dissect::BothWrite(*factory.GetPrototype(binding->descriptor), bytes,
                                &ours, &library) &&
      ours != library)
    abort();
  return 0;
}
