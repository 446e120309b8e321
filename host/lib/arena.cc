#include "host/lib/arena.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace host {

namespace {

constexpr size_t kBlockSize = 8192;
// Later blocks grow with the arena, up to this: a packet of many items
// asks the allocator for a few large blocks rather than many small ones.
constexpr size_t kMaxBlockSize = 256 * 1024;
constexpr size_t kAlign = alignof(std::max_align_t);

// Bytes needed to bring p up to kAlign.
size_t Padding(const char* p) {
  return (kAlign - (reinterpret_cast<uintptr_t>(p) & (kAlign - 1))) &
         (kAlign - 1);
}

}  // namespace

void* Arena::Allocate(size_t bytes) {
  if (bytes == 0) bytes = 1;  // distinct, dereferenceable pointers
  size_t pad = Padding(ptr_);
  if (ptr_ != nullptr && bytes + pad <= remaining_) {
    char* result = ptr_ + pad;
    ptr_ += pad + bytes;
    remaining_ -= pad + bytes;
    return result;
  }
  return AllocateFallback(bytes);
}

char* Arena::CopyString(const char* s, size_t length) {
  char* copy;
  // Text needs no alignment, so it packs tightly when the block has room.
  if (ptr_ != nullptr && length < remaining_) {
    copy = ptr_;
    ptr_ += length + 1;
    remaining_ -= length + 1;
  } else {
    copy = static_cast<char*>(AllocateFallback(length + 1));
  }
  if (length > 0) memcpy(copy, s, length);
  copy[length] = '\0';
  return copy;
}

// Block 0 is always a standard block of kBlockSize, so Reset can keep it
// as the current block; each later one is as big as the arena so far. Big
// requests get a block of their own and leave the current block in place.
char* Arena::AllocateFallback(size_t bytes) {
  if (blocks_.empty() || bytes <= kBlockSize / 4) {
    const size_t size = std::min(std::max(usage_, kBlockSize), kMaxBlockSize);
    blocks_.emplace_back(new char[size]);
    usage_ += size;
    ptr_ = blocks_.back().get();
    remaining_ = size;
    if (bytes <= remaining_) {
      char* result = ptr_;
      ptr_ += bytes;
      remaining_ -= bytes;
      return result;
    }
  }
  blocks_.emplace_back(new char[bytes]);
  usage_ += bytes;
  return blocks_.back().get();
}

void Arena::Reset() {
  if (blocks_.empty()) return;
  blocks_.resize(1);
  ptr_ = blocks_[0].get();
  remaining_ = kBlockSize;
  usage_ = kBlockSize;
}

}  // namespace host
