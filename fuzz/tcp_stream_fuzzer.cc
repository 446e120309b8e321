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

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "host/lib/epan.h"
#include "host/lib/packet.h"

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
  // record: keep each frame and its Info column.
  Run(uint8_t choices, bool record) : choices_(choices), record_(record) {}

  void Dissect(const Bytes& frame) {
    const bool tree = !(choices_ & kSummaryOnly) || number_ % 2 == 0;
    const guint length = static_cast<guint>(frame.size());
    host::Packet packet(++number_, 1700000000, 0, frame.data(), length, length,
                        tree);
    // Not rendered: the capture target covers the printers, and here
    // they would take most of the time, on the headers of many frames.
    host::DissectFrame(&packet, 1);
    if (!record_) return;
    frames_.push_back(frame);
    infos_.push_back(packet.cinfo()->text[host::kColInfo]);
  }

  // When frames went without a tree: the same frames again, each with a
  // tree, must give every frame the same Info column.
  void CheckInfoWithTrees() const {
    if (!(choices_ & kSummaryOnly)) return;
    host::ResetCaptureState();
    Run again(static_cast<uint8_t>(choices_ & ~kSummaryOnly), true);
    for (const Bytes& frame : frames_) again.Dissect(frame);
    for (size_t i = 0; i < infos_.size(); ++i) {
      if (again.infos_[i] == infos_[i]) continue;
      const std::string report = "frame " + std::to_string(i + 1) +
                                 ": Info \"" + infos_[i] +
                                 "\", with a tree \"" + again.infos_[i] +
                                 "\"\n";
      // The console streams are silenced; the descriptor is not.
      if (write(STDERR_FILENO, report.data(), report.size()) < 0) abort();
      abort();
    }
  }

 private:
  const uint8_t choices_;
  const bool record_;
  uint32_t number_ = 0;
  std::vector<Bytes> frames_;
  std::vector<std::string> infos_;  // of each frame, in turn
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

  Run run(choices, (choices & kSummaryOnly) != 0);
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
  run.CheckInfoWithTrees();
  return 0;
}
