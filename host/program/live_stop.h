// When a live capture ends: on SIGINT, SIGTERM or SIGPIPE, or at the end
// of -a duration. What the kernel holds by then was captured before the
// stop, so it is still read (for at most half a second), and no more. Made and used by the thread that reads the capture.
#ifndef HOST_PROGRAM_LIVE_STOP_H_
#define HOST_PROGRAM_LIVE_STOP_H_

#include <chrono>

#include "host/capture/live_capture.h"
#include "host/program/stop_signals.h"

namespace host {

class LiveStop {
 public:
  // duration_seconds 0: no time limit. The stop signals are caught for as
  // long as the object lives.
  LiveStop(LiveCapture* capture, double duration_seconds);

  // Asked before each read: false once the capture is to end.
  bool KeepReading();
  // Whether the stop has come and only what is pending is being read; a
  // read that finds nothing then ends the capture.
  bool draining() const { return draining_; }

 private:
  using Clock = std::chrono::steady_clock;

  StopSignals signals_;
  LiveCapture* const capture_;
  const bool timed_;
  const Clock::time_point deadline_;
  bool draining_ = false;
  Clock::time_point drain_end_;
};

}  // namespace host

#endif  // HOST_PROGRAM_LIVE_STOP_H_
