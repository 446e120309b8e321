#include "host/program/match_give_ups.h"

#include "host/lib/diagnostics.h"

namespace host {

void MatchGiveUps::Note(uint32_t frame, const std::string& reason) {
  if (count_++ == 0) {
    PrintError("-Y: matches gave up on frame " + std::to_string(frame) + ": " +
               reason + "; such packets do not match");
  }
}

void MatchGiveUps::End() {
  if (count_ == 0) return;
  PrintError("-Y: matches gave up on " + std::to_string(count_) +
             (count_ == 1 ? " packet" : " packets"));
}

}  // namespace host
