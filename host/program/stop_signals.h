// How a live capture is told to stop from outside: SIGINT, SIGTERM, and
// SIGPIPE (the reader of standard output went away). While a
// StopSignals lives, these signals set a flag for the packet loop
// instead of ending the process, so that the output can be completed.
// One object at a time, made and polled by the main thread.
#ifndef HOST_PROGRAM_STOP_SIGNALS_H_
#define HOST_PROGRAM_STOP_SIGNALS_H_

#include <signal.h>

namespace host {

class StopSignals {
 public:
  StopSignals();
  // Puts the earlier handlers back.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Whether one of the signals has come.
  bool Requested() const;

 private:
  struct sigaction saved_[3];
};

// True when standard output is a pipe or socket whose reader has gone,
// which only a write would tell otherwise.
bool StdoutClosed();

}  // namespace host

#endif  // HOST_PROGRAM_STOP_SIGNALS_H_
