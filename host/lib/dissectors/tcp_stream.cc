#include "host/lib/dissectors/tcp_stream.h"

#include <algorithm>
#include <cstring>
#include <list>
#include <unordered_map>
#include <vector>

#include "epan/proto.h"
#include "host/lib/dissector_table.h"
#include "host/lib/dissectors/tcp_pdu_framer.h"
#include "host/lib/dissectors/tcp_stream_numbers.h"
#include "host/lib/settings.h"
#include "host/lib/tvbuff_impl.h"

namespace host {

namespace {

// Connections beyond the settings' count, or holding more than
// kBudgetFactor reassembly limits of bytes in all, cost the least
// recently used ones their state.
constexpr size_t kBudgetFactor = 4;

// Bytes held beyond a gap that no ACK can close, before the wait ends:
// far more than captures reorder, as much as an unscaled window holds.
constexpr size_t kUnackedWindow = 64 * 1024;

int hf_retransmitted = -1;
int hf_out_of_order = -1;
int hf_lost = -1;

using ConnectionKey = TcpConnectionKey;
using ConnectionKeyHash = TcpConnectionKeyHash;

class ConnectionTable {
 public:
  TcpConnection* Find(const ConnectionKey& key, guint32 low_port,
                      guint32 high_port) {
    // The last connection looked up is the most recent one: a segment's
    // ACK, or its next segment, finds it without a hash.
    if (!recent_.empty() && recent_.front().key == key) {
      return &recent_.front().connection;
    }
    auto it = index_.find(key);
    if (it != index_.end()) {
      recent_.splice(recent_.begin(), recent_, it->second);
      return &it->second->connection;
    }
    recent_.emplace_front();
    recent_.front().key = key;
    index_.emplace(key, recent_.begin());
    TcpConnection* connection = &recent_.front().connection;
    connection->flows[0].src_port = connection->flows[1].dst_port = low_port;
    connection->flows[0].dst_port = connection->flows[1].src_port = high_port;
    for (int d = 0; d < 2; ++d) {
      connection->flows[d].direction = d;
      connection->flows[d].conversation_data = &connection->dissector_data;
    }
    const size_t limit = GlobalSettings().max_tcp_connections;
    while (recent_.size() > limit) EvictOldest();
    return connection;
  }

  // Recounts what the connection holds, then drops the least recently
  // used others while the total is over budget.
  void Account(TcpConnection* connection) {
    size_t now = connection->flows[0].buffered_bytes() +
                 connection->flows[1].buffered_bytes() +
                 connection->dissector_data.held_bytes();
    buffered_ += now;
    buffered_ -= connection->buffered;
    connection->buffered = now;
    // One process has the whole budget: no division per segment.
    const size_t shares = GlobalSettings().limit_shares;
    const size_t budget =
        shares == 1 ? TcpBufferBudget() : TcpBufferBudget() / shares;
    while (buffered_ > budget && recent_.size() > 1) EvictOldest();
  }

  void Clear() {
    index_.clear();
    recent_.clear();
    buffered_ = 0;
  }

  void Visit(const std::function<void(const ConnectionKey&, size_t)>& visit) {
    for (auto it = recent_.rbegin(); it != recent_.rend(); ++it) {
      visit(it->key, it->connection.buffered);
    }
  }

  void Keep(const std::function<bool(const ConnectionKey&)>& keep) {
    for (auto it = recent_.begin(); it != recent_.end();) {
      if (keep(it->key)) {
        ++it;
        continue;
      }
      buffered_ -= it->connection.buffered;
      index_.erase(it->key);
      it = recent_.erase(it);
    }
  }

  void Forget(const ConnectionKey& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return;
    buffered_ -= it->second->connection.buffered;
    recent_.erase(it->second);
    index_.erase(it);
  }

  size_t buffered() const { return buffered_; }

 private:
  struct Entry {
    ConnectionKey key;
    TcpConnection connection;
  };

  void EvictOldest() {
    buffered_ -= recent_.back().connection.buffered;
    index_.erase(recent_.back().key);
    recent_.pop_back();
  }

