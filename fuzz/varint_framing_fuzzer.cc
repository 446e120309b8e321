// A TCP connection to a port bound on the command line (-d) with a
// varint length before each message, through the host's reassembly, the
// framer's "need more bytes" and, after lost or bad bytes, the search for
// a PDU start that the plug-in's decode test must pass. Byte 0 picks the
// binding: fz.Node (fuzz/config) or decoding without a schema; the rest
// is as for tcp_stream (fuzz_support.h, DissectClientStream).
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "host/lib/settings.h"

namespace {

const uint16_t kTypedPort = 7101;
const uint16_t kRawPort = 7102;

host::DecodeAs VarintBinding(uint16_t port, const char* type) {
  host::DecodeAs d;
  d.transport = "tcp";
  d.direction = "port";
  d.port = port;
  d.type = type;
  d.framing = "varint";
  d.text = "tcp.port==" + std::to_string(port) + "," + type + ",varint";
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  host::GlobalSettings().decode_as = {VarintBinding(kTypedPort, "fz.Node"),
                                      VarintBinding(kRawPort, "raw")};
  fuzz::StartUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputReader input(data, size);
  const uint16_t port = input.Byte() % 2 == 0 ? kTypedPort : kRawPort;
  fuzz::DissectClientStream(port, &input);
  return 0;
}
