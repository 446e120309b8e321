#include "host/lib/arena.h"

#include <algorithm>

namespace host {

namespace {

constexpr size_t kBlockSize = 8192;
// Later blocks grow with the arena, up to this: a packet of many items
// asks the allocator for a few large blocks rather than many small ones.
constexpr size_t kMaxBlockSize = 256 * 1024;

}  // namespace

void Arena::StartBlock(size_t index) {
  current_ = index;
  ptr_ = blocks_[index].data.get();
  remaining_ = blocks_[index].size;
}

// Small requests are served from the standard blocks: the next kept one if
// there is one, else a new one as big as the arena so far (up to
// kMaxBlockSize). A big request gets a block of its own and leaves the
// current block in place.
char* Arena::AllocateFallback(size_t bytes) {
  if (blocks_.empty() || bytes <= kBlockSize / 4) {
    if (!blocks_.empty() && current_ + 1 < blocks_.size() &&
        bytes <= blocks_[current_ + 1].size) {
      StartBlock(current_ + 1);
    } else {
      const size_t size = std::min(std::max(usage_, kBlockSize), kMaxBlockSize);
      blocks_.push_back(Block{std::unique_ptr<char[]>(new char[size]), size});
      usage_ += size;
      StartBlock(blocks_.size() - 1);
    }
    if (bytes <= remaining_) {
      char* result = ptr_;
      ptr_ += bytes;
      remaining_ -= bytes;
      return result;
    }
  }
  large_.emplace_back(new char[bytes]);
  usage_ += bytes;
  return large_.back().get();
}

void Arena::Reset() {
  // The usual packet: one block, nothing large.
  if (blocks_.size() == 1 && large_.empty()) {
    StartBlock(0);
    return;
  }
  large_.clear();
  size_t kept = 0;
  size_t bytes = 0;
  while (kept < blocks_.size() && (kept == 0 || bytes + blocks_[kept].size <= kKeptBytes)) {
    bytes += blocks_[kept].size;
    ++kept;
  }
  blocks_.resize(kept);
  usage_ = bytes;
  if (blocks_.empty()) {
    ptr_ = nullptr;
    remaining_ = 0;
    current_ = 0;
    return;
  }
  StartBlock(0);
}

}  // namespace host
