// TCP connections across frames: sequence numbers, in-order delivery of
// each direction's bytes to the port tables, retransmissions, segments
// held beyond a gap, and gaps the capture never fills.
#ifndef HOST_LIB_DISSECTORS_TCP_STREAM_H_
#define HOST_LIB_DISSECTORS_TCP_STREAM_H_

#include <cstdint>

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

struct TcpConnection {
  tcp_flow flows[2];
  bool closed = false;  // a FIN or RST was seen
  size_t buffered = 0;  // bytes its flows held when last counted
  conversation dissector_data;  // what dissectors keep for it
};

// The connection of a segment from src_port to dst_port between the
// current IP addresses, made when new, and the index of the segment's
// direction in it.
TcpConnection* FindTcpConnection(const IpAddresses& addresses, guint32 src_port,
                                 guint32 dst_port, int* direction);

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

// The fields of the items above, under the TCP protocol.
void RegisterTcpStreamFields(int proto_tcp);

}  // namespace host

#endif  // HOST_LIB_DISSECTORS_TCP_STREAM_H_
