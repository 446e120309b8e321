// The hand-offs into the IP layers and from them to the transport layer.
#include "epan/proto.h"
#include "host/lib/dissector_table.h"
#include "host/lib/dissectors/builtin.h"

namespace host {

namespace {

constexpr guint8 kProtocolTcp = 6;
constexpr guint8 kProtocolUdp = 17;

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

}  // namespace host
