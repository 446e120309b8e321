// Packet entry: framing on TCP and UDP, columns, dispatch to a binding.
#ifndef PLUGINS_PROTOBUF_PACKET_PROTOBUF_H_
#define PLUGINS_PROTOBUF_PACKET_PROTOBUF_H_

#include <epan/packet.h>

void dissect_protobuf(tvbuff_t* tvb, packet_info* pinfo, proto_tree* tree);
guint get_protobuf_pdu_len(packet_info* pinfo, tvbuff_t* tvb, int offset);
void dissect_protobuf_tcp_pdu(tvbuff_t* tvb, packet_info* pinfo, proto_tree* tree);
int dissect_protobuf_udp(tvbuff_t* tvb, packet_info* pinfo, proto_tree* tree);
int dispatch_message(proto_tree* tree, guint32 src_port, guint32 dst_port,
                     int hf, tvbuff_t* buffer, const guint8* bytes, int length);

#endif  // PLUGINS_PROTOBUF_PACKET_PROTOBUF_H_
