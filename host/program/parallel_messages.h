// What the reading process and its workers pass each other through
// their rings: records one way, output texts the other, each a fixed
// header and the bytes it counts. Both ends are the same program on the
// same machine, so the headers travel as they are in memory.
#ifndef HOST_PROGRAM_PARALLEL_MESSAGES_H_
#define HOST_PROGRAM_PARALLEL_MESSAGES_H_

#include <cstdint>
#include <cstring>
#include <string>

namespace host {

// What a message to a worker asks for.
enum class RecordKind : uint32_t {
  // A frame to dissect: caplen bytes of frame follow, then `fragments`
  // times a FragmentHeader, its bytes and its pieces.
  kFrame,
  // The work is done: the worker ends.
  kEnd,
  // The first message: `value` workers were started; the worker keeps
  // the TCP connections dissected before that are given to it.
  kStart,
  // Forget the TCP connection whose TcpConnectionKey follows, as one
  // process forgets it.
  kForget,
  // From now on the worker's TCP connections may hold 1/`value` of the
  // bytes that all may hold.
  kShare,
};

struct RecordHeader {
  uint32_t size;  // of the whole message, this header included
  uint32_t number;
  int64_t ts_sec;
  int32_t ts_nsec;
  uint32_t ts_in_range;
  uint32_t caplen;
  uint32_t wirelen;
  uint32_t fragments;
  RecordKind kind;
  uint32_t value;
  // The frame's tcp.stream, as the reader numbered it; -1 when not TCP.
  int64_t tcp_stream;
};

struct FragmentHeader {
  uint32_t complete;
  uint32_t length;  // of the datagram that follows
  uint32_t pieces;  // ReassembledPiece records after the datagram
};

// A record's results: the output's text for it (when shown), what the
// plug-ins wrote on standard output while it was dissected, what was
// written on standard error and why the filter's regular expression
// engine gave up on it (empty when it did not), in that order.
struct ResultHeader {
  uint64_t tcp_held;  // bytes its TCP connection holds after it
  uint32_t number;
  uint32_t shown;
  uint32_t console_length;
  uint32_t text_length;
  uint32_t error_length;
  uint32_t gave_up_length;
  // Decoding disagreements told while it was dissected (their lines are
  // among the error lines).
  uint32_t disagreements;

  size_t body_length() const {
    return size_t{text_length} + console_length + error_length + gave_up_length;
  }
};

template <typename Header>
void AppendHeader(const Header& header, std::string* out) {
  out->append(reinterpret_cast<const char*>(&header), sizeof header);
}

}  // namespace host

#endif  // HOST_PROGRAM_PARALLEL_MESSAGES_H_
