// A ring of bytes in memory shared by two processes, one writing and one
// reading: a worker of the parallel packet loop writes its results there
// and the reading process prints them from where they lie. Made before
// fork, so both hold the same mapping. The ring is mapped twice in a row,
// so any span of up to capacity() bytes is contiguous at At(offset).
//
// Offsets count bytes written since the start and never wrap. One thread
// per side: the writer calls Write, the reader the rest. The writer tells
// a sleeping reader of new bytes with one byte on its socket (the reader
// polls that socket anyway, for records and for the writer's end); the
// reader wakes a writer that waits for room with a futex.
#ifndef HOST_PROGRAM_RESULT_RING_H_
#define HOST_PROGRAM_RESULT_RING_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace host {

class ResultRing {
 public:
  // A ring of capacity bytes (a power of two, a multiple of the page
  // size); NULL with *error set when it cannot be mapped.
  static std::unique_ptr<ResultRing> Create(size_t capacity,
                                            std::string* error);
  ~ResultRing();
  ResultRing(const ResultRing&) = delete;
  ResultRing& operator=(const ResultRing&) = delete;

  size_t capacity() const { return capacity_; }

  // Writer: appends size bytes, waiting for room while the ring is full.
  // A span that fits the ring is published whole; a larger one in pieces
  // of at least a quarter of the ring, which the reader must take out as
  // they come. wake_socket gets a byte when a sleeping reader should look.
  void Write(const char* data, size_t size, int wake_socket);
  // Writer: about to sleep on something else; a reader waiting for news
  // is woken, so it sees what was written since its last wake-up.
  void WakeReader(int wake_socket);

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
  // Reader: before sleeping, announce it, then look once more at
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
    const uint64_t used = written() - released();
    return capacity_ - used <
           control_->wanted.load(std::memory_order_relaxed);
  }

 private:
  // Each side's words on their own cache lines.
  struct Control {
    alignas(64) std::atomic<uint64_t> written{0};
    std::atomic<uint32_t> writer_waiting{0};
    std::atomic<uint64_t> wanted{0};  // the room the writer waits for
    uint32_t unsignalled = 0;  // writer's own: bytes since its last wake-up
    alignas(64) std::atomic<uint64_t> released{0};
    std::atomic<uint32_t> releases{0};  // the futex word
    alignas(64) std::atomic<uint32_t> reader_sleeping{0};
  };

  ResultRing(Control* control, char* data, size_t capacity)
      : control_(control), data_(data), capacity_(capacity) {}
  // Waits until at least want bytes are free; the free bytes.
  size_t WaitForRoom(size_t want, int wake_socket);
  void Published(size_t size, int wake_socket);

  Control* const control_;
  char* const data_;
  const size_t capacity_;
};

}  // namespace host

#endif  // HOST_PROGRAM_RESULT_RING_H_
