// The work of one capture record: the packet, its time column, its
// dissection, the display filter and the output's text. The packet loop
// of one process and each parallel worker have one. Not thread-safe.
#ifndef HOST_PROGRAM_PACKET_HANDLER_H_
#define HOST_PROGRAM_PACKET_HANDLER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "host/capture/record_source.h"
#include "host/lib/packet.h"
#include "host/program/packet_output.h"

namespace host {

class DisplayFilter;

// The TCP connection a frame belongs to, when it was TCP.
struct TcpNote {
  bool tcp = false;
  size_t held = 0;  // bytes the connection holds after the frame
  IpAddresses addresses;
  guint16 ports[2] = {0, 0};
};

// The first record's time, which relative times count from.
void SetCaptureStart(const CaptureRecord& record, CaptureStart* start);

class PacketHandler {
 public:
  // filter may be NULL: every packet is shown. start must be set before
  // the first Handle and outlive the handler.
  PacketHandler(int linktype, const CaptureStart* start,
                DisplayFilter* filter, PacketOutput* output);

  // Dissects the record as frame number and, when the filter shows it,
  // appends the output's text for it to *out and returns true. replay,
  // when not NULL, holds the frame's IP reassembly as the reading process
  // did it (FramePass::kReplay); it is left empty, and tcp_stream is the
  // frame's tcp.stream as that process numbered it. note, when not NULL,
  // tells the frame's TCP connection.
  bool Handle(const CaptureRecord& record, uint32_t number, std::string* out,
              std::vector<FragmentResult>* replay = nullptr,
              TcpNote* note = nullptr, int64_t tcp_stream = -1);
  // Empty, or why the filter's regular expression engine gave up on the
  // latest record (which then did not match).
  const std::string& gave_up() const;

 private:
  const int linktype_;
  const CaptureStart* const start_;
  DisplayFilter* const filter_;
  PacketOutput* const output_;
  const bool verify_decoding_;
  const bool build_tree_;
  const bool fill_columns_;
  // Only the dissectors whose items the filter or the output reads get
  // the tree: -Y 'tcp.port == 7400' builds no protobuf tree.
  TreeNeeds tree_needs_;
  PacketStorage storage_;  // one packet's objects, reused
};

}  // namespace host

#endif  // HOST_PROGRAM_PACKET_HANDLER_H_
