// The framing of protocols on TCP into PDUs (tcp_dissect_pdus), and what
// the stream tells it about bytes the capture lost.
#ifndef HOST_LIB_DISSECTORS_TCP_PDU_FRAMER_H_
#define HOST_LIB_DISSECTORS_TCP_PDU_FRAMER_H_

#include <cstdint>

#include "host/lib/dissectors/tcp_flow.h"

namespace host {

// The next `missing` bytes of the direction were lost. Only the PDU they
// belong to goes with them: when its length is known and it ends within
// them or after, framing resumes at its end; otherwise the search for a
// PDU start begins at the next segment.
void SkipTcpGap(TcpPduState* state, uint64_t missing);

// The field of the item that counts bytes passed over.
void RegisterTcpFramerFields(int proto_tcp);

}  // namespace host

#endif  // HOST_LIB_DISSECTORS_TCP_PDU_FRAMER_H_
