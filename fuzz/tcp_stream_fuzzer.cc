// A TCP connection to a port of a fuzz binding whose client sends the
// input's stream in segments, through the host's reassembly and the
// plug-in's framing. The input begins with its choices:
//   byte 0  the port (and so the message type)
//   byte 1  bit 0 handshake first; bit 1 every third segment is sent
//           twice; bit 2 of each pair of segments the later one comes
//           first and again after the earlier one; bit 3 the server
//           echoes every segment; bit 4 odd frames get no tree; bit 5
//           every fifth segment is lost, and the server's ACK past it
//           says so
//   byte 2  n, then n + 1 bytes: segment sizes, used in turn (size
//           1 + 8 * byte)
//   rest    the stream
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::StartUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputReader input(data, size);
  const uint16_t port = fuzz::PickPort(input.Byte());
  fuzz::DissectClientStream(port, &input);
  return 0;
}
