// tcp.stream: each TCP connection's index in the capture, counting from 0
// in the order connections are first seen. A pair of endpoints that is
// used again after its connection closed (a new SYN) is a new connection.
// Kept by the process that reads the capture, the same whether it
// dissects the frames or routes them to workers, so that every -j gives
// the same numbers. Not thread-safe: one packet at a time.
#ifndef HOST_LIB_DISSECTORS_TCP_STREAM_NUMBERS_H_
#define HOST_LIB_DISSECTORS_TCP_STREAM_NUMBERS_H_

#include <glib.h>

#include <cstdint>

#include "host/lib/dissectors/tcp_stream.h"

namespace host {

// The index of the connection of key, made by MakeTcpConnectionKey with
// direction, the segment's; flags are the TCP header's. hint, when not
// NULL, is where the connection remembers its number: used when current,
// and set for the next segment.
int64_t NumberTcpStream(const TcpConnectionKey& key, int direction,
                        guint16 flags, uint32_t seq, TcpStreamHint* hint);

// Forgets every number: the next connection seen is 0 again.
void ResetTcpStreamNumbers();

}  // namespace host

#endif  // HOST_LIB_DISSECTORS_TCP_STREAM_NUMBERS_H_
