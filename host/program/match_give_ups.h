// The packets on which a display filter's regular expression engine gave
// up (a backtracking limit): such a packet does not match, and the user
// is told once, then how many there were. The one-process loop and the
// parallel reader each have one and report frames in capture order, so
// both write the same lines. Not thread-safe.
#ifndef HOST_PROGRAM_MATCH_GIVE_UPS_H_
#define HOST_PROGRAM_MATCH_GIVE_UPS_H_

#include <cstdint>
#include <string>

namespace host {

class MatchGiveUps {
 public:
  // Frame number gave up for reason; the first one is told at once:
  // "analyser: -Y: matches gave up on frame N: REASON; such packets do
  // not match".
  void Note(uint32_t frame, const std::string& reason);
  // After the last frame, when any gave up: "analyser: -Y: matches gave
  // up on N packets".
  void End();

 private:
  uint64_t count_ = 0;
};

}  // namespace host

#endif  // HOST_PROGRAM_MATCH_GIVE_UPS_H_
