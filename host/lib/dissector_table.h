// The port tables and guarded dissector calls.
#ifndef HOST_LIB_DISSECTOR_TABLE_H_
#define HOST_LIB_DISSECTOR_TABLE_H_

#include <vector>

#include "epan/packet.h"

namespace host {

// Creates the named table ("tcp.port", "udp.port"); a second call for
// the same name is harmless.
void RegisterDissectorTable(const char* name);

// The handle registered for pattern, or NULL.
dissector_handle_t LookupDissector(const char* table, guint32 pattern);

// Tries the lower port, then the higher one; calls the first handle found
// through CallDissector. Returns true when a handle was found.
bool TryPorts(const char* table, guint32 port_a, guint32 port_b,
              tvbuff_t* tvb, packet_info* pinfo, proto_tree* tree);

// A registered table, or NULL; it lasts as long as the process, so that
// a dissector handing off on every packet finds it once.
struct PortTable;
const PortTable* FindPortTable(const char* name);
// TryPorts on a table found before; NULL finds no handle.
bool TryPorts(const PortTable* table, guint32 port_a, guint32 port_b,
              tvbuff_t* tvb, packet_info* pinfo, proto_tree* tree);

// Calls the dissector with pinfo->current_proto set to its protocol's
// short name, and with no tree when the packet's TreeNeeds do not want
// its protocol's. A bounds error it raises is caught: the item
// "[Malformed Packet: NAME]" or "[Short Frame]" is added to tree, the
// Info column says so, and the call returns normally. So is a tree that
// reached its item limit, with the item "[Too many items: …]".
void CallDissector(dissector_handle_t handle, tvbuff_t* tvb,
                   packet_info* pinfo, proto_tree* tree);

// Runs fn(tvb, pinfo, tree) under the same guard; what CallDissector and
// the TCP framing use for each PDU.
void CallGuarded(dissector_t fn, const char* proto_short_name, tvbuff_t* tvb,
                 packet_info* pinfo, proto_tree* tree);
// The same with fn given fn_tree (NULL, or tree) and the guard's items
// added to tree.
void CallGuarded(dissector_t fn, const char* proto_short_name, tvbuff_t* tvb,
                 packet_info* pinfo, proto_tree* tree, proto_tree* fn_tree);

// Adds "[Malformed Packet: NAME]" to tree (when there is one) and marks
// the Info column.
void AddMalformedItem(tvbuff_t* tvb, packet_info* pinfo, proto_tree* tree,
                      const char* proto_short_name);

// Adds "[Short Frame]" over tvb to tree (when there is one and it has
// room) and appends " [Short Frame]" to the Info column: for a payload the
// capture cut short, whatever its dissector made of the bytes it had.
void AddShortFrameItem(tvbuff_t* tvb, packet_info* pinfo, proto_tree* tree);

// Every dissector_add_uint call so far, in order: what the hand-off of
// a plug-in did, for diagnostics and tests.
struct PortRegistration {
  const char* table;
  guint32 port;
  dissector_handle_t handle;
};
const std::vector<PortRegistration>& PortRegistrations();

}  // namespace host

#endif  // HOST_LIB_DISSECTOR_TABLE_H_
