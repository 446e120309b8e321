// The routines dissectors register to be called when a capture is about
// to be dissected.
#include <vector>

#include "epan/packet.h"
#include "host/lib/epan.h"

namespace {

// Registered at start-up, on the start-up thread, and only called after.
std::vector<void (*)(void)>& InitRoutines() {
  static std::vector<void (*)(void)> routines;
  return routines;
}

}  // namespace

void register_init_routine(void (*func)(void)) {
  if (func != nullptr) InitRoutines().push_back(func);
}

namespace host {

void InitDissection() {
  for (void (*routine)(void) : InitRoutines()) routine();
}

}  // namespace host
