// Reassembly of IP fragments, shared by IPv4 and IPv6.
#ifndef HOST_LIB_DISSECTORS_IP_FRAGMENTS_H_
#define HOST_LIB_DISSECTORS_IP_FRAGMENTS_H_

#include "epan/packet.h"
#include "host/lib/dissectors/builtin.h"

namespace host {

// The items that list a whole datagram's fragments: "[N what (L bytes):
// ...]" of field list, one item of field piece per fragment under it.
struct ReassemblyFields {
  const char* what;  // "IPv4 Fragments"
  int list;
  int piece;
  int ett;
};

// Adds one fragment's payload. When it completes its datagram, returns a
// buffer over the whole datagram on a new data source named source_name,
// with the items of fields listing its fragments first on it. Otherwise
// adds the item "Fragment (offset N, M bytes)" of field hf and returns
// NULL. A fragment that was not captured whole is only shown.
tvbuff_t* AddIpFragment(const IpAddresses& addresses, guint8 protocol,
                        guint32 id, guint32 offset, bool more, tvbuff_t* piece,
                        const char* source_name, int hf,
                        const ReassemblyFields& fields, proto_tree* tree);

}  // namespace host

#endif  // HOST_LIB_DISSECTORS_IP_FRAGMENTS_H_
