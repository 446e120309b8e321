// One packet under dissection: its bytes, data sources, columns, tree
// and the arena that holds them. Everything goes with the packet: its own
// arena is freed, a shared one is reset for the next packet.
#ifndef HOST_LIB_PACKET_H_
#define HOST_LIB_PACKET_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "epan/packet.h"
#include "host/lib/arena.h"
#include "host/lib/exceptions.h"
#include "host/lib/message_record.h"
#include "host/lib/reassembled_piece.h"
#include "host/lib/tree_needs.h"

namespace host {

// The columns the host shows, in display order. The frame dissector fills
// the number and length, the program the time, the layers the rest.
enum Column {
  kColNumber,
  kColTime,
  kColSource,
  kColDestination,
  kColProtocol,
  kColLength,
  kColInfo,
  kColumnCount,
};

// An Info text a layer leaves to be written only when something reads or
// extends the column: the protocol above a TCP segment usually replaces
// it. write, when set, assigns the text made from facts to its argument.
struct DeferredText {
  void (*write)(const DeferredText& text, std::string* out) = nullptr;
  uint32_t facts[8] = {};
};

}  // namespace host

struct _column_info {
  // Texts of the host's columns, indexed by host::Column. The Info text
  // may still be deferred_info's, and the Protocol text protocol_name,
  // until the column is read (ColumnSlot) or the frame's dissection ends.
  std::string text[host::kColumnCount];
  bool filling = true;
  host::DeferredText deferred_info;
  // A name that lasts as long as the process, pointed at rather than
  // copied: each layer names its protocol and the last one is shown.
  const char* protocol_name = nullptr;
  size_t protocol_length = 0;
};

namespace host {

// The addresses of the innermost IP header of a frame, for the transport
// dissectors' connection keys and the fragment keys.
struct IpAddresses {
  int family = 0;  // 4 or 6; 0 before an IP header
  guint8 src[16] = {};
  guint8 dst[16] = {};
  int length() const { return family == 6 ? 16 : 4; }
};

// What a frame's IP reassembly gave, as one pass noted it for another:
// one entry per fragment header met in the frame, in that order.
struct FragmentResult {
  bool complete = false;
  std::vector<guint8> datagram;  // the whole datagram, when complete
  std::vector<ReassembledPiece> pieces;  // its fragments, when complete
};

// How a frame's dissection meets the state that spans frames. With one
// process it owns all of it; when a reading process routes frames to
// worker processes (host/program/parallel_*), the reader keeps the IP
// fragment table and each worker the TCP connections of its flows.
enum class FramePass {
  kWhole,   // all state in this process
  kRoute,   // the reader's pass: IP fragments in this process's table,
            // their results noted; TCP stops at the connection, noting it
  kReplay,  // a worker's pass: IP reassembly results from the reader's notes
};

struct DataSource {
  std::string name;     // "Frame (74 bytes)" style names are built on output
  const guint8* data;   // owned by the packet (arena, storage) or the record
  guint length;
};

// What the packets of a loop reuse, one after the other: the arena and
// the containers of the columns and data sources, whose capacity stays so
// that a packet like an earlier one allocates nothing for them. One packet
// at a time; not thread-safe.
struct PacketStorage {
  // Provided, so that making one does not first zero all of it.
  PacketStorage() {}

  Arena arena;
  column_info columns;
  std::vector<DataSource> sources;
  // Bytes of data sources handed over whole, freed with the packet.
  std::vector<std::vector<guint8>> owned;
  // The messages dissectors named in the packet, in the order named.
  std::vector<MessageRecord> messages;
};

class Packet {
 public:
  // data stays owned by the caller and must outlive the packet.
  // build_tree false: dissectors get a NULL tree, as for a summary line.
  // With an arena, the packet's objects go there and the arena is Reset
  // when the packet is destroyed, so that a capture's packets reuse its
  // blocks; without one the packet has an arena of its own.
  Packet(uint32_t number, int64_t ts_sec, int32_t ts_nsec, const guint8* data,
         guint caplen, guint wirelen, bool build_tree,
         Arena* arena = nullptr);
  // The same with all of the packet's objects in storage, which is left
  // ready for the next packet when this one is destroyed.
  Packet(uint32_t number, int64_t ts_sec, int32_t ts_nsec, const guint8* data,
         guint caplen, guint wirelen, bool build_tree, PacketStorage* storage);
  ~Packet();
  Packet(const Packet&) = delete;
  Packet& operator=(const Packet&) = delete;

  uint32_t number() const { return number_; }
  int64_t ts_sec() const { return ts_sec_; }
  int32_t ts_nsec() const { return ts_nsec_; }
  // False when the capture gave a time beyond what 64-bit seconds hold:
  // ts_sec and ts_nsec are 0 then, and no output shows them.
  bool ts_in_range() const { return ts_in_range_; }
  void set_ts_out_of_range() { ts_in_range_ = false; }
  guint caplen() const { return caplen_; }
  guint wirelen() const { return wirelen_; }

  packet_info* pinfo() { return &pinfo_; }
  column_info* cinfo() { return &storage_.columns; }
  const column_info* cinfo() const { return &storage_.columns; }
  // The top-level tree; NULL when no tree is built.
  proto_tree* tree() { return tree_; }
  const proto_node* root() const { return tree_; }
  // Which dissectors behind the port tables get the tree; with none set,
  // all of them. needs must outlive the packet.
  void set_tree_needs(const TreeNeeds* needs) { tree_needs_ = needs; }
  bool TreeWanted(int proto_id) const {
    return tree_needs_ == nullptr || tree_needs_->Wants(proto_id);
  }
  // Whether items of the field are made, and whether some are faked.
  bool FieldWanted(int id) const {
    return tree_needs_ == nullptr || tree_needs_->WantsField(id);
  }
  // Whether the field, or a protocol one of whose fields, is read.
  bool FieldRead(int id) const {
    return tree_needs_ == nullptr || tree_needs_->Reads(id);
  }
  bool FakesItems() const {
    return tree_needs_ != nullptr && !tree_needs_->all();
  }

