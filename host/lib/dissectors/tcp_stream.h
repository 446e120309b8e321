// TCP connections across frames: sequence numbers, in-order delivery of
// each direction's bytes to the port tables, retransmissions, segments
// held beyond a gap, and gaps the capture never fills.
#ifndef HOST_LIB_DISSECTORS_TCP_STREAM_H_
#define HOST_LIB_DISSECTORS_TCP_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>

#include "epan/packet.h"
#include "host/lib/dissectors/builtin.h"
#include "host/lib/conversation.h"
#include "host/lib/dissectors/tcp_flow.h"

namespace host {

constexpr guint8 kTcpFin = 0x01;
constexpr guint8 kTcpSyn = 0x02;
constexpr guint8 kTcpRst = 0x04;
constexpr guint8 kTcpAck = 0x10;

struct TcpSegment {
  uint32_t seq;
  uint32_t ack;
  guint8 flags;
  tvbuff_t* payload;  // its captured bytes and the length it had on the wire
};

// Where tcp_stream_numbers.cc keeps a connection's tcp.stream number,
// remembered with the connection so that its segments find the number
// without a second hash lookup. Stale once the numbers forget entries,
// which changes their generation.
struct TcpStreamHint {
  void* entry = nullptr;
  uint64_t generation = 0;
};

struct TcpConnection {
  tcp_flow flows[2];
  TcpStreamHint stream_hint;
  bool closed = false;  // a FIN or RST was seen
  size_t buffered = 0;  // bytes its flows held when last counted
  conversation dissector_data;  // what dissectors keep for it
};

// Names a connection the same way for both directions: the family, then
// the lower endpoint (address, port), then the higher one; zeros after
// them to a whole number of words, which the hash takes.
struct TcpConnectionKey {
  static constexpr size_t kWords = 5;
  guint8 bytes[kWords * 8];
  // Word by word, inline: every segment compares its key at least once.
  bool operator==(const TcpConnectionKey& other) const {
    uint64_t differ = 0;
    for (size_t i = 0; i < kWords; ++i) {
      uint64_t a, b;
      memcpy(&a, bytes + 8 * i, sizeof a);
      memcpy(&b, other.bytes + 8 * i, sizeof b);
      differ |= a ^ b;
    }
    return differ == 0;
  }
};

// A word at a time, each mixed in by a multiply: every segment looks its
// connection up, and the bytes' hash of the standard library costs more.
struct TcpConnectionKeyHash {
  size_t operator()(const TcpConnectionKey& key) const {
    uint64_t hash = 0;
    for (size_t i = 0; i < TcpConnectionKey::kWords; ++i) {
      uint64_t word;
      memcpy(&word, key.bytes + 8 * i, sizeof word);
      hash = (hash ^ word) * 0x9e3779b97f4a7c15u;
      hash ^= hash >> 29;
    }
    return static_cast<size_t>(hash);
  }
};

// The key of a segment from src_port to dst_port between addresses, and
// the index of the segment's direction (0: from the lower endpoint).
TcpConnectionKey MakeTcpConnectionKey(const IpAddresses& addresses,
                                      guint32 src_port, guint32 dst_port,
                                      int* direction);

// The connection of key (made with direction, the segment's, by
// MakeTcpConnectionKey from src_port and dst_port), made when new.
TcpConnection* FindTcpConnection(const TcpConnectionKey& key, int direction,
                                 guint32 src_port, guint32 dst_port);

// SYN handling and the base of relative numbers; first for every segment.
void TrackTcpSequence(TcpConnection* connection, int direction,
                      const TcpSegment& segment);

// Hands every payload byte on once, in order, through the "tcp.port"
// table (or as data); items about retransmitted, held and missing bytes
// go to tcp_tree. Acknowledgements that prove the capture lost bytes of
// the other direction end the wait for them here too.
void DeliverTcpPayload(TcpConnection* connection, int direction,
                       const TcpSegment& segment, packet_info* pinfo,
                       proto_tree* tree, proto_tree* tcp_tree);

// The connections the table holds, least recently used first, with the
// bytes each holds.
void ForEachTcpConnection(
    const std::function<void(const TcpConnectionKey&, size_t buffered)>& visit);
// Forgets the connections keep says no to, or the one of key.
void KeepTcpConnections(const std::function<bool(const TcpConnectionKey&)>& keep);
void ForgetTcpConnection(const TcpConnectionKey& key);
// Bytes all connections hold together, and what they may hold in all
// (before the settings' share).
size_t TcpBufferedBytes();
size_t TcpBufferBudget();

// The fields of the items above, under the TCP protocol.
void RegisterTcpStreamFields(int proto_tcp);

}  // namespace host

#endif  // HOST_LIB_DISSECTORS_TCP_STREAM_H_
