/*
 * Numbers texts on their second sighting: the first leaves just a hash in a fixed table of slots,
 * where a different hash replaces it.
 */
#include "host/program/report_strings.h"

#include <functional>

namespace host {

namespace {

constexpr size_t kSeenSlots = size_t{1} << 18;

}  // namespace

ReportStrings::ReportStrings() : seen_(kSeenSlots, 0) {}

int64_t ReportStrings::Find(std::string_view text) {
  if (text.size() > kMaxLength) return -1;
  auto found = numbers_.find(text);
  if (found != numbers_.end()) return found->second;
  if (numbers_.size() >= kMaxEntries) return -1;
  // Zero marks an empty slot, so no hash may be zero.
  const uint64_t hash = std::hash<std::string_view>()(text) | 1;
  uint64_t& slot = seen_[hash & (kSeenSlots - 1)];
  if (slot != hash) {
    slot = hash;
    return -1;
  }
  slot = 0;
  texts_.emplace_back(text);
  // The map's key must view the deque's copy, which stays put as the deque grows; the caller's
  // text may not last.
  const std::string_view key = texts_.back();
  const int64_t number = static_cast<int64_t>(numbers_.size());
  numbers_.emplace(key, number);
  added_.push_back(key);
  return number;
}

}  // namespace host
