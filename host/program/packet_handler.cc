#include "host/program/packet_handler.h"

#include "host/filter/display_filter.h"
#include "host/lib/epan.h"
#include "host/lib/settings.h"
#include "host/program/time_text.h"

namespace host {

void SetCaptureStart(const CaptureRecord& record, CaptureStart* start) {
  start->sec = record.ts_sec;
  start->nsec = record.ts_nsec;
  start->ts_in_range = record.ts_in_range;
}

PacketHandler::PacketHandler(int linktype, const CaptureStart* start,
                             DisplayFilter* filter, PacketOutput* output)
    : linktype_(linktype),
      start_(start),
      filter_(filter),
      output_(output),
      // Checking the decoding takes every message decoded, in a whole tree.
      verify_decoding_(GlobalSettings().verify_decoding),
      build_tree_(output->NeedsTree() ||
                  (filter != nullptr && filter->NeedsTree()) || verify_decoding_),
      fill_columns_(output->NeedsColumns()),
      tree_needs_(std::vector<int>()) {
  if (output->NeedsTree()) output->AddTreeNeeds(&tree_needs_);
  if (filter != nullptr) tree_needs_.Add(filter->ReadFields());
}

bool PacketHandler::Handle(const CaptureRecord& record, uint32_t number,
                           std::string* out,
                           std::vector<FragmentResult>* replay,
                           TcpNote* note, int64_t tcp_stream) {
  Packet packet(number, record.ts_sec, record.ts_nsec, record.data,
                record.caplen, record.wirelen, build_tree_, &storage_);
  if (!record.ts_in_range) packet.set_ts_out_of_range();
  if (!verify_decoding_) packet.set_tree_needs(&tree_needs_);
  if (replay != nullptr) {
    packet.set_pass(FramePass::kReplay);
    packet.fragment_results().swap(*replay);
    packet.set_tcp_stream(tcp_stream);
  }
  if (fill_columns_) {
    AppendRelativeTime(packet, *start_, &packet.cinfo()->text[kColTime]);
  } else {
    packet.cinfo()->filling = false;
  }
  DissectFrame(&packet, linktype_);
  if (note != nullptr) {
    note->tcp = packet.tcp_noted();
    note->held = packet.tcp_held();
    if (note->tcp) {
      note->addresses = packet.ip_addresses();
      note->ports[0] = packet.tcp_ports()[0];
      note->ports[1] = packet.tcp_ports()[1];
    }
  }
  if (filter_ != nullptr && !filter_->Matches(packet.root())) return false;
  output_->AppendPacket(packet, out);
  return true;
}

const std::string& PacketHandler::gave_up() const {
  static const std::string kNone;
  return filter_ != nullptr ? filter_->gave_up() : kNone;
}

}  // namespace host
