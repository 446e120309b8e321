// Packet entry: framing on TCP and UDP, columns, dispatch to a binding.
#ifndef PLUGINS_PROTOBUF_PACKET_PROTOBUF_H_
#define PLUGINS_PROTOBUF_PACKET_PROTOBUF_H_

#include <epan/packet.h>

class MessageBinding;

void dissect_protobuf(tvbuff_t* tvb, packet_info* pinfo, proto_tree* tree);
guint get_protobuf_pdu_len(packet_info* pinfo, tvbuff_t* tvb, int offset);
void dissect_protobuf_tcp_pdu(tvbuff_t* tvb, packet_info* pinfo, proto_tree* tree);
// The same for a varint length before each message; the length function
// says TCP_PDU_LEN_NEED_MORE while the varint runs past the bytes present.
guint get_protobuf_varint_pdu_len(packet_info* pinfo, tvbuff_t* tvb, int offset);
void dissect_protobuf_varint_pdu(tvbuff_t* tvb, packet_info* pinfo,
                                 proto_tree* tree);
// Whether a whole varint-framed PDU holds a message that its binding
// decodes: the test of a candidate PDU start after lost bytes.
gboolean is_protobuf_varint_pdu(packet_info* pinfo, tvbuff_t* tvb);
int dissect_protobuf_udp(tvbuff_t* tvb, packet_info* pinfo, proto_tree* tree);
// The first binding that takes a packet of transport between these ports;
// PT_NONE matches bindings of either transport. Null when none does.
const MessageBinding* find_binding(port_type transport, guint32 src_port,
                                   guint32 dst_port);
int dispatch_message(proto_tree* tree, guint32 src_port, guint32 dst_port,
                     int hf, tvbuff_t* buffer, const guint8* bytes, int length,
                     port_type transport = PT_NONE);

#endif  // PLUGINS_PROTOBUF_PACKET_PROTOBUF_H_
