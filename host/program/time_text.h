// The Time column's text: a packet's time since the capture's first
// packet, worked out exactly. Both times are 64-bit seconds, so their
// distance is taken in 128 bits.
#ifndef HOST_PROGRAM_TIME_TEXT_H_
#define HOST_PROGRAM_TIME_TEXT_H_

#include <string>

#include "host/lib/packet.h"
#include "host/program/packet_output.h"

namespace host {

// Seconds with six decimals, as "%.6f" prints them from a double; beyond
// 2^31 s, where a double no longer holds the microseconds, the exact
// digits rounded to the microsecond. "[bad time]" when either time is out
// of range or the distance needs more than 63 bits of seconds.
void AppendRelativeTime(const Packet& packet, const CaptureStart& start,
                        std::string* out);

}  // namespace host

#endif  // HOST_PROGRAM_TIME_TEXT_H_
