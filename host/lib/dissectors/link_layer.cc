// Link-layer headers by pcap link type: Ethernet II with VLAN tags, Linux
// cooked captures, BSD and OpenBSD loopback, raw IP.
#include "epan/column-utils.h"
#include "epan/proto.h"
#include "host/lib/dissector_table.h"
#include "host/lib/dissectors/address_text.h"
#include "host/lib/dissectors/builtin.h"
#include "host/lib/field_table.h"
#include "host/lib/text_append.h"
#include "host/lib/tvbuff_impl.h"

namespace host {

namespace {

// Reads the link-layer header and picks the network layer behind it. FindLinkLayer maps a pcap
// link type to a row of kLinkLayers, and the row's function takes the frame: Ethernet and the
// cooked types go on through CallEthertype, the loopback and raw types straight to the IP calls.
// VLAN tags are reached from CallEthertype, so they work behind each header that carries an
// ethertype. A payload of a type not handled here is shown as data. RegisterLinkLayers has to run
// before the dissectors, as it fills in the ids.
constexpr guint16 kEthertypeIpv4 = 0x0800;
constexpr guint16 kEthertypeIpv6 = 0x86dd;
constexpr guint16 kEthertypeVlan = 0x8100;
constexpr guint16 kEthertypeQinQ = 0x88a8;

int proto_eth = -1;
int hf_eth_dst = -1;
int hf_eth_src = -1;
int hf_eth_type = -1;
int proto_vlan = -1;
int hf_vlan_priority = -1;
int hf_vlan_id = -1;
int hf_vlan_type = -1;
int proto_sll = -1;
int proto_sll2 = -1;
// These four serve both cooked versions, although they are registered under proto_sll.
int hf_sll_pkttype = -1;
int hf_sll_hatype = -1;
int hf_sll_ifindex = -1;
int hf_sll_type = -1;
int proto_null = -1;
int hf_null_family = -1;
int proto_raw = -1;
// One subtree type for the Ethernet, VLAN, cooked and loopback items alike, so whatever is kept
// per type is common to them.
int ett_link = -1;

bool IsVlanTag(guint16 ethertype) {
  return ethertype == kEthertypeVlan || ethertype == kEthertypeQinQ;
}

void DissectEthernet(tvbuff_t* tvb, packet_info* pinfo, proto_tree* tree) {
  const guint8* header = tvb_get_ptr(tvb, 0, 14);
  guint16 ethertype = LoadBe16(header + 12);
  if (proto_field_is_referenced(tree, proto_eth)) {
    char src[kAddressTextSize], dst[kAddressTextSize];
    const size_t dst_length = FormatMac(header, dst);
    const size_t src_length = FormatMac(header + 6, src);
    // "Ethernet II, Src: %s, Dst: %s", without printf's cost on every frame.
    ShortText<64> label;
    label.Literal("Ethernet II, Src: ");
    label.Append(src, src_length);
    label.Literal(", Dst: ");
    label.Append(dst, dst_length);
    proto_item* item = proto_tree_add_protocol_format(
        tree, proto_eth, tvb, 0, 14, "%s", label.c_str());
    proto_tree* sub = proto_item_add_subtree(item, ett_link);
    proto_tree_add_string(sub, hf_eth_dst, tvb, 0, 6, dst);
    proto_tree_add_string(sub, hf_eth_src, tvb, 6, 6, src);
    proto_tree_add_item(sub, hf_eth_type, tvb, 12, 2, ENC_BIG_ENDIAN);
  }
  CallEthertype(ethertype, tvb_new_subset_remaining(tvb, 14), pinfo, tree);
}

// Every tag of a stack in one call: a frame of nothing but tags must not
// nest a call per tag.
void DissectVlan(tvbuff_t* tvb, packet_info* pinfo, proto_tree* tree) {
  col_set_str(pinfo->cinfo, COL_PROTOCOL, "VLAN");
  gint offset = 0;
  guint16 ethertype;
  // The test comes last because the caller has already seen a tag's ethertype, so at least one tag
  // is due. That ethertype belonged to the header before; each tag here is its two control bytes,
  // then the type of what follows.
  do {
    guint16 tci = tvb_get_ntohs(tvb, offset);
    ethertype = tvb_get_ntohs(tvb, offset + 2);
    // The top three bits are the priority and the low twelve the ID: 0xa064 is priority 5, ID 100.
    proto_item* item = proto_tree_add_protocol_format(
        tree, proto_vlan, tvb, offset, 4, "802.1Q Virtual LAN, PRI: %u, ID: %u",
        tci >> 13, tci & 0x0fffu);
    proto_tree* sub = proto_item_add_subtree(item, ett_link);
    proto_tree_add_uint(sub, hf_vlan_priority, tvb, offset, 2, tci >> 13);
    proto_tree_add_uint(sub, hf_vlan_id, tvb, offset, 2, tci & 0x0fffu);
    proto_tree_add_item(sub, hf_vlan_type, tvb, offset + 2, 2, ENC_BIG_ENDIAN);
    // Each round moves on four bytes, so a frame of nothing but tags ends with the error of a read
    // past its end.
    offset += 4;
  } while (IsVlanTag(ethertype));
  CallEthertype(ethertype, tvb_new_subset_remaining(tvb, offset), pinfo, tree);
}

void DissectSll(tvbuff_t* tvb, packet_info* pinfo, proto_tree* tree) {
  // Read before any item is added: these are the last two bytes of the 16-byte header, so a cut
  // header raises its error here.
  guint16 protocol = tvb_get_ntohs(tvb, 14);
  proto_item* item = proto_tree_add_protocol_format(tree, proto_sll, tvb, 0, 16,
                                                    "Linux cooked capture");
  proto_tree* sub = proto_item_add_subtree(item, ett_link);
  proto_tree_add_item(sub, hf_sll_pkttype, tvb, 0, 2, ENC_BIG_ENDIAN);
  proto_tree_add_item(sub, hf_sll_hatype, tvb, 2, 2, ENC_BIG_ENDIAN);
  proto_tree_add_item(sub, hf_sll_type, tvb, 14, 2, ENC_BIG_ENDIAN);
  CallEthertype(protocol, tvb_new_subset_remaining(tvb, 16), pinfo, tree);
}

void DissectSll2(tvbuff_t* tvb, packet_info* pinfo, proto_tree* tree) {
  // Version 2 has the protocol at the front, so reading it would not show that the rest of the
  // header is there.
  tvb_ensure_bytes_exist(tvb, 0, 20);
  guint16 protocol = tvb_get_ntohs(tvb, 0);
  proto_item* item = proto_tree_add_protocol_format(
      tree, proto_sll2, tvb, 0, 20, "Linux cooked capture v2");
  proto_tree* sub = proto_item_add_subtree(item, ett_link);
  proto_tree_add_item(sub, hf_sll_type, tvb, 0, 2, ENC_BIG_ENDIAN);
  proto_tree_add_item(sub, hf_sll_ifindex, tvb, 4, 4, ENC_BIG_ENDIAN);
  proto_tree_add_item(sub, hf_sll_hatype, tvb, 8, 2, ENC_BIG_ENDIAN);
  // One byte here but two in version 1, whose 16-bit field it shares, so the value is read apart
  // and passed in.
  proto_tree_add_uint(sub, hf_sll_pkttype, tvb, 10, 1, tvb_get_guint8(tvb, 10));
  CallEthertype(protocol, tvb_new_subset_remaining(tvb, 20), pinfo, tree);
}

// The 4-byte address family of the loopback types; IPv6 has a different
// AF_INET6 value on each BSD.
void DissectLoopbackFamily(guint32 family, tvbuff_t* tvb, packet_info* pinfo,
                           proto_tree* tree) {
  proto_item* item = proto_tree_add_protocol_format(tree, proto_null, tvb, 0, 4,
                                                    "Null/Loopback");
  proto_tree* sub = proto_item_add_subtree(item, ett_link);
  proto_tree_add_uint(sub, hf_null_family, tvb, 0, 4, family);
  // Only the four family bytes are link header; the IP packet starts right behind them.
  tvbuff_t* payload = tvb_new_subset_remaining(tvb, 4);
  switch (family) {
    case 2:
      CallIpv4(payload, pinfo, tree);
      break;
    case 24:
    case 28:
    case 30:
      CallIpv6(payload, pinfo, tree);
      break;
    default:
      AddDataItem(payload, tree);
  }
}

// The family is in the byte order of the machine that wrote the capture;
// real families are small, so set upper bytes mean the other order.
void DissectNull(tvbuff_t* tvb, packet_info* pinfo, proto_tree* tree) {
  guint32 family = tvb_get_letohl(tvb, 0);
  // The bytes 00 00 00 02 read as 0x02000000 at first, so they are read again as 2; 02 00 00 00
  // gives 2 at once and is kept.
  if ((family & 0xffff0000u) != 0) family = tvb_get_ntohl(tvb, 0);
  DissectLoopbackFamily(family, tvb, pinfo, tree);
}

// This link type fixes the family in network byte order, so there is nothing to work out as in
// DissectNull.
void DissectLoop(tvbuff_t* tvb, packet_info* pinfo, proto_tree* tree) {
  DissectLoopbackFamily(tvb_get_ntohl(tvb, 0), tvb, pinfo, tree);
}

void DissectRaw(tvbuff_t* tvb, packet_info* pinfo, proto_tree* tree) {
  // With no link header, the version in the top half of the first IP byte is all there is to
  // choose by. The same tvb is passed on whole, as the IP dissector reads that byte again.
  guint8 version = tvb_get_guint8(tvb, 0) >> 4;
  // Zero length, since no bytes belong to a link layer.
  proto_tree_add_protocol_format(tree, proto_raw, tvb, 0, 0, "Raw packet data");
  if (version == 4) {
    CallIpv4(tvb, pinfo, tree);
  } else if (version == 6) {
    CallIpv6(tvb, pinfo, tree);
  } else {
    AddDataItem(tvb, tree);
  }
}

// Link type, description, short name and dissector. The frame layer puts the short name in the
// Protocol column. The raw IPv4 and IPv6 types have no header to read, so their rows point
// straight at the IP calls.
const LinkLayer kLinkLayers[] = {
    {0, "BSD loopback", "NULL", DissectNull},
    {1, "Ethernet", "Ethernet", DissectEthernet},
    {101, "Raw IP", "Raw", DissectRaw},
    {108, "OpenBSD loopback", "NULL", DissectLoop},
    {113, "Linux cooked", "SLL", DissectSll},
    {228, "Raw IPv4", "IPv4", CallIpv4},
    {229, "Raw IPv6", "IPv6", CallIpv6},
    {276, "Linux cooked v2", "SLL2", DissectSll2},
};

}  // namespace

// The result points into the static table, so it stays valid and is not to be freed. For an
// unknown type it is null, which makes DissectFrameLayer show the frame as data.
const LinkLayer* FindLinkLayer(int linktype) {
  for (const LinkLayer& link : kLinkLayers) {
    if (link.linktype == linktype) return &link;
  }
  return nullptr;
}

// DissectVlan comes back here only with a type that is not a tag, so a stack of tags adds a single
// level of calls.
void CallEthertype(guint16 ethertype, tvbuff_t* tvb, packet_info* pinfo,
                   proto_tree* tree) {
  if (ethertype == kEthertypeIpv4) {
    CallIpv4(tvb, pinfo, tree);
  } else if (ethertype == kEthertypeIpv6) {
    CallIpv6(tvb, pinfo, tree);
  } else if (IsVlanTag(ethertype)) {
    CallGuarded(DissectVlan, "VLAN", tvb, pinfo, tree);
  } else {
    AddDataItem(tvb, tree);
  }
}

void RegisterLinkLayers() {
  static hf_register_info eth_fields[] = {
      {&hf_eth_dst,
       {"Destination", "eth.dst", FT_STRING, BASE_NONE, nullptr, 0, nullptr,
        HFILL}},
      {&hf_eth_src,
       {"Source", "eth.src", FT_STRING, BASE_NONE, nullptr, 0, nullptr, HFILL}},
      {&hf_eth_type,
       {"Type", "eth.type", FT_UINT16, BASE_HEX, nullptr, 0, nullptr, HFILL}},
  };
  static hf_register_info vlan_fields[] = {
      {&hf_vlan_priority,
       {"Priority", "vlan.priority", FT_UINT8, BASE_DEC, nullptr, 0, nullptr,
        HFILL}},
      {&hf_vlan_id,
       {"ID", "vlan.id", FT_UINT16, BASE_DEC, nullptr, 0, nullptr, HFILL}},
      {&hf_vlan_type,
       {"Type", "vlan.etype", FT_UINT16, BASE_HEX, nullptr, 0, nullptr, HFILL}},
  };
  static hf_register_info sll_fields[] = {
      {&hf_sll_pkttype,
       {"Packet type", "sll.pkttype", FT_UINT16, BASE_DEC, nullptr, 0, nullptr,
        HFILL}},
      {&hf_sll_hatype,
       {"Link-layer address type", "sll.hatype", FT_UINT16, BASE_DEC, nullptr,
        0, nullptr, HFILL}},
      {&hf_sll_ifindex,
       {"Interface index", "sll.ifindex", FT_UINT32, BASE_DEC, nullptr, 0,
        nullptr, HFILL}},
      {&hf_sll_type,
       {"Protocol", "sll.etype", FT_UINT16, BASE_HEX, nullptr, 0, nullptr,
        HFILL}},
  };
  static hf_register_info null_fields[] = {
      {&hf_null_family,
       {"Family", "null.family", FT_UINT32, BASE_DEC, nullptr, 0, nullptr,
        HFILL}},
  };
  static gint* ett[] = {&ett_link};

  proto_eth = proto_register_protocol("Ethernet", "Ethernet", "eth");
  proto_register_field_array(proto_eth, eth_fields, G_N_ELEMENTS(eth_fields));
  SetAddressText(hf_eth_src, AddressText::kMac);
  SetAddressText(hf_eth_dst, AddressText::kMac);
  proto_vlan = proto_register_protocol("802.1Q Virtual LAN", "VLAN", "vlan");
  proto_register_field_array(proto_vlan, vlan_fields,
                             G_N_ELEMENTS(vlan_fields));
  proto_sll =
      proto_register_protocol("Linux cooked-mode capture", "SLL", "sll");
  proto_register_field_array(proto_sll, sll_fields, G_N_ELEMENTS(sll_fields));
  proto_sll2 =
      proto_register_protocol("Linux cooked-mode capture v2", "SLL2", "sll2");
  proto_null = proto_register_protocol("Null/Loopback", "NULL", "null");
  proto_register_field_array(proto_null, null_fields,
                             G_N_ELEMENTS(null_fields));
  proto_raw = proto_register_protocol("Raw packet data", "Raw", "raw");
  proto_register_subtree_array(ett, G_N_ELEMENTS(ett));
}

}  // namespace host
