// The Frame item: what the capture says about the frame as a whole.
#include <cstring>
#include <string>

#include "epan/column-utils.h"
#include "epan/proto.h"
#include "host/lib/column_slot.h"
#include "host/lib/dissector_table.h"
#include "host/lib/dissectors/builtin.h"
#include "host/lib/text_append.h"

namespace host {

namespace {

// Starts the dissection of a frame: DissectFrameLayer fills the number and length columns, adds
// the Frame item through AddFrameItem, then hands the frame's buffer to the dissector of the link
// layer it was given. With no link layer, the bytes are shown as data instead. RegisterFrame has
// to run first: the ids here stay -1 until it fills them in, and the items are added with them.
int proto_frame = -1;
int hf_number = -1;
int hf_len = -1;
int hf_cap_len = -1;
int ett_frame = -1;

void AddFrameItem(Packet* packet) {
  if (!proto_field_is_referenced(packet->tree(), proto_frame)) return;
  const guint64 wire = packet->wirelen();
  const guint64 captured = packet->caplen();
  // "Frame %u: %llu bytes on wire (%llu bits), %llu bytes captured (%llu
  // bits)", without printf's cost on every frame.
  ShortText<160> label;
  label.Literal("Frame ");
  label.Decimal(packet->number());
  label.Literal(": ");
  label.Decimal(wire);
  label.Literal(" bytes on wire (");
  label.Decimal(wire * 8);
  label.Literal(" bits), ");
  label.Decimal(captured);
  label.Literal(" bytes captured (");
  label.Decimal(captured * 8);
  label.Literal(" bits)");
  proto_item* item =
      proto_tree_add_protocol_format(packet->tree(), proto_frame,
                                     packet->frame_tvb(), 0, -1, "%s",
                                     label.c_str());
  proto_tree* tree = proto_item_add_subtree(item, ett_frame);
  proto_tree_add_uint(tree, hf_number, packet->frame_tvb(), 0, 0,
                      packet->number());
  proto_tree_add_uint(tree, hf_len, packet->frame_tvb(), 0, 0,
                      packet->wirelen());
  proto_tree_add_uint(tree, hf_cap_len, packet->frame_tvb(), 0, 0,
                      packet->caplen());
}

}  // namespace

void RegisterFrame() {
  static hf_register_info hf[] = {
      {&hf_number,
       {"Frame Number", "frame.number", FT_UINT32, BASE_DEC, nullptr, 0,
        nullptr, HFILL}},
      {&hf_len,
       {"Frame Length", "frame.len", FT_UINT32, BASE_DEC, nullptr, 0,
        "Bytes on the wire", HFILL}},
      {&hf_cap_len,
       {"Capture Length", "frame.cap_len", FT_UINT32, BASE_DEC, nullptr, 0,
        "Bytes captured", HFILL}},
  };
  static gint* ett[] = {&ett_frame};
  proto_frame = proto_register_protocol("Frame", "Frame", "frame");
  proto_register_field_array(proto_frame, hf, G_N_ELEMENTS(hf));
  proto_register_subtree_array(ett, G_N_ELEMENTS(ett));
}

void DissectFrameLayer(Packet* packet, const LinkLayer* link) {
  packet_info* pinfo = packet->pinfo();
  pinfo->current_proto = "Frame";
  if (std::string* number = ColumnSlot(pinfo->cinfo, COL_NUMBER)) {
    number->clear();
    AppendDecimal(packet->number(), number);
  }
  if (std::string* length = ColumnSlot(pinfo->cinfo, COL_PACKET_LENGTH)) {
    length->clear();
    AppendDecimal(packet->wirelen(), length);
  }
  AddFrameItem(packet);
  if (link == nullptr) {
    AddDataItem(packet->frame_tvb(), packet->tree());
    return;
  }
  SetProtocolName(pinfo->cinfo, link->short_name,
                  std::strlen(link->short_name));
  CallGuarded(link->dissect, link->short_name, packet->frame_tvb(), pinfo,
              packet->tree());
}

}  // namespace host
