/*
 * Draws a packet count over itself on one line of standard error. Due limits how often a caller
 * draws, and Draw records the width that Clear later blanks out.
 */
#include "host/program/progress.h"

#include <cinttypes>
#include <cstdio>

namespace host {

namespace {

constexpr std::chrono::milliseconds kInterval(250);

}  // namespace

Progress::Progress(bool enabled)
    : enabled_(enabled),
      next_draw_(std::chrono::steady_clock::now() + kInterval) {}

bool Progress::Due() {
  if (!enabled_) return false;
  auto now = std::chrono::steady_clock::now();
  if (now < next_draw_) return false;
  // Counted from now, so a long pause is followed by one draw, not a burst.
  next_draw_ = now + kInterval;
  return true;
}

void Progress::Draw(uint64_t packets, uint64_t position, uint64_t size) {
  int width;
  if (size == 0) {
    // A pipe or a live capture: how much is still to come is not known.
    width = std::fprintf(stderr, "\r%" PRIu64 " packets", packets);
  } else {
    unsigned percent = static_cast<unsigned>(position * 100 / size);
    width = std::fprintf(stderr, "\r%" PRIu64 " packets (%u%%)", packets,
                         percent > 100 ? 100 : percent);
  }
  // The widest line counts: a shorter one drawn over it leaves its tail on the screen.
  if (width > drawn_width_) drawn_width_ = width;
  std::fflush(stderr);
}

void Progress::Clear() {
  if (drawn_width_ == 0) return;
  std::fprintf(stderr, "\r%*s\r", drawn_width_, "");
  std::fflush(stderr);
  drawn_width_ = 0;
}

}  // namespace host
