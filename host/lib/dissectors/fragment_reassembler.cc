#include "host/lib/dissectors/fragment_reassembler.h"

#include <algorithm>

namespace host {

FragmentReassembler::FragmentReassembler(size_t byte_limit,
                                         size_t max_datagrams)
    : byte_limit_(byte_limit), max_datagrams_(max_datagrams) {}

bool FragmentReassembler::Add(const std::string& key, uint32_t offset,
                              bool more, const uint8_t* data, size_t length,
                              std::vector<uint8_t>* datagram) {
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
  // A repeated piece at the same offset keeps the longer copy.
  std::vector<uint8_t>& piece = d.pieces[offset];
  if (length > piece.size()) {
    d.bytes += length - piece.size();
    held_bytes_ += length - piece.size();
    piece.assign(data, data + length);
  }
  if (Complete(d)) {
    Assemble(d, datagram);
    Erase(it);
    return true;
  }
  EnforceLimits(key);
  return false;
}

void FragmentReassembler::Clear() {
  datagrams_.clear();
  oldest_first_.clear();
  held_bytes_ = 0;
}

// Whole when the pieces, overlaps and all, cover 0 up to the end.
bool FragmentReassembler::Complete(const Datagram& d) {
  if (!d.end_known) return false;
  uint64_t covered = 0;
  for (const auto& [start, bytes] : d.pieces) {
    if (start > covered) return false;
    covered = std::max<uint64_t>(covered, start + bytes.size());
    if (covered >= d.end) return true;
  }
  return d.end == 0;
}

// Where pieces overlap, the one with the lower offset supplies the bytes.
void FragmentReassembler::Assemble(const Datagram& d,
                                   std::vector<uint8_t>* out) {
  out->clear();
  out->reserve(d.end);
  for (const auto& [start, bytes] : d.pieces) {
    if (out->size() >= d.end) break;
    size_t skip = out->size() - start;  // start never lies past the end
    if (skip >= bytes.size()) continue;
    size_t take = std::min<size_t>(bytes.size() - skip, d.end - out->size());
    out->insert(out->end(), bytes.begin() + skip, bytes.begin() + skip + take);
  }
}

void FragmentReassembler::Erase(Table::iterator it) {
  held_bytes_ -= it->second.bytes;
  oldest_first_.erase(it->second.age);
  datagrams_.erase(it);
}

// The datagram just added to stays: it is the one most likely to finish.
void FragmentReassembler::EnforceLimits(const std::string& keep) {
  while ((held_bytes_ > byte_limit_ || datagrams_.size() > max_datagrams_) &&
         datagrams_.size() > 1) {
    auto victim = oldest_first_.begin();
    if (*victim == keep) ++victim;
    Erase(datagrams_.find(*victim));
  }
}

}  // namespace host
