// UDP: the header, and the payload to the "udp.port" table.
#include <algorithm>
#include <string>

#include "epan/column-utils.h"
#include "epan/proto.h"
#include "host/lib/column_slot.h"
#include "host/lib/dissector_table.h"
#include "host/lib/dissectors/builtin.h"
#include "host/lib/text_append.h"
#include "host/lib/tvbuff_impl.h"

namespace host {

namespace {

constexpr guint kHeaderLength = 8;

int proto_udp = -1;
int hf_srcport = -1;
int hf_dstport = -1;
int hf_length = -1;
int hf_checksum = -1;
int ett_udp = -1;

}  // namespace

void DissectUdp(tvbuff_t* tvb, packet_info* pinfo, proto_tree* tree) {
  SetColumnLiteral(pinfo->cinfo, COL_PROTOCOL, "UDP");
  guint16 src_port = tvb_get_ntohs(tvb, 0);
  guint16 dst_port = tvb_get_ntohs(tvb, 2);
  guint length = tvb_get_ntohs(tvb, 4);
  tvb_ensure_bytes_exist(tvb, 0, kHeaderLength);
  if (std::string* info = ColumnSlot(pinfo->cinfo, COL_INFO)) {
    ShortText<48> text;
    text.Literal("Source port: ");
    text.Decimal(src_port);
    text.Literal("  Destination port: ");
    text.Decimal(dst_port);
    info->assign(text.data(), text.size());
  }
  proto_item* item = nullptr;
  if (proto_field_is_referenced(tree, proto_udp)) {
    ShortText<64> label;
    label.Literal("User Datagram Protocol, Src Port: ");
    label.Decimal(src_port);
    label.Literal(", Dst Port: ");
    label.Decimal(dst_port);
    item = proto_tree_add_protocol_format(tree, proto_udp, tvb, 0,
                                          kHeaderLength, "%s", label.c_str());
  }
  proto_tree* sub = proto_item_add_subtree(item, ett_udp);
  proto_tree_add_uint(sub, hf_srcport, tvb, 0, 2, src_port);
  proto_tree_add_uint(sub, hf_dstport, tvb, 2, 2, dst_port);
  proto_tree_add_uint(sub, hf_length, tvb, 4, 2, length);
  proto_tree_add_item(sub, hf_checksum, tvb, 6, 2, ENC_BIG_ENDIAN);
  if (length < kHeaderLength) {
    AddMalformedItem(tvb, pinfo, tree, "UDP");
    return;
  }

  // Datagrams hold no state between frames: the reader of a parallel run
  // leaves them to whichever worker is free.
  if (tvb->packet->pass() == FramePass::kRoute) return;

  // The UDP length decides, as far as the IP payload reaches. An empty
  // payload is handed on too: an empty message is a message.
  guint payload_length =
      std::min(length, tvb_reported_length(tvb)) - kHeaderLength;
  guint captured = std::min(tvb_length(tvb) - kHeaderLength, payload_length);
  tvbuff_t* payload =
      tvb_new_subset(tvb, kHeaderLength, captured, payload_length);
  pinfo->ptype = PT_UDP;
  pinfo->srcport = src_port;
  pinfo->destport = dst_port;
  pinfo->tcp_flow = nullptr;
  int marks = payload->packet->short_frame_marks();
  // Found once: the table outlives every packet.
  static const PortTable* udp_ports = nullptr;
  if (udp_ports == nullptr) udp_ports = FindPortTable("udp.port");
  if (!TryPorts(udp_ports, src_port, dst_port, payload, pinfo, tree)) {
    if (payload_length > 0) AddDataItem(payload, tree);
    return;
  }
  // A datagram cut by the snapshot length may still parse, as a message
  // without its last fields: the cut is marked unless the dissector ran
  // into it itself.
  if (captured < payload_length &&
      payload->packet->short_frame_marks() == marks) {
    AddShortFrameItem(payload, pinfo, tree);
  }
}

void RegisterUdp() {
  static hf_register_info hf[] = {
      {&hf_srcport,
       {"Source Port", "udp.srcport", FT_UINT16, BASE_DEC, nullptr, 0, nullptr,
        HFILL}},
      {&hf_dstport,
       {"Destination Port", "udp.dstport", FT_UINT16, BASE_DEC, nullptr, 0,
        nullptr, HFILL}},
      {&hf_length,
       {"Length", "udp.length", FT_UINT16, BASE_DEC, nullptr, 0, nullptr,
        HFILL}},
      {&hf_checksum,
       {"Checksum", "udp.checksum", FT_UINT16, BASE_HEX, nullptr, 0, nullptr,
        HFILL}},
  };
  static gint* ett[] = {&ett_udp};
  proto_udp = proto_register_protocol("User Datagram Protocol", "UDP", "udp");
  proto_register_field_array(proto_udp, hf, G_N_ELEMENTS(hf));
  proto_register_subtree_array(ett, G_N_ELEMENTS(ett));
}

}  // namespace host
