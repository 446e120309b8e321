// One datagram to a port of a fuzz binding: the first input byte picks
// the port (and so the message type), the rest is the message.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "host/lib/epan.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::StartUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputReader input(data, size);
  const uint16_t port = fuzz::PickPort(input.Byte());
  const fuzz::Bytes frame = test_support::UdpFrame(
      {"10.0.0.1", 40000}, {"10.0.0.2", port}, input.Rest());
  const guint length = static_cast<guint>(frame.size());
  host::Packet packet(1, 1700000000, 0, frame.data(), length, length, true);
  host::DissectFrame(&packet, 1);
  fuzz::RenderPacket(packet);
  return 0;
}
