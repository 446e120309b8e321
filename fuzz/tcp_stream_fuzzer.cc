// A TCP connection to a port of a fuzz binding whose client sends the
// input's stream in segments, through the host's reassembly and the
// plug-in's framing. The input begins with its choices:
//   byte 0  the port (and so the message type)
//   byte 1  bit 0 handshake first; bit 1 every third segment is sent
//           twice; bit 2 of each pair of segments the later one comes
//           first and again after the earlier one; bit 3 the server
//           echoes every segment; bit 4 odd frames get no tree, and
//           the frames are dissected again all with a tree: each
//           frame's Info column must be the same; bit 5 every fifth
//           segment is lost, and the server's ACK past it says so
//   byte 2  n, then n + 1 bytes: segment sizes, used in turn (size
//           1 + 8 * byte)
//   rest    the stream
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "host/lib/epan.h"
#include "host/lib/packet.h"

using fuzz::Bytes;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::StartUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputReader input(data, size);
  const uint16_t port = fuzz::PickPort(input.Byte());
  std::vector<Bytes> frames;
  std::vector<std::string> infos;  // of each frame, in turn
  bool without_tree = false;
  fuzz::DissectClientStream(port, &input,
                            [&](const Bytes& frame, const host::Packet& packet) {
                              frames.push_back(frame);
                              infos.push_back(packet.cinfo()->text[host::kColInfo]);
                              without_tree |= packet.root() == nullptr;
                            });
  if (!without_tree) return 0;
  // Frames went without a tree: the same frames again, each with a tree,
  // must give every frame the same Info column.
  host::ResetCaptureState();
  for (size_t i = 0; i < frames.size(); ++i) {
    const guint length = static_cast<guint>(frames[i].size());
    host::Packet packet(static_cast<uint32_t>(i + 1), 1700000000, 0,
                        frames[i].data(), length, length, true);
    host::DissectFrame(&packet, 1);
    const std::string& again = packet.cinfo()->text[host::kColInfo];
    if (again == infos[i]) continue;
    const std::string report = "frame " + std::to_string(i + 1) + ": Info \"" +
                               infos[i] + "\", with a tree \"" + again + "\"\n";
    // The console streams are silenced; the descriptor is not.
    if (write(STDERR_FILENO, report.data(), report.size()) < 0) abort();
    abort();
  }
  return 0;
}
