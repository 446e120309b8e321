#include "host/lib/dissectors/tcp_pdu_search.h"

#include <algorithm>

namespace host {

namespace {

enum class Verdict { kYes, kNo, kWait };

// Whether end, the end of a candidate's PDU, is where a segment ends:
// where a later one begins, or where the last one ends.
bool EndsSegment(const PduSearchBytes& bytes, size_t end) {
  return end == bytes.wire_end ||
         std::binary_search(bytes.starts->begin(), bytes.starts->end(), end);
}

Verdict Judge(const PduSearchBytes& bytes, size_t start,
              const std::function<size_t(size_t)>& pdu_len,
              const std::function<bool(size_t, size_t)>& accepts) {
  if (bytes.length - start < bytes.fixed_len) return Verdict::kWait;
  size_t length = pdu_len(start);
  if (length == kPduLenNeedMore) return Verdict::kWait;
  if (length == 0) return Verdict::kNo;
  size_t end = start + length;
  if (accepts) {
    if (end > bytes.length) {
      // Bytes the capture lost cannot be judged.
      return end <= bytes.wire_end && bytes.wire_end > bytes.length
                 ? Verdict::kNo
                 : Verdict::kWait;
    }
    if (!accepts(start, length)) return Verdict::kNo;
  }
  if (EndsSegment(bytes, end)) return Verdict::kYes;
  if (end > bytes.length) return Verdict::kWait;
  // The length after it has not all arrived.
  if (bytes.length - end < bytes.fixed_len) return Verdict::kWait;
  size_t next = pdu_len(end);
  if (next == kPduLenNeedMore) return Verdict::kWait;
  return next != 0 ? Verdict::kYes : Verdict::kNo;
}

}  // namespace

PduSearchResult FindPduStart(const PduSearchBytes& bytes, size_t first,
                             const std::function<size_t(size_t)>& pdu_len,
                             const std::function<bool(size_t, size_t)>& accepts) {
  for (size_t i = first; i < bytes.starts->size(); ++i) {
    switch (Judge(bytes, (*bytes.starts)[i], pdu_len, accepts)) {
      case Verdict::kYes:
        return {PduSearchResult::kFound, i};
      case Verdict::kWait:
        return {PduSearchResult::kUndecided, i};
      case Verdict::kNo:
        break;
    }
  }
  return {PduSearchResult::kNone, bytes.starts->size()};
}

}  // namespace host
