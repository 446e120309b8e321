#include "host/program/time_text.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>

namespace host {

namespace {

constexpr __int128 kNanosPerSecond = 1000000000;
// Below this many seconds a double holds a time to well under a
// microsecond.
constexpr __int128 kDoubleSeconds = __int128{1} << 31;

}  // namespace

void AppendRelativeTime(const Packet& packet, const CaptureStart& start,
                        std::string* out) {
  if (!packet.ts_in_range() || !start.ts_in_range) {
    out->append("[bad time]");
    return;
  }
  const __int128 sec = __int128{packet.ts_sec()} - start.sec;
  const int32_t nsec = packet.ts_nsec() - start.nsec;
  char text[48];
  if (sec > -kDoubleSeconds && sec < kDoubleSeconds) {
    double relative = static_cast<double>(static_cast<int64_t>(sec)) +
                      nsec / 1e9;
    std::snprintf(text, sizeof text, "%.6f", relative);
    out->append(text);
    return;
  }
  const __int128 time = sec * kNanosPerSecond + nsec;
  const bool negative = time < 0;
  const __int128 micros = ((negative ? -time : time) + 500) / 1000;
  const __int128 whole = micros / 1000000;
  if (whole > INT64_MAX) {
    out->append("[bad time]");
    return;
  }
  std::snprintf(text, sizeof text, "%s%" PRIu64 ".%06u", negative ? "-" : "",
                static_cast<uint64_t>(whole),
                static_cast<unsigned>(micros % 1000000));
  out->append(text);
}

}  // namespace host
