// A bump allocator for the objects of one packet: buffers, items and
// their texts are freed together when the packet is done.
#ifndef HOST_LIB_ARENA_H_
#define HOST_LIB_ARENA_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace host {

class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // Aligned for any scalar type. The common case, room in the current
  // block, is inline: every tree item takes one.
  void* Allocate(size_t bytes) {
    void* memory = TryAllocate(bytes);
    return memory != nullptr ? memory : AllocateFallback(bytes == 0 ? 1 : bytes);
  }
  // Allocate from the current block alone: NULL when it lacks the room,
  // so that a caller's usual path makes no call at all.
  void* TryAllocate(size_t bytes) {
    if (bytes == 0) bytes = 1;  // distinct, dereferenceable pointers
    const size_t pad = Padding(ptr_);
    if (ptr_ == nullptr || bytes + pad > remaining_) return nullptr;
    char* result = ptr_ + pad;
    ptr_ += pad + bytes;
    remaining_ -= pad + bytes;
    return result;
  }
  // Copies length bytes and a terminating NUL.
  char* CopyString(const char* s, size_t length) {
    char* copy;
    // Text needs no alignment, so it packs tightly when the block has room.
    if (ptr_ != nullptr && length < remaining_) {
      copy = ptr_;
      ptr_ += length + 1;
      remaining_ -= length + 1;
    } else {
      copy = AllocateFallback(length + 1);
    }
    if (length > 0) std::memcpy(copy, s, length);
    copy[length] = '\0';
    return copy;
  }

  // Only trivially destructible objects: the arena runs no destructors.
  template <typename T, typename... Args>
  T* New(Args&&... args) {
    static_assert(std::is_trivially_destructible<T>::value,
                  "arena objects are never destroyed");
    return new (Allocate(sizeof(T))) T(static_cast<Args&&>(args)...);
  }

  // Forgets every object. The standard blocks stay, up to kKeptBytes, and
  // serve the next user in the same order: the program reuses one arena
  // for all the packets of a capture, so a packet as large as an earlier
  // one asks the allocator for nothing. Blocks of single large requests go.
  void Reset();
  // Bytes of the blocks held, in use or kept.
  size_t MemoryUsage() const { return usage_; }

  static constexpr size_t kKeptBytes = 32u << 20;

 private:
  struct Block {
    std::unique_ptr<char[]> data;
    size_t size;
  };

  static constexpr size_t kAlign = alignof(std::max_align_t);
  // Bytes needed to bring p up to kAlign.
  static size_t Padding(const char* p) {
    return (kAlign - (reinterpret_cast<uintptr_t>(p) & (kAlign - 1))) &
           (kAlign - 1);
  }

  char* AllocateFallback(size_t bytes);
  void StartBlock(size_t index);

  char* ptr_ = nullptr;
  size_t remaining_ = 0;
  size_t usage_ = 0;
  std::vector<Block> blocks_;  // the standard blocks, in the order of use
  size_t current_ = 0;         // the block ptr_ points into
  std::vector<std::unique_ptr<char[]>> large_;  // one request each
};

}  // namespace host

#endif  // HOST_LIB_ARENA_H_
