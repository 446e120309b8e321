// Packet entry: length-prefixed PDUs on TCP, whole datagrams on UDP, the
// columns, and the hand-over of each message to the first matching binding.
#include "packet_protobuf.h"

#include <iostream>

#include <epan/dissectors/packet-tcp.h>

#include "message_binding.h"
#include "packet_http2.h"
#include "plugin_state.h"
#include "text_item.h"

namespace {

// The big-endian message length in front of every message on TCP.
const guint kLengthPrefixSize = 4;

void set_columns(packet_info* pinfo, const char* protocol) {
  if (check_col(pinfo->cinfo, COL_PROTOCOL))
    col_set_str(pinfo->cinfo, COL_PROTOCOL, protocol);
  if (check_col(pinfo->cinfo, COL_INFO)) col_clear(pinfo->cinfo, COL_INFO);
}

}  // namespace

// The first binding whose ports match, as dispatch_message takes them.
static const MessageBinding* find_binding(guint32 src_port, guint32 dst_port) {
  for (const MessageBinding* binding : message_bindings) {
    if (binding->matches_src_port(static_cast<gint32>(src_port)) ||
        binding->matches_dst_port(static_cast<gint32>(dst_port))) {
      return binding;
    }
  }
  return nullptr;
}

void dissect_protobuf(tvbuff_t* tvb, packet_info* pinfo, proto_tree* tree) {
  // The host's TCP dissector marks its payload PT_TCP; anything else is
  // taken as one datagram.
  if (pinfo->ptype == PT_TCP) {
    const MessageBinding* binding = find_binding(pinfo->srcport, pinfo->destport);
    if (binding != nullptr && binding->framing == Framing::kGrpc) {
      dissect_http2(tvb, pinfo, tree, binding);
      return;
    }
    tcp_dissect_pdus(tvb, pinfo, tree, TRUE, kLengthPrefixSize,
                     get_protobuf_pdu_len, dissect_protobuf_tcp_pdu);
  } else {
    dissect_protobuf_udp(tvb, pinfo, tree);
  }
}

guint get_protobuf_pdu_len(packet_info* /*pinfo*/, tvbuff_t* tvb, int offset) {
  const guint64 pdu_length =
      static_cast<guint64>(tvb_get_ntohl(tvb, offset)) + kLengthPrefixSize;
  // A length whose PDU size does not fit in 32 bits would wrap to a few
  // bytes; 0 makes the reassembly report it as a bad length instead.
  if (pdu_length > G_MAXUINT32) return 0;
  return static_cast<guint>(pdu_length);
}

void dissect_protobuf_tcp_pdu(tvbuff_t* tvb, packet_info* pinfo,
                              proto_tree* tree) {
  set_columns(pinfo, "protobuf-tcp");
  if (!tree) return;
  const guint32 length = tvb_get_ntohl(tvb, 0);
  tvbuff_t* message_tvb = tvb_new_subset_remaining(tvb, kLengthPrefixSize);
  proto_item* item =
      proto_tree_add_item(tree, proto_protobuf, tvb, 0, kLengthPrefixSize, ENC_NA);
  proto_item_append_text(item, ", Length %d", static_cast<int>(length));
  // Throws the host's bounds error when the prefix claims more bytes than
  // the PDU holds; nothing has been allocated yet at this point.
  const guint8* bytes = tvb_get_ptr(message_tvb, 0, static_cast<gint>(length));
  dispatch_message(tree, pinfo->srcport, pinfo->destport, hf_text_item,
                   message_tvb, bytes, static_cast<int>(length));
}

int dissect_protobuf_udp(tvbuff_t* tvb, packet_info* pinfo, proto_tree* tree) {
  set_columns(pinfo, "protobuf-udp");
  if (!tree) return 0;
  const guint length = tvb_length(tvb);
  const guint8* bytes = tvb_get_ptr(tvb, 0, static_cast<gint>(length));
  return dispatch_message(tree, pinfo->srcport, pinfo->destport, hf_text_item,
                          tvb, bytes, static_cast<int>(length));
}

int dispatch_message(proto_tree* tree, guint32 src_port, guint32 dst_port,
                     int hf, tvbuff_t* buffer, const guint8* bytes, int length) {
  const MessageBinding* binding = find_binding(src_port, dst_port);
  // A gRPC binding without a name has no type for a datagram.
  if (binding != nullptr && binding->descriptor != nullptr) {
    return binding->dissect(tree, hf, buffer, bytes, length);
  }
  std::cerr << "Failed to find match" << std::endl;
  add_text_item(tree, buffer, hf, "Failed to find match");
  return -1;
}

