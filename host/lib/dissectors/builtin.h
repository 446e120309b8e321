// The built-in dissectors (frame, link layers, IPv4, IPv6, TCP, UDP) and
// the calls by which each layer hands its payload to the next.
#ifndef HOST_LIB_DISSECTORS_BUILTIN_H_
#define HOST_LIB_DISSECTORS_BUILTIN_H_

#include <cstdint>

#include "epan/packet.h"
#include "host/lib/packet.h"

namespace host {

// Registration of protocols and fields; EpanInit calls each once.
void RegisterFrame();
void RegisterLinkLayers();
void RegisterIpv4();
void RegisterIpv6();
void RegisterTcp();
void RegisterUdp();
void RegisterData();

// A pcap link-layer header type this host dissects.
struct LinkLayer {
  int linktype;
  const char* name;
  const char* short_name;
  dissector_t dissect;
};
// NULL for a type that is not supported.
const LinkLayer* FindLinkLayer(int linktype);

// The Frame item and columns, then the link layer; bounds errors end up
// as items.
void DissectFrameLayer(Packet* packet, const LinkLayer* link);

// Each runs its dissector under the host's guard, so that a truncated
// header becomes an item and the frame's dissection goes on.
void CallIpv4(tvbuff_t* tvb, packet_info* pinfo, proto_tree* tree);
void CallIpv6(tvbuff_t* tvb, packet_info* pinfo, proto_tree* tree);
void CallEthertype(guint16 ethertype, tvbuff_t* tvb, packet_info* pinfo,
                   proto_tree* tree);
// TCP, UDP or data, by IP protocol number.
void CallIpPayload(guint8 protocol, tvbuff_t* tvb, packet_info* pinfo,
                   proto_tree* tree);

void DissectIpv4(tvbuff_t* tvb, packet_info* pinfo, proto_tree* tree);
void DissectIpv6(tvbuff_t* tvb, packet_info* pinfo, proto_tree* tree);
void DissectTcp(tvbuff_t* tvb, packet_info* pinfo, proto_tree* tree);
void DissectUdp(tvbuff_t* tvb, packet_info* pinfo, proto_tree* tree);

// "Data (N bytes)" over the whole buffer.
void AddDataItem(tvbuff_t* tvb, proto_tree* tree);

// Forget what spans frames: held IP fragments, TCP connections.
void ResetIpFragments();
void ResetTcpConnections();

}  // namespace host

#endif  // HOST_LIB_DISSECTORS_BUILTIN_H_
