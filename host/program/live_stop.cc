/*
 * Decides before each read whether a live capture goes on: a stop signal or the passed deadline
 * starts a drain of limited time.
 */
#include "host/program/live_stop.h"

namespace host {

namespace {

constexpr std::chrono::milliseconds kDrainTime(500);

}  // namespace

LiveStop::LiveStop(LiveCapture* capture, double duration_seconds)
    : capture_(capture),
      timed_(duration_seconds > 0),
      deadline_(Clock::now() +
                std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double>(duration_seconds))) {}

bool LiveStop::KeepReading() {
  const Clock::time_point now = Clock::now();
  // Tested first, so a second signal cannot extend the drain.
  if (draining_) return now < drain_end_;
  if (signals_.Requested() || (timed_ && now >= deadline_)) {
    draining_ = true;
    drain_end_ = now + kDrainTime;
    capture_->Drain();
  }
  return true;
}

}  // namespace host
