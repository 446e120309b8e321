/*
 * A byte ring in shared memory with one writer and one reader, each sleeping on a futex word the
 * other side bumps. Write waits for room, Put copies and publishes, and Release hands room back. A
 * side about to sleep first raises its flag, then checks the offsets again, so the other side's
 * progress is not missed. A reader that sleeps on a socket is sent a byte instead.
 */
#include "host/program/shared_ring.h"

#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace host {

namespace {

// A sleeping reader is woken after this many bytes, or sooner when the
// writer is about to wait: fewer wake-ups than one per result.
constexpr uint32_t kWakeBytes = 64 << 10;

// Reads errno, so call it before close or munmap can change it.
std::string Failure(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

std::unique_ptr<SharedRing> SharedRing::Create(size_t capacity,
                                               std::string* error) {
  const int fd = memfd_create("analyser-results", MFD_CLOEXEC);
  if (fd < 0) {
    *error = Failure("memfd_create");
    return nullptr;
  }
  if (ftruncate(fd, static_cast<off_t>(capacity)) != 0) {
    *error = Failure("ftruncate");
    close(fd);
    return nullptr;
  }
  // Room for two copies, then the file mapped into both halves.
  void* area = mmap(nullptr, 2 * capacity, PROT_NONE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (area == MAP_FAILED) {
    *error = Failure("mmap");
    close(fd);
    return nullptr;
  }
  char* data = static_cast<char*>(area);
  // Both halves show the same memory: with a capacity of 4096, 100 bytes put at offset 4090 run 94
  // bytes into the second half, which are the ring's first 94.
  for (char* half : {data, data + capacity}) {
    if (mmap(half, capacity, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED,
             fd, 0) == MAP_FAILED) {
      *error = Failure("mmap");
      munmap(area, 2 * capacity);
      close(fd);
      return nullptr;
    }
  }
  // The mappings keep the memory alive without the descriptor.
  close(fd);
  void* control = mmap(nullptr, sizeof(Control), PROT_READ | PROT_WRITE,
                       MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (control == MAP_FAILED) {
    *error = Failure("mmap");
    munmap(area, 2 * capacity);
    return nullptr;
  }
  return std::unique_ptr<SharedRing>(
      new SharedRing(new (control) Control, data, capacity));
}

SharedRing::~SharedRing() {
  munmap(data_, 2 * capacity_);
  control_->~Control();
  munmap(control_, sizeof(Control));
}

// The caller has made sure of the room. The bytes are copied before written moves, so a reader
// that sees the new offset also sees them.
void SharedRing::Put(const char* data, size_t size) {
  const uint64_t at = control_->written.load(std::memory_order_relaxed);
  std::memcpy(data_ + (at & (capacity_ - 1)), data, size);
  control_->written.store(at + size, std::memory_order_seq_cst);
  control_->publications.fetch_add(1, std::memory_order_seq_cst);
}

void SharedRing::Write(const char* data, size_t size, int wake_socket) {
  // A span that fits waits for room for all of it and is published in one step; with a 1 MiB ring,
  // a 3 MiB span goes out whenever 256 KiB are free.
  const bool whole = size <= capacity_;
  while (size > 0) {
    const size_t room =
        WaitForRoom(whole ? size : std::min(size, capacity_ / 4), wake_socket);
    const size_t n = std::min(room, size);
    Put(data, n);
    // Capping each addition keeps the 32-bit sum from wrapping on huge spans.
    control_->unsignalled +=
        static_cast<uint32_t>(std::min<size_t>(n, kWakeBytes));
    if (control_->unsignalled >= kWakeBytes) WakeSocketReader(wake_socket);
    data += n;
    size -= n;
  }
}

size_t SharedRing::WaitForRoom(size_t want, int wake_socket) {
  size_t free = room();
  if (free >= want) return free;
  control_->wanted.store(want, std::memory_order_relaxed);
  control_->writer_waiting.store(1, std::memory_order_seq_cst);
  for (;;) {
    // The reader may have to take bytes out of the ring to make room.
    WakeSocketReader(wake_socket);
    // Read before room is checked: a Release in between changes the word, and FUTEX_WAIT then
    // returns at once.
    const uint32_t seen = control_->releases.load(std::memory_order_seq_cst);
    free = room();
    if (free >= want) break;
    syscall(SYS_futex, &control_->releases, FUTEX_WAIT, seen, nullptr,
            nullptr, 0);
  }
  control_->writer_waiting.store(0, std::memory_order_relaxed);
  return free;
}

// The plain load spares the exchange when nobody sleeps; the exchange lets one announcement bring
// one wake-up.
bool SharedRing::TakeSleeper() {
  return control_->reader_sleeping.load(std::memory_order_seq_cst) != 0 &&
         control_->reader_sleeping.exchange(0) != 0;
}

void SharedRing::WakeSleeper() {
  if (TakeSleeper()) {
    syscall(SYS_futex, &control_->publications, FUTEX_WAKE, 1, nullptr,
            nullptr, 0);
  }
}

void SharedRing::WakeSocketReader(int wake_socket) {
  control_->unsignalled = 0;
  if (!TakeSleeper()) return;
  const char byte = 0;
  // A full socket already holds a wake-up.
  while (send(wake_socket, &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL) < 0 &&
         errno == EINTR) {
  }
}

void SharedRing::WaitForBytes(uint64_t offset) {
  for (;;) {
    // Taken before the check of written, so a Put after it makes the wait return. Each round
    // announces again, as a waker takes the flag down.
    const uint32_t seen =
        control_->publications.load(std::memory_order_seq_cst);
    AnnounceSleep();
    if (written() > offset) break;
    syscall(SYS_futex, &control_->publications, FUTEX_WAIT, seen, nullptr,
            nullptr, 0);
  }
  Unannounce();
}

void SharedRing::Release(uint64_t offset) {
  control_->released.store(offset, std::memory_order_release);
  // Bumped even when nobody waits, since the writer may be just about to.
  control_->releases.fetch_add(1, std::memory_order_seq_cst);
  if (control_->writer_waiting.load(std::memory_order_seq_cst) != 0) {
    syscall(SYS_futex, &control_->releases, FUTEX_WAKE, 1, nullptr, nullptr,
            0);
  }
}

}  // namespace host
