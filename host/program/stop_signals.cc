#include "host/program/stop_signals.h"

#include <poll.h>
#include <unistd.h>

namespace host {

namespace {

const int kSignals[] = {SIGINT, SIGTERM, SIGPIPE};

volatile sig_atomic_t g_stop_requested = 0;

void OnStopSignal(int) { g_stop_requested = 1; }

}  // namespace

StopSignals::StopSignals() {
  g_stop_requested = 0;
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a capture waiting for packets wakes up at once.
  action.sa_flags = 0;
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &action, &saved_[i]);
}

StopSignals::~StopSignals() {
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &saved_[i], nullptr);
}

bool StopSignals::Requested() const { return g_stop_requested != 0; }

bool StdoutClosed() {
  struct pollfd watch = {STDOUT_FILENO, 0, 0};
  // POLLERR on the writing end of a pipe without a reader.
  return poll(&watch, 1, 0) == 1 && (watch.revents & (POLLERR | POLLHUP)) != 0;
}

}  // namespace host
