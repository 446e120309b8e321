// A progress line on standard error for long captures, "\r12345
// packets (40%)" ("\r12345 packets" live), redrawn a few times a second.
#ifndef HOST_PROGRAM_PROGRESS_H_
#define HOST_PROGRAM_PROGRESS_H_

#include <chrono>
#include <cstdint>

namespace host {

class Progress {
 public:
  // A disabled meter draws nothing.
  explicit Progress(bool enabled);
  // Whether it is time to draw again; cheap, so that callers learn
  // their position (a system call) only when it is wanted.
  bool Due();
  // Progress at the read position of a file of size bytes; a size of 0
  // (a pipe, a live capture) shows the count alone.
  void Draw(uint64_t packets, uint64_t position, uint64_t size);
  // Wipes the line, so that what follows starts on a clean line.
  void Clear();

 private:
  bool enabled_;
  int drawn_width_ = 0;
  std::chrono::steady_clock::time_point next_draw_;
};

}  // namespace host

#endif  // HOST_PROGRAM_PROGRESS_H_
