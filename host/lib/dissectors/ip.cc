// What IPv4 and IPv6 share: the current addresses, the hand-off to the
// transport layer and the fragment reassembler.
#include <string>
#include <vector>

#include "epan/proto.h"
#include "host/lib/dissector_table.h"
#include "host/lib/dissectors/builtin.h"
#include "host/lib/dissectors/fragment_reassembler.h"
#include "host/lib/dissectors/ip_fragments.h"
#include "host/lib/tvbuff_impl.h"

namespace host {

namespace {

constexpr guint8 kProtocolTcp = 6;
constexpr guint8 kProtocolUdp = 17;

// Bounded: a capture of endless fragments that never complete holds no
// more than this.
constexpr size_t kFragmentByteLimit = 16u << 20;
constexpr size_t kMaxDatagrams = 4096;

FragmentReassembler& Fragments() {
  static FragmentReassembler fragments(kFragmentByteLimit, kMaxDatagrams);
  return fragments;
}

std::string FragmentKey(const IpAddresses& addresses, guint8 protocol,
                        guint32 id) {
  std::string key;
  key.push_back(static_cast<char>(addresses.family));
  key.append(reinterpret_cast<const char*>(addresses.src), addresses.length());
  key.append(reinterpret_cast<const char*>(addresses.dst), addresses.length());
  key.push_back(static_cast<char>(protocol));
  key.append(reinterpret_cast<const char*>(&id), sizeof id);
  return key;
}

}  // namespace

void CallIpv4(tvbuff_t* tvb, packet_info* pinfo, proto_tree* tree) {
  CallGuarded(DissectIpv4, "IPv4", tvb, pinfo, tree);
}

void CallIpv6(tvbuff_t* tvb, packet_info* pinfo, proto_tree* tree) {
  CallGuarded(DissectIpv6, "IPv6", tvb, pinfo, tree);
}

void CallIpPayload(guint8 protocol, tvbuff_t* tvb, packet_info* pinfo,
                   proto_tree* tree) {
  if (protocol == kProtocolTcp) {
    CallGuarded(DissectTcp, "TCP", tvb, pinfo, tree);
  } else if (protocol == kProtocolUdp) {
    CallGuarded(DissectUdp, "UDP", tvb, pinfo, tree);
  } else {
    AddDataItem(tvb, tree);
  }
}

tvbuff_t* AddIpFragment(const IpAddresses& addresses, guint8 protocol,
                        guint32 id, guint32 offset, bool more, tvbuff_t* piece,
                        const char* source_name, int hf, proto_tree* tree) {
  guint length = tvb_reported_length(piece);
  if (tvb_length(piece) == length) {
    std::vector<uint8_t> datagram;
    if (Fragments().Add(FragmentKey(addresses, protocol, id), offset, more,
                        tvb_get_ptr(piece, 0, length), length, &datagram)) {
      return piece->packet->AddDataSource(source_name, datagram.data(),
                                          static_cast<guint>(datagram.size()));
    }
  }
  proto_tree_add_none_format(tree, hf, piece, 0, -1,
                             "Fragment (offset %u, %u bytes)", offset, length);
  return nullptr;
}

void ResetIpFragments() { Fragments().Clear(); }

}  // namespace host