  // Data source 0, the frame: captured length caplen, reported wirelen.
  tvbuff_t* frame_tvb() { return frame_tvb_; }
  // A new data source holding a copy of the bytes, and a buffer on it.
  tvbuff_t* AddDataSource(const char* name, const guint8* bytes, guint length);
  // A new data source that takes the bytes over instead of copying them.
  tvbuff_t* AddDataSource(const char* name, std::vector<guint8>&& bytes);
  const std::vector<DataSource>& sources() const { return storage_.sources; }

  Arena& arena() { return arena_; }

  // The messages named so far (proto_item_set_message_record).
  const std::vector<MessageRecord>& messages() const {
    return storage_.messages;
  }
  void AddMessage(const MessageRecord& record) {
    storage_.messages.push_back(record);
  }

  // Set by each IP layer of the frame; the innermost one wins.
  IpAddresses& ip_addresses() { return ip_addresses_; }
  const IpAddresses& ip_addresses() const { return ip_addresses_; }

  // Called for every item added to the tree; raises TreeLimitError once
  // the tree holds Settings::max_tree_items. AllowOneMoreItem makes room
  // for the note that says so.
  void CountItem() {
    if (items_ >= item_limit_) throw TreeLimitError();
    ++items_;
  }
  void AllowOneMoreItem() { ++item_limit_; }
  bool tree_full() const { return items_ >= item_limit_; }

  // How many "[Short Frame]" marks the packet got so far, so that a layer
  // that marks a cut payload can tell whether its dissector already did.
  int short_frame_marks() const { return short_frame_marks_; }
  void CountShortFrameMark() { ++short_frame_marks_; }

  // What the TCP framer noted about this packet: a PDU was dissected in
  // it, or its Info column says it carries part of one.
  bool tcp_pdu_dissected() const { return tcp_pdu_dissected_; }
  void NoteTcpPduDissected() { tcp_pdu_dissected_ = true; }
  bool tcp_segment_marked() const { return tcp_segment_marked_; }
  void NoteTcpSegmentMarked() { tcp_segment_marked_ = true; }

  FramePass pass() const { return pass_; }
  void set_pass(FramePass pass) { pass_ = pass; }
  // kRoute notes each fragment's result here; kReplay takes them from here,
  // the next one with each NextFragmentResult (NULL past the last).
  std::vector<FragmentResult>& fragment_results() { return fragment_results_; }
  const FragmentResult* NextFragmentResult() {
    if (next_fragment_ >= fragment_results_.size()) return nullptr;
    return &fragment_results_[next_fragment_++];
  }
  // The TCP connection the frame belongs to, by its ports (the addresses
  // are in ip_addresses()), and its payload's length; noted in any pass.
  void NoteTcpSegment(guint16 src_port, guint16 dst_port, guint payload) {
    tcp_noted_ = true;
    tcp_ports_[0] = src_port;
    tcp_ports_[1] = dst_port;
    tcp_payload_ = payload;
  }
  bool tcp_noted() const { return tcp_noted_; }
  // What the frame's TCP connection holds once the frame is dissected.
  void NoteTcpHeld(size_t bytes) { tcp_held_ = bytes; }
  size_t tcp_held() const { return tcp_held_; }
  // The index of the frame's TCP connection in the capture, counting
  // from 0 in the order connections are first seen; -1 when none.
  int64_t tcp_stream() const { return tcp_stream_; }
  void set_tcp_stream(int64_t index) { tcp_stream_ = index; }
  const guint16* tcp_ports() const { return tcp_ports_; }
  guint tcp_payload() const { return tcp_payload_; }

 private:
  // storage NULL: the packet's own; arena NULL: storage's arena.
  Packet(uint32_t number, int64_t ts_sec, int32_t ts_nsec, const guint8* data,
         guint caplen, guint wirelen, bool build_tree, PacketStorage* storage,
         Arena* arena);
  tvbuff_t* AddSource(const char* name, const guint8* data, guint length);

  uint32_t number_;
  int64_t ts_sec_;
  int32_t ts_nsec_;
  bool ts_in_range_ = true;
  guint caplen_;
  guint wirelen_;
  std::optional<PacketStorage> own_storage_;  // made only when none is given
  PacketStorage& storage_;
  Arena& arena_;
  const bool shared_arena_;
  size_t items_ = 0;
  size_t item_limit_;
  int short_frame_marks_ = 0;
  bool tcp_pdu_dissected_ = false;
  bool tcp_segment_marked_ = false;
  FramePass pass_ = FramePass::kWhole;
  std::vector<FragmentResult> fragment_results_;
  size_t next_fragment_ = 0;
  bool tcp_noted_ = false;
  guint16 tcp_ports_[2] = {0, 0};
  guint tcp_payload_ = 0;
  size_t tcp_held_ = 0;
  int64_t tcp_stream_ = -1;
  packet_info pinfo_;
  proto_tree* tree_ = nullptr;
  const TreeNeeds* tree_needs_ = nullptr;
  tvbuff_t* frame_tvb_ = nullptr;
  IpAddresses ip_addresses_;
};

}  // namespace host

#endif  // HOST_LIB_PACKET_H_
