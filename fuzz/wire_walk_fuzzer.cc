// One message's bytes against the wire walk that gives the reason of a
// failed parse and the estimate of a decode: the first input byte picks
// a bound type of fuzz/config (as for udp_message), the rest is the
// message. The walk must refuse exactly the bytes the library's partial
// parse refuses, and the decode's verdict (the walk and the required-field
// check) must be the library's ParseFromArray with IsInitialized, the
// list of missing fields word for word; a reason must lie within its
// message; the estimate must not fall far below what the library then
// holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include <google/protobuf/dynamic_message.h>

#include "fuzz/fuzz_support.h"
#include "plugins/protobuf/decode_estimate.h"
#include "plugins/protobuf/message_tree.h"
#include "plugins/protobuf/parse_failure.h"
#include "plugins/protobuf/plugin.h"
#include "plugins/protobuf/verify_decoding.h"
#include "plugins/protobuf/wire_walk.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::StartUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputReader input(data, size);
  const MessageBinding* binding = fuzz::BindingFor(fuzz::PickPort(input.Byte()));
  if (!binding) return 0;
  const fuzz::Bytes bytes = input.Rest();
  const int length = static_cast<int>(bytes.size());
  static google::protobuf::DynamicMessageFactory factory;
  const google::protobuf::Message& prototype =
      *factory.GetPrototype(binding->descriptor);
  const std::unique_ptr<google::protobuf::Message> message(prototype.New());
  const bool taken = message->ParsePartialFromArray(bytes.data(), length);
  const WireBreak found =
      walk_wire(binding->descriptor, bytes.data(), bytes.size(), nullptr);
  if (taken != (found.reason == WireBreak::kNone)) abort();
  if (taken) {
    const size_t estimate =
        estimate_decode_size(prototype, bytes.data(), length);
    // Small messages may hold a little more (arrays start at a few
    // elements); none may hold several times the estimate.
    if (message->SpaceUsedLong() > 4 * estimate + 4096) abort();
  }
  if (!taken) {
    const ParseFailure failure = wire_break_failure(found);
    if (failure.reason.empty() || failure.offset < 0 || failure.offset > length)
      abort();
  }
  const std::string verdict =
      message_verdict(binding->descriptor, bytes.data(), length);
  if (!verdicts_agree(verdict, library_verdict(prototype, bytes.data(), length)))
    abort();
  return 0;
}
