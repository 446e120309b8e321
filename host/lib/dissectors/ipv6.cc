// IPv6: the fixed header, extension headers up to the transport, and
// fragments.
#include <algorithm>
#include <cstring>

#include "epan/column-utils.h"
#include "epan/proto.h"
#include "host/lib/column_slot.h"
#include "host/lib/dissector_table.h"
#include "host/lib/dissectors/address_text.h"
#include "host/lib/dissectors/builtin.h"
#include "host/lib/dissectors/ip_fragments.h"
#include "host/lib/field_table.h"
#include "host/lib/tvbuff_impl.h"

namespace host {

namespace {

// Dissects the fixed IPv6 header and walks the extension headers behind it. DissectIpv6 stores the
// addresses in the packet, fills the columns and items, and bounds the payload; DissectPayload
// then steps from header to header until it meets a type it does not walk, which goes to
// CallIpPayload. At a fragment it goes on inside the rebuilt datagram, or stops when that is not
// whole yet. The addresses must be stored before the walk, since the fragment key is built from
// them. RegisterIpv6 has to run first to fill in the ids.
constexpr guint8 kHopByHop = 0;
constexpr guint8 kRouting = 43;
constexpr guint8 kFragment = 44;
constexpr guint8 kAuthentication = 51;
constexpr guint8 kDestinationOptions = 60;
constexpr guint kHeaderLength = 40;

int proto_ipv6 = -1;
int hf_plen = -1;
int hf_nxt = -1;
int hf_hlim = -1;
int hf_src = -1;
int hf_dst = -1;
int hf_fragment = -1;
int hf_fragments = -1;
int hf_fragment_frame = -1;
int ett_ipv6 = -1;
int ett_fragments = -1;

void AddHeaderItems(tvbuff_t* tvb, proto_tree* tree, const char* src,
                    const char* dst) {
  proto_item* item = proto_tree_add_protocol_format(
      tree, proto_ipv6, tvb, 0, kHeaderLength, "%s",
      SrcDstLabel("Internet Protocol Version 6", src, dst).c_str());
  proto_tree* sub = proto_item_add_subtree(item, ett_ipv6);
  proto_tree_add_item(sub, hf_plen, tvb, 4, 2, ENC_BIG_ENDIAN);
  proto_tree_add_item(sub, hf_nxt, tvb, 6, 1, ENC_BIG_ENDIAN);
  proto_tree_add_item(sub, hf_hlim, tvb, 7, 1, ENC_BIG_ENDIAN);
  // The address fields are registered as strings, so they take the text already formatted, while
  // the range still marks the 16 raw bytes.
  proto_tree_add_string(sub, hf_src, tvb, 8, 16, src);
  proto_tree_add_string(sub, hf_dst, tvb, 24, 16, dst);
}

// Walks the extension headers from next_header on; every step consumes
// at least eight bytes, so the walk ends at the buffer's end at the
// latest.
void DissectPayload(guint8 next_header, tvbuff_t* tvb, packet_info* pinfo,
                    proto_tree* tree) {
  gint offset = 0;
  for (;;) {
    switch (next_header) {
      case kHopByHop:
      case kRouting:
      case kDestinationOptions:
      case kAuthentication: {
        guint8 next = tvb_get_guint8(tvb, offset);
        guint units = tvb_get_guint8(tvb, offset + 1);
        gint length =
            next_header == kAuthentication ? (units + 2) * 4 : (units + 1) * 8;
        tvb_ensure_bytes_exist(tvb, offset, length);
        offset += length;
        next_header = next;
        break;
      }
      case kFragment: {
        guint8 next = tvb_get_guint8(tvb, offset);
        guint16 field = tvb_get_ntohs(tvb, offset + 2);
        guint32 id = tvb_get_ntohl(tvb, offset + 4);
        offset += 8;
        guint32 fragment_offset = field & 0xfff8u;
        bool more = (field & 1u) != 0;
        if (more || fragment_offset != 0) {
          tvb = AddIpFragment(tvb->packet->ip_addresses(), next, id, fragment_offset,
                              more, tvb_new_subset_remaining(tvb, offset),
                              "Reassembled IPv6", hf_fragment,
                            ReassemblyFields{"IPv6 Fragments", hf_fragments,
                                             hf_fragment_frame, ett_fragments},
                            tree);
          if (tvb == nullptr) return;
          offset = 0;
        }
        next_header = next;
        break;
      }
      default:
        CallIpPayload(next_header, tvb_new_subset_remaining(tvb, offset), pinfo,
                      tree);
        return;
    }
  }
}

}  // namespace

void DissectIpv6(tvbuff_t* tvb, packet_info* pinfo, proto_tree* tree) {
  SetColumnLiteral(pinfo->cinfo, COL_PROTOCOL, "IPv6");
  const guint8* header = tvb_get_ptr(tvb, 0, kHeaderLength);
  if (header[0] >> 4 != 6) {
    proto_tree_add_protocol_format(
        tree, proto_ipv6, tvb, 0, 1,
        "Internet Protocol Version 6, bogus version");
    AddMalformedItem(tvb, pinfo, tree, "IPv6");
    return;
  }
  IpAddresses& addresses = tvb->packet->ip_addresses();
  addresses.family = 6;
  memcpy(addresses.src, header + 8, 16);
  memcpy(addresses.dst, header + 24, 16);
  char src[kAddressTextSize], dst[kAddressTextSize];
  FormatIpv6(header + 8, src);
  FormatIpv6(header + 24, dst);
  col_add_str(pinfo->cinfo, COL_DEF_SRC, src);
  col_add_str(pinfo->cinfo, COL_DEF_DST, dst);
  if (proto_field_is_referenced(tree, proto_ipv6)) {
    AddHeaderItems(tvb, tree, src, dst);
  }

  // A payload length of 0 (a jumbogram, or offload) or one beyond the
  // frame: the frame's bytes are all there is.
  guint available = tvb_reported_length(tvb) - kHeaderLength;
  guint payload_length = tvb_get_ntohs(tvb, 4);
  if (payload_length == 0 || payload_length > available) {
    payload_length = available;
  }
  guint captured = std::min(tvb_length(tvb) - kHeaderLength, payload_length);
  DissectPayload(header[6],
                 tvb_new_subset(tvb, kHeaderLength, captured, payload_length),
                 pinfo, tree);
}

void RegisterIpv6() {
  static hf_register_info hf[] = {
      {&hf_plen,
       {"Payload Length", "ipv6.plen", FT_UINT16, BASE_DEC, nullptr, 0, nullptr,
        HFILL}},
      {&hf_nxt,
       {"Next Header", "ipv6.nxt", FT_UINT8, BASE_DEC, nullptr, 0, nullptr,
        HFILL}},
      {&hf_hlim,
       {"Hop Limit", "ipv6.hlim", FT_UINT8, BASE_DEC, nullptr, 0, nullptr,
        HFILL}},
      {&hf_src,
       {"Source Address", "ipv6.src", FT_STRING, BASE_NONE, nullptr, 0, nullptr,
        HFILL}},
      {&hf_dst,
       {"Destination Address", "ipv6.dst", FT_STRING, BASE_NONE, nullptr, 0,
        nullptr, HFILL}},
      {&hf_fragment,
       {"Fragment", "ipv6.fragment", FT_NONE, BASE_NONE, nullptr, 0,
        "A piece of a datagram that is not yet whole", HFILL}},
      {&hf_fragments,
       {"IPv6 Fragments", "ipv6.fragments", FT_NONE, BASE_NONE, nullptr, 0,
        "The fragments a datagram was put together from", HFILL}},
      {&hf_fragment_frame,
       {"IPv6 Fragment", "ipv6.fragment.frame", FT_FRAMENUM, BASE_NONE, nullptr, 0,
        "A frame that carried a fragment of the datagram", HFILL}},
  };
  static gint* ett[] = {&ett_ipv6, &ett_fragments};
  proto_ipv6 =
      proto_register_protocol("Internet Protocol Version 6", "IPv6", "ipv6");
  proto_register_field_array(proto_ipv6, hf, G_N_ELEMENTS(hf));
  SetAddressText(hf_src, AddressText::kIpv6);
  SetAddressText(hf_dst, AddressText::kIpv6);
  proto_register_subtree_array(ett, G_N_ELEMENTS(ett));
}

}  // namespace host
