// The framing of protocols on TCP into PDUs (tcp_dissect_pdus).
#ifndef HOST_LIB_DISSECTORS_TCP_REASSEMBLY_H_
#define HOST_LIB_DISSECTORS_TCP_REASSEMBLY_H_

namespace host {

// The field of the item that says a direction's framing stopped.
void RegisterTcpReassemblyFields(int proto_tcp);

}  // namespace host

#endif  // HOST_LIB_DISSECTORS_TCP_REASSEMBLY_H_
