// A TCP connection to the gRPC port of fuzz/config (7006), both of its
// directions from the input, through the host's reassembly, the HTTP/2
// framing, HPACK and the gRPC messages. The input begins with its
// choices:
//   byte 0  bit 0 handshake first; bit 1 odd frames get no tree; bit 2
//           segments marked lost are lost, and the peer's ACK past them
//           says so; bit 3 the first segment of each direction is lost
//           to the capture (it begins inside the connection)
//   rest    segments, each a byte (bit 0: from the server; bit 1: lost,
//           with bit 2 of byte 0), a 2-byte big-endian length and that
//           many bytes of payload
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "host/lib/epan.h"

using fuzz::Bytes;

namespace {

enum Choice : uint8_t {
  kHandshake = 1,
  kSummaryOnly = 2,
  kLose = 4,
  kJoinLate = 8,
};

const uint16_t kGrpcPort = 7006;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::StartUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  host::ResetCaptureState();
  fuzz::InputReader input(data, size);
  const uint8_t choices = input.Byte();
  Bytes rest = input.Rest();
  test_support::TcpConversation tcp({"10.0.0.1", 40000}, {"10.0.0.2", kGrpcPort});
  uint32_t number = 0;
  auto dissect = [&](const Bytes& frame) {
    const bool tree = !(choices & kSummaryOnly) || number % 2 == 0;
    const guint length = static_cast<guint>(frame.size());
    host::Packet packet(++number, 1700000000, 0, frame.data(), length, length, tree);
    host::DissectFrame(&packet, 1);
  };
  if (choices & kHandshake) {
    for (const Bytes& frame : tcp.Handshake()) dissect(frame);
  }
  bool seen[2] = {false, false};
  size_t at = 0;
  while (at + 3 <= rest.size()) {
    const uint8_t how = rest[at];
    const size_t length = std::min<size_t>((size_t{rest[at + 1]} << 8) | rest[at + 2],
                                           rest.size() - at - 3);
    Bytes payload(rest.begin() + static_cast<ptrdiff_t>(at + 3),
                  rest.begin() + static_cast<ptrdiff_t>(at + 3 + length));
    at += 3 + length;
    const int from_server = how & 1;
    const bool late = (choices & kJoinLate) && !seen[from_server];
    seen[from_server] = true;
    const Bytes frame = from_server ? tcp.ServerSends(payload) : tcp.ClientSends(payload);
    if (late || ((choices & kLose) && (how & 2))) {
      // Lost to the capture; the peer's acknowledgement shows it.
      if (!late) dissect(from_server ? tcp.ClientSends({}) : tcp.ServerSends({}));
      continue;
    }
    dissect(frame);
  }
  return 0;
}
