#include "host/lib/dissectors/fragment_reassembler.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <utility>

namespace host {

FragmentReassembler::FragmentReassembler(size_t byte_limit,
                                         size_t max_datagrams)
    : byte_limit_(byte_limit), max_datagrams_(max_datagrams) {}

bool FragmentReassembler::Add(const std::string& key, uint32_t frame,
                              uint32_t offset, bool more, const uint8_t* data,
                              size_t length, std::vector<uint8_t>* datagram,
                              std::vector<ReassembledPiece>* pieces) {
  if (uint64_t{offset} + length > kMaxDatagram) return false;
  auto it = datagrams_.find(key);
  if (it == datagrams_.end()) {
    it = datagrams_.emplace(key, Datagram()).first;
    it->second.age = oldest_first_.insert(oldest_first_.end(), key);
  }
  Datagram& d = it->second;
  if (!more && !d.end_known) {
    d.end_known = true;
    d.end = offset + static_cast<uint32_t>(length);
  }
  size_t before = d.bytes;
  Merge(&d, frame, offset, data, static_cast<uint32_t>(length));
  held_bytes_ = held_bytes_ - before + d.bytes;
  if (Complete(d)) {
    Assemble(d, datagram, pieces);
    Erase(it);
    return true;
  }
  EnforceLimits(key);
  return false;
}

void FragmentReassembler::Merge(Datagram* d, uint32_t frame, uint32_t offset,
                                const uint8_t* data, uint32_t length) {
  const uint32_t end = offset + length;
  auto it = d->runs.upper_bound(offset);
  if (it != d->runs.begin()) {
    auto before = std::prev(it);
    if (before->first + before->second.bytes.size() > offset) it = before;
  }
  // The stretches [from, to) that take this piece's bytes, in order.
  std::vector<std::pair<uint32_t, uint32_t>> fresh;
  auto take = [&fresh](uint32_t from, uint32_t to) {
    if (from >= to) return;
    if (!fresh.empty() && fresh.back().second == from) {
      fresh.back().second = to;
    } else {
      fresh.emplace_back(from, to);
    }
  };
  uint32_t pos = offset;  // bytes before it are placed
  while (it != d->runs.end() && it->first < end) {
    const uint32_t start = it->first;
    const Run& held = it->second;
    const uint32_t stop = start + static_cast<uint32_t>(held.bytes.size());
    take(pos, start);
    pos = std::min(stop, end);
    bool wins = offset < held.piece_offset ||
                (offset == held.piece_offset && length > held.piece_length);
    if (!wins) {
      ++it;
      continue;
    }
    // A run lies within its piece, so a piece that wins over it starts
    // no later than the run: only a tail beyond this piece stays.
    take(std::max(start, offset), pos);
    d->bytes -= held.bytes.size() + kRunCost;
    if (stop > end) {
      Run tail{held.piece_offset, held.piece_length, held.frame,
               std::vector<uint8_t>(held.bytes.begin() + (end - start),
                                    held.bytes.end())};
      d->bytes += tail.bytes.size() + kRunCost;
      it = d->runs.erase(it);
      d->runs.emplace_hint(it, end, std::move(tail));
    } else {
      it = d->runs.erase(it);
    }
  }
  take(pos, end);
  for (const auto& [from, to] : fresh) {
    d->runs.emplace(from, Run{offset, length, frame,
                              std::vector<uint8_t>(data + (from - offset),
                                                   data + (to - offset))});
    d->bytes += to - from + kRunCost;
  }
}

void FragmentReassembler::Clear() {
  datagrams_.clear();
  oldest_first_.clear();
  held_bytes_ = 0;
}

// Whole when the runs cover 0 up to the end without a gap.
bool FragmentReassembler::Complete(const Datagram& d) {
  if (!d.end_known) return false;
  uint64_t covered = 0;
  for (const auto& [start, run] : d.runs) {
    if (covered >= d.end || start > covered) break;
    covered = start + run.bytes.size();
  }
  return covered >= d.end;
}

// Runs beyond the end (from pieces that claimed more) are left out. A
// piece split by another's bytes is named once, at its first run.
void FragmentReassembler::Assemble(const Datagram& d, std::vector<uint8_t>* out,
                                   std::vector<ReassembledPiece>* pieces) {
  out->clear();
  out->reserve(d.end);
  pieces->clear();
  std::set<uint64_t> named;  // frame and offset of the pieces so far
  for (const auto& [start, run] : d.runs) {
    if (start >= d.end) break;
    size_t take = std::min<size_t>(run.bytes.size(), d.end - start);
    out->insert(out->end(), run.bytes.begin(), run.bytes.begin() + take);
    const ReassembledPiece piece{
        run.frame, run.piece_offset,
        std::min(run.piece_length, d.end - run.piece_offset)};
    if (named.insert(uint64_t{piece.frame} << 32 | piece.offset).second) {
      pieces->push_back(piece);
    }
  }
}

void FragmentReassembler::Erase(Table::iterator it) {
  held_bytes_ -= it->second.bytes;
  // The list node goes first, because its iterator is stored in the map entry destroyed next.
  oldest_first_.erase(it->second.age);
  datagrams_.erase(it);
}

// The datagram just added to stays: it is the one most likely to finish.
void FragmentReassembler::EnforceLimits(const std::string& keep) {
  // A lone datagram may exceed byte_limit_. The size test also ensures that a second entry exists
  // when keep is the oldest.
  while ((held_bytes_ > byte_limit_ || datagrams_.size() > max_datagrams_) &&
         datagrams_.size() > 1) {
    auto victim = oldest_first_.begin();
    if (*victim == keep) ++victim;
    Erase(datagrams_.find(*victim));
  }
}

}  // namespace host
