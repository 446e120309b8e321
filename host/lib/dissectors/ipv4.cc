// IPv4: the header, the addresses in the columns, fragments.
#include <algorithm>
#include <cstring>

#include "epan/column-utils.h"
#include "epan/proto.h"
#include "host/lib/column_slot.h"
#include "host/lib/dissector_table.h"
#include "host/lib/dissectors/address_text.h"
#include "host/lib/dissectors/builtin.h"
#include "host/lib/dissectors/ip_fragments.h"
#include "host/lib/text_append.h"
#include "host/lib/tvbuff_impl.h"

namespace host {

namespace {

int proto_ip = -1;
int hf_version = -1;
int hf_hdr_len = -1;
int hf_len = -1;
int hf_id = -1;
int hf_flags = -1;
int hf_frag_offset = -1;
int hf_ttl = -1;
int hf_proto = -1;
int hf_checksum = -1;
int hf_src = -1;
int hf_dst = -1;
int hf_fragment = -1;
int hf_fragments = -1;
int hf_fragment_frame = -1;
int ett_ip = -1;
int ett_fragments = -1;

void AddHeaderItems(tvbuff_t* tvb, proto_tree* tree, guint header_length,
                    const char* src, size_t src_length, const char* dst,
                    size_t dst_length) {
  // "Internet Protocol Version 4, Src: %s, Dst: %s", without printf's
  // cost on every frame.
  ShortText<96> label;
  label.Literal("Internet Protocol Version 4, Src: ");
  label.Append(src, src_length);
  label.Literal(", Dst: ");
  label.Append(dst, dst_length);
  proto_item* item = proto_tree_add_protocol_format(
      tree, proto_ip, tvb, 0, header_length, "%s", label.c_str());
  proto_tree* sub = proto_item_add_subtree(item, ett_ip);
  proto_tree_add_uint(sub, hf_version, tvb, 0, 1, 4);
  proto_tree_add_uint(sub, hf_hdr_len, tvb, 0, 1, header_length);
  proto_tree_add_item(sub, hf_len, tvb, 2, 2, ENC_BIG_ENDIAN);
  proto_tree_add_item(sub, hf_id, tvb, 4, 2, ENC_BIG_ENDIAN);
  proto_tree_add_uint(sub, hf_flags, tvb, 6, 1, tvb_get_guint8(tvb, 6) >> 5);
  proto_tree_add_uint(sub, hf_frag_offset, tvb, 6, 2,
                      (tvb_get_ntohs(tvb, 6) & 0x1fffu) * 8);
  proto_tree_add_item(sub, hf_ttl, tvb, 8, 1, ENC_BIG_ENDIAN);
  proto_tree_add_item(sub, hf_proto, tvb, 9, 1, ENC_BIG_ENDIAN);
  proto_tree_add_item(sub, hf_checksum, tvb, 10, 2, ENC_BIG_ENDIAN);
  proto_tree_add_item(sub, hf_src, tvb, 12, 4, ENC_BIG_ENDIAN);
  proto_tree_add_item(sub, hf_dst, tvb, 16, 4, ENC_BIG_ENDIAN);
}

}  // namespace

void DissectIpv4(tvbuff_t* tvb, packet_info* pinfo, proto_tree* tree) {
  SetColumnLiteral(pinfo->cinfo, COL_PROTOCOL, "IPv4");
  guint8 version_ihl = tvb_get_guint8(tvb, 0);
  guint header_length = (version_ihl & 0x0fu) * 4;
  if (version_ihl >> 4 != 4 || header_length < 20) {
    proto_tree_add_protocol_format(tree, proto_ip, tvb, 0, 1,
                                   "Internet Protocol Version 4, bogus header");
    AddMalformedItem(tvb, pinfo, tree, "IPv4");
    return;
  }
  const guint8* header = tvb_get_ptr(tvb, 0, header_length);
  // A total length of 0 is what segmentation offload leaves; one beyond
  // the frame cannot be honoured.
  guint reported = tvb_reported_length(tvb);
  guint total = LoadBe16(header + 2);
  if (total == 0 || total > reported) total = reported;

  IpAddresses& addresses = tvb->packet->ip_addresses();
  addresses.family = 4;
  memcpy(addresses.src, header + 12, 4);
  memcpy(addresses.dst, header + 16, 4);
  char src[kAddressTextSize], dst[kAddressTextSize];
  const size_t src_length = FormatIpv4(header + 12, src);
  const size_t dst_length = FormatIpv4(header + 16, dst);
  SetColumnText(pinfo->cinfo, COL_DEF_SRC, src, src_length);
  SetColumnText(pinfo->cinfo, COL_DEF_DST, dst, dst_length);
  if (proto_field_is_referenced(tree, proto_ip)) {
    AddHeaderItems(tvb, tree, header_length, src, src_length, dst, dst_length);
  }
  if (total < header_length) {
    AddMalformedItem(tvb, pinfo, tree, "IPv4");
    return;
  }

  // The payload ends where the total length says: Ethernet padding is no
  // part of it.
  guint payload_length = total - header_length;
  guint captured = std::min(tvb_length(tvb) - header_length, payload_length);
  tvbuff_t* payload =
      tvb_new_subset(tvb, header_length, captured, payload_length);
  guint8 protocol = header[9];
  guint16 fragment = LoadBe16(header + 6);
  guint32 offset = (fragment & 0x1fffu) * 8;
  bool more = (fragment & 0x2000u) != 0;
  if (more || offset != 0) {
    guint16 id = LoadBe16(header + 4);
    col_add_fstr(pinfo->cinfo, COL_INFO,
                 "Fragmented IP protocol (proto=%u, off=%u, ID=%04x)", protocol,
                 offset, id);
    payload = AddIpFragment(addresses, protocol, id, offset, more, payload,
                            "Reassembled IPv4", hf_fragment,
                            ReassemblyFields{"IPv4 Fragments", hf_fragments,
                                             hf_fragment_frame, ett_fragments},
                            tree);
    if (payload == nullptr) return;
  }
  CallIpPayload(protocol, payload, pinfo, tree);
}

void RegisterIpv4() {
  static hf_register_info hf[] = {
      {&hf_version,
       {"Version", "ip.version", FT_UINT8, BASE_DEC, nullptr, 0, nullptr,
        HFILL}},
      {&hf_hdr_len,
       {"Header Length", "ip.hdr_len", FT_UINT8, BASE_DEC, nullptr, 0, nullptr,
        HFILL}},
      {&hf_len,
       {"Total Length", "ip.len", FT_UINT16, BASE_DEC, nullptr, 0, nullptr,
        HFILL}},
      {&hf_id,
       {"Identification", "ip.id", FT_UINT16, BASE_HEX_DEC, nullptr, 0, nullptr,
        HFILL}},
      {&hf_flags,
       {"Flags", "ip.flags", FT_UINT8, BASE_HEX, nullptr, 0, nullptr, HFILL}},
      {&hf_frag_offset,
       {"Fragment Offset", "ip.frag_offset", FT_UINT16, BASE_DEC, nullptr, 0,
        nullptr, HFILL}},
      {&hf_ttl,
       {"Time to Live", "ip.ttl", FT_UINT8, BASE_DEC, nullptr, 0, nullptr,
        HFILL}},
      {&hf_proto,
       {"Protocol", "ip.proto", FT_UINT8, BASE_DEC, nullptr, 0, nullptr,
        HFILL}},
      {&hf_checksum,
       {"Header Checksum", "ip.checksum", FT_UINT16, BASE_HEX, nullptr, 0,
        nullptr, HFILL}},
      {&hf_src,
       {"Source Address", "ip.src", FT_IPv4, BASE_NONE, nullptr, 0, nullptr,
        HFILL}},
      {&hf_dst,
       {"Destination Address", "ip.dst", FT_IPv4, BASE_NONE, nullptr, 0,
        nullptr, HFILL}},
      {&hf_fragment,
       {"Fragment", "ip.fragment", FT_NONE, BASE_NONE, nullptr, 0,
        "A piece of a datagram that is not yet whole", HFILL}},
      {&hf_fragments,
       {"IPv4 Fragments", "ip.fragments", FT_NONE, BASE_NONE, nullptr, 0,
        "The fragments a datagram was put together from", HFILL}},
      {&hf_fragment_frame,
       {"IPv4 Fragment", "ip.fragment.frame", FT_FRAMENUM, BASE_NONE, nullptr, 0,
        "A frame that carried a fragment of the datagram", HFILL}},
  };
  static gint* ett[] = {&ett_ip, &ett_fragments};
  proto_ip =
      proto_register_protocol("Internet Protocol Version 4", "IPv4", "ip");
  proto_register_field_array(proto_ip, hf, G_N_ELEMENTS(hf));
  proto_register_subtree_array(ett, G_N_ELEMENTS(ett));
}

}  // namespace host
