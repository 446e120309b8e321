// Packet entry: length-prefixed PDUs on TCP (a 4-byte or a varint
// length, as the binding says), whole datagrams on UDP, the columns, and
// the hand-over of each message to the first matching binding. Without a
// tree a message is only named in Info; nothing is decoded and nothing is
// written to the console.
#include "packet_protobuf.h"

#include <algorithm>
#include <iostream>

#include <epan/dissectors/packet-tcp.h>

#include "info_column.h"
#include "message_binding.h"
#include "message_json.h"
#include "packet_http2.h"
#include "plugin_state.h"
#include "text_item.h"
#include "verify_decoding.h"

namespace {

// The binding whose framing cuts the PDUs the host's framer is handing
// back, or null outside tcp_dissect_pdus: each of them is that binding's.
const MessageBinding* framing_binding = nullptr;

// Sets framing_binding for the length of one framing call.
class FramingBinding {
 public:
  explicit FramingBinding(const MessageBinding* binding)
      : saved_(framing_binding) {
    framing_binding = binding;
  }
  ~FramingBinding() { framing_binding = saved_; }
  FramingBinding(const FramingBinding&) = delete;
  FramingBinding& operator=(const FramingBinding&) = delete;

 private:
  const MessageBinding* saved_;
};

// The big-endian message length in front of every message on TCP.
const guint kLengthPrefixSize = 4;
// The longest varint length in front of a message: 32 bits' worth.
const int kMaxVarintPrefixSize = 5;

void set_protocol_column(packet_info* pinfo, const char* protocol) {
  if (check_col(pinfo->cinfo, COL_PROTOCOL))
    col_set_str(pinfo->cinfo, COL_PROTOCOL, protocol);
}

// Names the message in Info, with or without a tree, from the bytes that
// were captured of it: before any item, so that nothing the tree meets
// can keep it out of the column.
void add_info(packet_info* pinfo, const MessageBinding* binding,
              tvbuff_t* message_tvb, guint length) {
  if (!check_col(pinfo->cinfo, COL_INFO)) return;
  const guint captured = std::min(length, tvb_length(message_tvb));
  const guint8* bytes = tvb_get_ptr(message_tvb, 0, static_cast<gint>(captured));
  const bool raw = binding != nullptr && binding->decoding == Decoding::kRaw;
  add_message_info(pinfo, binding ? binding->descriptor : nullptr, bytes,
                   static_cast<int>(captured), raw ? "[Raw message]" : nullptr);
}

int dissect_message(proto_tree* tree, const MessageBinding* binding, int hf,
                    tvbuff_t* buffer, const guint8* bytes, int length) {
  if (binding != nullptr) return binding->dissect(tree, hf, buffer, bytes, length);
  std::cerr << "Failed to find match" << std::endl;
  proto_item* item = add_text(tree, buffer, hf, "Failed to find match");
  name_message_record(item, nullptr, nullptr, 0, "Failed to find match");
  return -1;
}

// The varint at offset: its value and size in bytes. 0 when the bytes
// present end inside it; -1 when it runs longer than kMaxVarintPrefixSize.
int read_varint_prefix(tvbuff_t* tvb, int offset, guint64* value) {
  const gint remaining = tvb_length_remaining(tvb, offset);
  const guint present = remaining > 0 ? static_cast<guint>(remaining) : 0;
  *value = 0;
  for (int i = 0; i < kMaxVarintPrefixSize; ++i) {
    if (static_cast<guint>(i) >= present) return 0;
    const guint8 byte = tvb_get_guint8(tvb, offset + i);
    *value |= static_cast<guint64>(byte & 0x7f) << (7 * i);
    if (!(byte & 0x80)) return i + 1;
  }
  return -1;
}

// A PDU whose message of length bytes follows prefix_size bytes of
// prefix: Info, the protocol item over the prefix, then the message to
// its binding.
void dissect_pdu_message(tvbuff_t* tvb, packet_info* pinfo, proto_tree* tree,
                         guint prefix_size, guint32 length) {
  set_protocol_column(pinfo, "protobuf-tcp");
  tvbuff_t* message_tvb =
      tvb_new_subset_remaining(tvb, static_cast<gint>(prefix_size));
  const MessageBinding* binding =
      framing_binding != nullptr
          ? framing_binding
          : find_binding(PT_TCP, pinfo->srcport, pinfo->destport);
  add_info(pinfo, binding, message_tvb, length);
  if (tree) {
    proto_item* item = proto_tree_add_item(tree, proto_protobuf, tvb, 0,
                                           static_cast<gint>(prefix_size), ENC_NA);
    proto_item_append_text(item, ", Length %d", static_cast<int>(length));
  }
  // Throws the host's bounds error when the prefix claims more bytes than
  // the PDU holds (or the capture kept), with a tree or without, so that
  // the Info column says so alike; nothing has been allocated yet.
  const guint8* bytes = tvb_get_ptr(message_tvb, 0, static_cast<gint>(length));
  if (!tree) return;
  dissect_message(tree, binding, hf_text_item, message_tvb, bytes,
                  static_cast<int>(length));
}

}  // namespace

