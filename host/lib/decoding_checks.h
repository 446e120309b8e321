// The disagreements that dissectors report between their decoding and a
// reference decoder (--verify-decoding), counted for the program's exit
// status. One count per process: a worker's reports are its own.
#ifndef HOST_LIB_DECODING_CHECKS_H_
#define HOST_LIB_DECODING_CHECKS_H_

#include <cstdint>

namespace host {

// Reports told so far by this process (proto_report_decoding_disagreement).
uint64_t DecodingDisagreements();

}  // namespace host

#endif  // HOST_LIB_DECODING_CHECKS_H_
