// HTTP/2 (cleartext, prior knowledge) on the ports of gRPC bindings: the
// frames of both directions, their header blocks through HPACK, and the
// DATA of each stream handed to the gRPC message layer.
#ifndef PLUGINS_PROTOBUF_PACKET_HTTP2_H_
#define PLUGINS_PROTOBUF_PACKET_HTTP2_H_

#include <epan/packet.h>

class MessageBinding;

extern int proto_http2;
extern int proto_grpc;

// Registers the HTTP2 and gRPC protocols and their fields.
void register_http2_protocols();

// The TCP payload of a connection on a port of binding (a gRPC binding).
void dissect_http2(tvbuff_t* tvb, packet_info* pinfo, proto_tree* tree,
                   const MessageBinding* binding);

// The framer's callbacks: a frame's length from its 9-byte header (or
// the connection preface's), and one whole frame.
guint get_http2_pdu_len(packet_info* pinfo, tvbuff_t* tvb, int offset);
void dissect_http2_frame(tvbuff_t* tvb, packet_info* pinfo, proto_tree* tree);

#endif  // PLUGINS_PROTOBUF_PACKET_HTTP2_H_