  std::list<Entry> recent_;  // most recently used first
  std::unordered_map<ConnectionKey, std::list<Entry>::iterator,
                     ConnectionKeyHash>
      index_;
  size_t buffered_ = 0;
};

ConnectionTable& Connections() {
  static ConnectionTable table;
  return table;
}

int32_t SeqDiff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

// The receiver acknowledged bytes at the gap: the capture lost them.
bool PeerAckedPastGap(const tcp_flow& flow) {
  return flow.peer_ack_known && SeqDiff(flow.peer_ack, flow.next_seq) > 0;
}

void Advance(tcp_flow* flow, uint64_t bytes) {
  flow->next_offset += bytes;
  flow->next_seq += static_cast<uint32_t>(bytes);
}

// Where the bytes of one segment go, and the items about them.
struct Delivery {
  packet_info* pinfo;
  proto_tree* tree;
  proto_tree* tcp_tree;
  tvbuff_t* segment;  // the payload of the frame's segment: items span it
  Packet* packet;
};

// Bytes handed on in one piece, and where segments begin in them (at 0
// always: the piece begins a segment or follows one).
struct Run {
  std::vector<uint8_t> bytes;
  std::vector<guint> starts;
  std::vector<guint32> frames;  // of each start
};

// frames: of each start, or NULL when they are all the current frame.
void HandOff(tcp_flow* flow, tvbuff_t* tvb, const std::vector<guint>& starts,
             const std::vector<guint32>* frames, const Delivery& d) {
  flow->pdu.boundaries = &starts;
  flow->pdu.boundary_frames = frames;
  d.pinfo->ptype = PT_TCP;
  d.pinfo->srcport = flow->src_port;
  d.pinfo->destport = flow->dst_port;
  d.pinfo->tcp_flow = flow;
  // Found once: the table outlives every packet.
  static const PortTable* tcp_ports = nullptr;
  if (tcp_ports == nullptr) tcp_ports = FindPortTable("tcp.port");
  if (!TryPorts(tcp_ports, flow->src_port, flow->dst_port, tvb, d.pinfo,
                d.tree)) {
    AddDataItem(tvb, d.tree);
  }
  flow->pdu.boundaries = nullptr;
  flow->pdu.boundary_frames = nullptr;
}

// Appends the held bytes that now follow on directly and forgets them.
void TakeHeldRun(tcp_flow* flow, Run* run) {
  while (!flow->held.empty() &&
         flow->held.begin()->first <= flow->next_offset) {
    auto node = flow->held.begin();
    const std::vector<uint8_t>& piece = node->second.bytes;
    uint64_t end = node->first + piece.size();
    if (end > flow->next_offset) {
      size_t skip = static_cast<size_t>(flow->next_offset - node->first);
      run->starts.push_back(static_cast<guint>(run->bytes.size()));
      run->frames.push_back(node->second.frame);
      run->bytes.insert(run->bytes.end(), piece.begin() + skip, piece.end());
      Advance(flow, end - flow->next_offset);
    }
    flow->held_bytes -= piece.size();
    flow->held.erase(node);
  }
}

void HandOffRun(tcp_flow* flow, const Run& run, const Delivery& d) {
  if (run.bytes.empty()) return;
  HandOff(flow,
          d.packet->AddDataSource("Reassembled TCP", run.bytes.data(),
                                  static_cast<guint>(run.bytes.size())),
          run.starts, &run.frames, d);
}

void DeliverHeldRun(tcp_flow* flow, const Delivery& d) {
  Run run;
  TakeHeldRun(flow, &run);
  HandOffRun(flow, run, d);
}

// Gives up waiting for the bytes before offset `to`: what follows starts
// new data, and a PDU they were part of is lost.
void SkipGap(tcp_flow* flow, uint64_t to, const Delivery& d) {
  proto_tree_add_none_format(
      d.tcp_tree, hf_lost, d.segment, 0, 0,
      "[Previous segment not captured: %llu bytes missing]",
      static_cast<unsigned long long>(to - flow->next_offset));
  SkipTcpGap(&flow->pdu, to - flow->next_offset);
  Advance(flow, to - flow->next_offset);
}

void SkipToHeld(tcp_flow* flow, const Delivery& d) {
  SkipGap(flow, flow->held.begin()->first, d);
  DeliverHeldRun(flow, d);
}

// The segment starts at or before the next expected byte; the first trim
// bytes were seen before.
void DeliverInOrder(tcp_flow* flow, tvbuff_t* payload, guint trim,
                    const Delivery& d) {
  guint captured = tvb_length(payload);
  guint reported = tvb_reported_length(payload);
  guint start = std::min(trim, captured);
  // Nothing seen before, the usual case: the payload itself goes on.
  tvbuff_t* fresh =
      trim == 0 ? payload
                : tvb_new_subset(payload, start, captured - start,
                                 reported - trim);
  Advance(flow, reported - trim);
  static const std::vector<guint> kOneSegment{0};
  Run run;
  TakeHeldRun(flow, &run);
  if (run.bytes.empty()) {
    HandOff(flow, fresh, kOneSegment, nullptr, d);
  } else if (captured == reported) {
    // The gap is closed: this segment and the held bytes after it go on
    // as one stretch.
    guint length = tvb_length(fresh);
    const guint8* bytes = tvb_get_ptr(fresh, 0, -1);
    run.bytes.insert(run.bytes.begin(), bytes, bytes + length);
    for (guint& at : run.starts) at += length;
    run.starts.insert(run.starts.begin(), 0);
    run.frames.insert(run.frames.begin(), d.packet->number());
    HandOffRun(flow, run, d);
  } else {
    // The capture cut this segment short; what it lost separates it from
    // the held bytes.
    HandOff(flow, fresh, kOneSegment, nullptr, d);
    HandOffRun(flow, run, d);
  }
}

// Keeps what was captured of a segment beyond the gap.
void Hold(tcp_flow* flow, uint64_t offset, tvbuff_t* payload,
          const Delivery& d) {
  guint captured = tvb_length(payload);
  if (captured > 0) {
    const guint8* bytes = tvb_get_ptr(payload, 0, captured);
    tcp_flow::HeldSegment& piece = flow->held[offset];
    if (captured > piece.bytes.size()) {
      flow->held_bytes += captured - piece.bytes.size();
      piece.bytes.assign(bytes, bytes + captured);
      piece.frame = d.packet->number();
    }
  }
  proto_tree_add_none_format(d.tcp_tree, hf_out_of_order, d.segment, 0, -1,
                             "[Out-of-order segment: held]");
  // Without any ACK from the receiver (a capture of one direction) no
  // ACK will prove the gap lost: the wait lasts a reordering window.
  size_t wait = GlobalSettings().reassembly_limit;
  if (!flow->peer_ack_known) wait = std::min(wait, kUnackedWindow);
  while (flow->held_bytes > wait) SkipToHeld(flow, d);
}

void DeliverData(tcp_flow* flow, uint32_t data_seq, tvbuff_t* payload,
                 const Delivery& d) {
  guint reported = tvb_reported_length(payload);
  if (reported == 0) return;
  if (!flow->next_known) {
    flow->next_known = true;
    flow->next_seq = data_seq;
  }
  for (;;) {
    int64_t ahead = SeqDiff(data_seq, flow->next_seq);
    if (ahead + reported <= 0) {
      proto_tree_add_none_format(d.tcp_tree, hf_retransmitted, d.segment, 0, -1,
                                 "[Retransmitted data: %u bytes]", reported);
      return;
    }
    if (ahead <= 0) {
      DeliverInOrder(flow, payload, static_cast<guint>(-ahead), d);
      return;
    }
    uint64_t offset = flow->next_offset + static_cast<uint64_t>(ahead);
    if (!PeerAckedPastGap(*flow)) {
      Hold(flow, offset, payload, d);
      return;
    }
    if (flow->held.empty() || offset <= flow->held.begin()->first) {
      SkipGap(flow, offset, d);
    } else {
      SkipToHeld(flow, d);
    }
  }
}

// An acknowledgement from the other side for flow's bytes.
void NoteAck(tcp_flow* flow, uint32_t ack, const Delivery& d) {
  if (!flow->peer_ack_known || SeqDiff(ack, flow->peer_ack) > 0) {
    flow->peer_ack = ack;
    flow->peer_ack_known = true;
  }
  while (flow->next_known && !flow->held.empty() && PeerAckedPastGap(*flow)) {
    SkipToHeld(flow, d);
  }
}

// Forgets everything about the flow but its ports.
void ResetFlow(tcp_flow* flow) {
  tcp_flow fresh;
  fresh.src_port = flow->src_port;
  fresh.dst_port = flow->dst_port;
  fresh.direction = flow->direction;
  fresh.conversation_data = flow->conversation_data;
  *flow = std::move(fresh);
}

}  // namespace

TcpConnectionKey MakeTcpConnectionKey(const IpAddresses& addresses,
                                      guint32 src_port, guint32 dst_port,
                                      int* direction) {
  int n = addresses.length();
  int order = memcmp(addresses.src, addresses.dst, n);
  bool forward = order < 0 || (order == 0 && src_port <= dst_port);
  *direction = forward ? 0 : 1;
  ConnectionKey key{};
  key.bytes[0] = static_cast<guint8>(addresses.family);
  const guint8* low = forward ? addresses.src : addresses.dst;
  const guint8* high = forward ? addresses.dst : addresses.src;
  guint32 low_port = forward ? src_port : dst_port;
  guint32 high_port = forward ? dst_port : src_port;
  memcpy(key.bytes + 1, low, n);
  key.bytes[17] = static_cast<guint8>(low_port >> 8);
  key.bytes[18] = static_cast<guint8>(low_port);
  memcpy(key.bytes + 19, high, n);
  key.bytes[35] = static_cast<guint8>(high_port >> 8);
  key.bytes[36] = static_cast<guint8>(high_port);
  return key;
}

TcpConnection* FindTcpConnection(const TcpConnectionKey& key, int direction,
                                 guint32 src_port, guint32 dst_port) {
  const bool forward = direction == 0;
  return Connections().Find(key, forward ? src_port : dst_port,
                            forward ? dst_port : src_port);
}

void TrackTcpSequence(TcpConnection* connection, int direction,
                      const TcpSegment& segment) {
  tcp_flow& flow = connection->flows[direction];
  if ((segment.flags & kTcpSyn) == 0) {
    if (!flow.base_known) {
      // Joined mid-stream: the first byte seen counts as 1, and need not
      // begin a PDU.
      flow.base_known = true;
      flow.base_seq = segment.seq - 1;
      flow.pdu.LoseFraming();
    }
    return;
  }
  bool repeated = flow.syn_seen && segment.seq == flow.base_seq;
  if ((segment.flags & kTcpAck) == 0 && flow.base_known &&
      (!repeated || connection->closed)) {
    // A new SYN on a known pair of endpoints: a new connection.
    ResetFlow(&connection->flows[0]);
    ResetFlow(&connection->flows[1]);
    connection->dissector_data.Clear();
    connection->closed = false;
  } else if (repeated) {
    return;
  } else {
    ResetFlow(&flow);
  }
  flow.syn_seen = flow.base_known = flow.next_known = true;
  flow.base_seq = segment.seq;
  flow.next_seq = segment.seq + 1;
}

void DeliverTcpPayload(TcpConnection* connection, int direction,
                       const TcpSegment& segment, packet_info* pinfo,
                       proto_tree* tree, proto_tree* tcp_tree) {
  tcp_flow& flow = connection->flows[direction];
  Delivery d{pinfo, tree, tcp_tree, segment.payload, segment.payload->packet};
  if (segment.flags & kTcpAck) {
    NoteAck(&connection->flows[1 - direction], segment.ack, d);
  }
  uint32_t data_seq = segment.seq + ((segment.flags & kTcpSyn) ? 1 : 0);
  DeliverData(&flow, data_seq, segment.payload, d);
  if (segment.flags & kTcpFin) {
    // The FIN takes one sequence number after the data.
    uint32_t fin_seq = data_seq + tvb_reported_length(segment.payload);
    if (!flow.next_known) {
      flow.next_known = true;
      flow.next_seq = fin_seq;
    }
    if (flow.next_seq == fin_seq) Advance(&flow, 1);
  }
  if (segment.flags & (kTcpFin | kTcpRst)) connection->closed = true;
  Connections().Account(connection);
  d.packet->NoteTcpHeld(connection->buffered);
}

void RegisterTcpStreamFields(int proto_tcp) {
  static hf_register_info hf[] = {
      {&hf_retransmitted,
       {"Retransmitted data", "tcp.analysis.retransmission", FT_NONE, BASE_NONE,
        nullptr, 0, "Bytes seen before, not handed on again", HFILL}},
      {&hf_out_of_order,
       {"Out-of-order segment", "tcp.analysis.out_of_order", FT_NONE, BASE_NONE,
        nullptr, 0, "Held until the bytes before it arrive", HFILL}},
      {&hf_lost,
       {"Previous segment not captured", "tcp.analysis.lost_segment", FT_NONE,
        BASE_NONE, nullptr, 0, "Bytes the capture lost", HFILL}},
  };
  proto_register_field_array(proto_tcp, hf, G_N_ELEMENTS(hf));
}

void ResetTcpConnections() {
  Connections().Clear();
  ResetTcpStreamNumbers();
}

void ForEachTcpConnection(
    const std::function<void(const TcpConnectionKey&, size_t)>& visit) {
  Connections().Visit(visit);
}

void KeepTcpConnections(
    const std::function<bool(const TcpConnectionKey&)>& keep) {
  Connections().Keep(keep);
}

void ForgetTcpConnection(const TcpConnectionKey& key) {
  Connections().Forget(key);
}

size_t TcpBufferedBytes() { return Connections().buffered(); }

size_t TcpBufferBudget() {
  return kBudgetFactor * GlobalSettings().reassembly_limit;
}

}  // namespace host
