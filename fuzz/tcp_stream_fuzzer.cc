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
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "host/lib/epan.h"

using fuzz::Bytes;

namespace {

enum Choice : uint8_t {
  kHandshake = 1,
  kRetransmit = 2,
  kSwap = 4,
  kEcho = 8,
  kSummaryOnly = 16,
  kLose = 32,
};

class Run {
 public:
  explicit Run(uint8_t choices) : choices_(choices) {}

  void Dissect(const Bytes& frame) {
    const bool tree = !(choices_ & kSummaryOnly) || number_ % 2 == 0;
    const guint length = static_cast<guint>(frame.size());
    host::Packet packet(++number_, 1700000000, 0, frame.data(), length, length,
                        tree);
    // Not rendered: the capture target covers the printers, and here
    // they would take most of the time, on the headers of many frames.
    host::DissectFrame(&packet, 1);
  }

 private:
  const uint8_t choices_;
  uint32_t number_ = 0;
};

// The stream cut into segments by sizes, in turn.
std::vector<Bytes> Segments(const Bytes& stream,
                            const std::vector<size_t>& sizes) {
  std::vector<Bytes> segments;
  size_t offset = 0;
  for (size_t i = 0; offset < stream.size(); ++i) {
    const size_t size =
        std::min(sizes[i % sizes.size()], stream.size() - offset);
    segments.emplace_back(stream.begin() + offset,
                          stream.begin() + offset + size);
    offset += size;
  }
  return segments;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::StartUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  host::ResetCaptureState();
  fuzz::InputReader input(data, size);
  const uint16_t port = fuzz::PickPort(input.Byte());
  const uint8_t choices = input.Byte();
  std::vector<size_t> sizes(input.Byte() % 8 + 1);
  for (size_t& segment_size : sizes)
    segment_size = 1 + 8 * size_t{input.Byte()};
  const std::vector<Bytes> segments = Segments(input.Rest(), sizes);

  Run run(choices);
  test_support::TcpConversation tcp({"10.0.0.1", 40000}, {"10.0.0.2", port});
  if (choices & kHandshake) {
    for (const Bytes& frame : tcp.Handshake()) run.Dissect(frame);
  }
  for (size_t i = 0; i < segments.size(); ++i) {
    const bool swap =
        (choices & kSwap) && i % 2 == 0 && i + 1 < segments.size();
    if (swap) {
      // The later segment first, at its own sequence number.
      const uint32_t seq = tcp.client_seq();
      run.Dissect(tcp.ClientSegmentAt(
          seq + static_cast<uint32_t>(segments[i].size()), segments[i + 1]));
      run.Dissect(tcp.ClientSends(segments[i]));
      run.Dissect(tcp.ClientSends(segments[i + 1]));
      ++i;
      continue;
    }
    const uint32_t seq = tcp.client_seq();
    if ((choices & kLose) && i % 5 == 4) {
      tcp.ClientSends(segments[i]);
      run.Dissect(tcp.ServerSends({}));
      continue;
    }
    run.Dissect(tcp.ClientSends(segments[i]));
    if ((choices & kRetransmit) && i % 3 == 2) {
      run.Dissect(tcp.ClientSegmentAt(seq, segments[i]));
    }
    if (choices & kEcho) run.Dissect(tcp.ServerSends(segments[i]));
  }
  return 0;
}