void dissect_protobuf(tvbuff_t* tvb, packet_info* pinfo, proto_tree* tree) {
  current_frame = pinfo->fd_num;
  // The host's TCP dissector marks its payload PT_TCP; anything else is
  // taken as one datagram.
  if (pinfo->ptype != PT_TCP) {
    dissect_protobuf_udp(tvb, pinfo, tree);
    return;
  }
  // The framing of the binding that takes the direction's messages.
  const MessageBinding* binding =
      find_binding(PT_TCP, pinfo->srcport, pinfo->destport);
  if (binding != nullptr && binding->framing == Framing::kGrpc) {
    dissect_http2(tvb, pinfo, tree, binding);
  } else if (binding != nullptr && binding->framing == Framing::kVarint) {
    const FramingBinding framing(binding);
    tcp_dissect_pdus_checked(tvb, pinfo, tree, TRUE, 1,
                             get_protobuf_varint_pdu_len,
                             dissect_protobuf_varint_pdu, is_protobuf_varint_pdu);
  } else {
    const FramingBinding framing(binding);
    tcp_dissect_pdus(tvb, pinfo, tree, TRUE, kLengthPrefixSize,
                     get_protobuf_pdu_len, dissect_protobuf_tcp_pdu);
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
  dissect_pdu_message(tvb, pinfo, tree, kLengthPrefixSize, tvb_get_ntohl(tvb, 0));
}

guint get_protobuf_varint_pdu_len(packet_info* /*pinfo*/, tvbuff_t* tvb,
                                  int offset) {
  guint64 length;
  const int size = read_varint_prefix(tvb, offset, &length);
  if (size == 0) return TCP_PDU_LEN_NEED_MORE;
  const guint64 pdu_length = length + static_cast<guint64>(size);
  // Past 32 bits, or the host's "need more": a length that cannot be.
  if (size < 0 || pdu_length >= G_MAXUINT32) return 0;
  return static_cast<guint>(pdu_length);
}

void dissect_protobuf_varint_pdu(tvbuff_t* tvb, packet_info* pinfo,
                                 proto_tree* tree) {
  guint64 length;
  const int size = read_varint_prefix(tvb, 0, &length);
  // Framed segment by segment, the last PDU may hold part of a prefix:
  // reading past it raises the host's bounds error, as a 4-byte prefix
  // cut short does.
  if (size <= 0) tvb_get_guint8(tvb, static_cast<gint>(tvb_length(tvb)));
  dissect_pdu_message(tvb, pinfo, tree, static_cast<guint>(size),
                      static_cast<guint32>(length));
}

gboolean is_protobuf_varint_pdu(packet_info* pinfo, tvbuff_t* tvb) {
  const MessageBinding* binding =
      framing_binding != nullptr
          ? framing_binding
          : find_binding(PT_TCP, pinfo->srcport, pinfo->destport);
  guint64 length;
  const int size = read_varint_prefix(tvb, 0, &length);
  if (binding == nullptr || size <= 0 ||
      length + static_cast<guint64>(size) != tvb_length(tvb)) {
    return FALSE;
  }
  const guint8* bytes = tvb_get_ptr(tvb, size, static_cast<gint>(length));
  return binding->decodes(bytes, static_cast<int>(length)) ? TRUE : FALSE;
}

int dissect_protobuf_udp(tvbuff_t* tvb, packet_info* pinfo, proto_tree* tree) {
  set_protocol_column(pinfo, "protobuf-udp");
  const guint length = tvb_length(tvb);
  const MessageBinding* binding =
      find_binding(PT_UDP, pinfo->srcport, pinfo->destport);
  add_info(pinfo, binding, tvb, length);
  if (!tree) return 0;
  const guint8* bytes = tvb_get_ptr(tvb, 0, static_cast<gint>(length));
  return dissect_message(tree, binding, hf_text_item, tvb, bytes,
                         static_cast<int>(length));
}

const MessageBinding* find_binding(port_type transport, guint32 src_port,
                                   guint32 dst_port) {
  for (const MessageBinding* binding : message_bindings) {
    if (binding->takes(transport, static_cast<gint32>(src_port),
                       static_cast<gint32>(dst_port))) {
      return binding;
    }
  }
  return nullptr;
}

int dispatch_message(proto_tree* tree, guint32 src_port, guint32 dst_port,
                     int hf, tvbuff_t* buffer, const guint8* bytes, int length,
                     port_type transport) {
  return dissect_message(tree, find_binding(transport, src_port, dst_port), hf,
                         buffer, bytes, length);
}
