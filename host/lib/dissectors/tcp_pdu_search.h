// Where PDU framing resumes in a direction whose PDU boundaries are
// unknown: after bytes the capture lost before a PDU's length was read,
// when a capture joins a connection in the middle, or after a length
// that cannot be right.
//
// The places where segments begin are the candidates, since senders
// mostly start a message with a write of its own. The first candidate
// wins whose announced PDU either ends where a segment ends or is
// followed by another valid length; every byte before it is passed
// over. A candidate that cannot be judged yet, because its PDU or the
// length after it has not arrived, holds up the search: later ones
// are judged only once it is rejected.
#ifndef HOST_LIB_DISSECTORS_TCP_PDU_SEARCH_H_
#define HOST_LIB_DISSECTORS_TCP_PDU_SEARCH_H_

#include <cstddef>
#include <functional>
#include <vector>

namespace host {

// A stretch of a direction's bytes, in order and without a hole.
struct PduSearchBytes {
  size_t length;                      // bytes at hand
  const std::vector<size_t>* starts;  // where segments begin, ascending
  // Where the last segment ends on the wire: length, or beyond it when
  // the capture cut the segment short.
  size_t wire_end;
  size_t fixed_len;  // bytes it takes to read a length
};

struct PduSearchResult {
  enum Kind {
    kFound,      // a PDU begins at starts[index]
    kUndecided,  // starts[index] needs more bytes to be judged
    kNone,       // no candidate left: every byte is passed over
  };
  Kind kind;
  size_t index;
};

// What pdu_len returns when the length field at offset runs past the
// bytes at hand.
constexpr size_t kPduLenNeedMore = static_cast<size_t>(-1);

// Judges starts[first], starts[first + 1], ... in turn. pdu_len(offset)
// is the whole length of the PDU whose length field is at offset, or 0
// when the protocol allows none there; it is only asked with fixed_len
// bytes at hand from offset. accepts, when given, is the protocol's own
// test of a candidate whose PDU is at hand, (start, length): one it
// refuses is rejected, and one whose bytes the capture lost cannot pass.
PduSearchResult FindPduStart(
    const PduSearchBytes& bytes, size_t first,
    const std::function<size_t(size_t)>& pdu_len,
    const std::function<bool(size_t, size_t)>& accepts = nullptr);

}  // namespace host

#endif  // HOST_LIB_DISSECTORS_TCP_PDU_SEARCH_H_
