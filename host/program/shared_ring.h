// A ring of bytes in memory shared by two processes, one writing and one
// reading: the parallel packet loop gives each worker one for its records
// and one for its results, and both sides use the bytes where they lie.
// Made before fork, so both hold the same mapping. The ring is mapped
// twice in a row, so any span of up to capacity() bytes is contiguous at
// At(offset).
//
// Offsets count bytes written since the start and never wrap. One thread
// per side. A reader that finds nothing new announces that it sleeps,
// looks once more, then sleeps; the writer, after publishing, wakes a
// reader that announced it: with a futex (WaitForBytes, WakeSleeper) or,
// for a reader that polls sockets, with a byte on its socket
// (WakeSocketReader). A writer that waits for room (Write) sleeps on a
// futex that Release wakes.
#ifndef HOST_PROGRAM_SHARED_RING_H_
#define HOST_PROGRAM_SHARED_RING_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace host {

class SharedRing {
 public:
  // A ring of capacity bytes (a power of two, a multiple of the page
  // size); NULL with *error set when it cannot be mapped.
  static std::unique_ptr<SharedRing> Create(size_t capacity,
                                            std::string* error);
  ~SharedRing();
  SharedRing(const SharedRing&) = delete;
  SharedRing& operator=(const SharedRing&) = delete;

  size_t capacity() const { return capacity_; }

  // Writer: the bytes free now.
  size_t room() const {
    return capacity_ - static_cast<size_t>(
                           control_->written.load(std::memory_order_relaxed) -
                           control_->released.load(std::memory_order_acquire));
  }
  // Writer: appends size <= room() bytes and publishes them.
  void Put(const char* data, size_t size);
  // Writer: appends size bytes, waiting for room while the ring is full.
  // A span that fits the ring is published whole; a larger one in pieces
  // of at least a quarter of the ring, which the reader must take out as
  // they come. A reader polling wake_socket is woken every 64 KiB.
  void Write(const char* data, size_t size, int wake_socket);
  // Writer: a reader asleep on the futex is woken.
  void WakeSleeper();
  // Writer: a reader asleep in poll gets a byte on wake_socket; done
  // before the writer sleeps on something else, so the reader sees all.
  void WakeSocketReader(int wake_socket);

  // Reader: the offset up to which bytes are written (acquire).
  uint64_t written() const {
    return control_->written.load(std::memory_order_acquire);
  }
  // Reader: the bytes at offset, contiguous for capacity() bytes.
  const char* At(uint64_t offset) const {
    return data_ + (offset & (capacity_ - 1));
  }
  // Reader: the bytes before offset may be written over; a writer that
  // waits for room is woken.
  void Release(uint64_t offset);
  uint64_t released() const {
    return control_->released.load(std::memory_order_relaxed);
  }
  // Reader: sleeps on the futex until more than offset bytes are written.
  void WaitForBytes(uint64_t offset);
  // Reader polling a socket: announce the sleep, then look once more at
  // written() and writer_waiting(); after waking, Unannounce.
  void AnnounceSleep() {
    control_->reader_sleeping.store(1, std::memory_order_seq_cst);
  }
  void Unannounce() {
    control_->reader_sleeping.store(0, std::memory_order_relaxed);
  }
  // Reader: the writer waits for more room than the ring has now.
  bool writer_waiting() const {
    if (control_->writer_waiting.load(std::memory_order_seq_cst) == 0) {
      return false;
    }
    return room() < control_->wanted.load(std::memory_order_relaxed);
  }

 private:
  // Each side's words on their own cache lines.
  struct Control {
    alignas(64) std::atomic<uint64_t> written{0};
    std::atomic<uint32_t> publications{0};  // the reader's futex word
    std::atomic<uint32_t> writer_waiting{0};
    std::atomic<uint64_t> wanted{0};  // the room the writer waits for
    uint32_t unsignalled = 0;  // writer's own: bytes since its last wake-up
    alignas(64) std::atomic<uint64_t> released{0};
    std::atomic<uint32_t> releases{0};  // the writer's futex word
    alignas(64) std::atomic<uint32_t> reader_sleeping{0};
  };

  SharedRing(Control* control, char* data, size_t capacity)
      : control_(control), data_(data), capacity_(capacity) {}
  // Waits until at least want bytes are free; the free bytes.
  size_t WaitForRoom(size_t want, int wake_socket);
  // Whether the reader announced a sleep; the announcement is taken.
  bool TakeSleeper();

  Control* const control_;
  char* const data_;
  const size_t capacity_;
};

}  // namespace host

#endif  // HOST_PROGRAM_SHARED_RING_H_
