// A bump allocator for the objects of one packet: buffers, items and
// their texts are freed together when the packet is done.
#ifndef HOST_LIB_ARENA_H_
#define HOST_LIB_ARENA_H_

#include <cstddef>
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

  // Aligned for any scalar type.
  void* Allocate(size_t bytes);
  // Copies length bytes and a terminating NUL.
  char* CopyString(const char* s, size_t length);

  // Only trivially destructible objects: the arena runs no destructors.
  template <typename T, typename... Args>
  T* New(Args&&... args) {
    static_assert(std::is_trivially_destructible<T>::value,
                  "arena objects are never destroyed");
    return new (Allocate(sizeof(T))) T(static_cast<Args&&>(args)...);
  }

  // Frees every block but the first, which the next user starts in: the
  // program reuses one arena for all the packets of a capture.
  void Reset();
  size_t MemoryUsage() const { return usage_; }

 private:
  char* AllocateFallback(size_t bytes);

  char* ptr_ = nullptr;
  size_t remaining_ = 0;
  size_t usage_ = 0;
  std::vector<std::unique_ptr<char[]>> blocks_;
};

}  // namespace host

#endif  // HOST_LIB_ARENA_H_
