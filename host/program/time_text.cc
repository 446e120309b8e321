#include "host/program/time_text.h"

#include <charconv>
#include <cstdint>
#include <string>

#include "host/lib/text_append.h"

namespace host {

namespace {

constexpr __int128 kNanosPerSecond = 1000000000;
// Below this many seconds a double holds a time to well under a
// microsecond.
constexpr __int128 kDoubleSeconds = __int128{1} << 31;
// Below this many, a double of the time lies within 0.12 ns of it.
constexpr int64_t kNearSeconds = int64_t{1} << 20;

// "-12.345678" from the sign, the whole seconds and the microseconds.
void AppendSeconds(bool negative, uint64_t whole, unsigned micros,
                   std::string* out) {
  char text[32];
  char* at = text;
  if (negative) *at++ = '-';
  at = std::to_chars(at, text + 24, whole).ptr;
  // The fraction's three pairs of digits do not wait on each other.
  *at = '.';
  const unsigned pairs[3] = {micros / 10000, micros / 100 % 100, micros % 100};
  for (int i = 0; i < 3; ++i) {
    std::char_traits<char>::copy(at + 1 + 2 * i,
                                 kDigitPairs.text + 2 * pairs[i], 2);
  }
  at += 7;
  out->append(text, static_cast<size_t>(at - text));
}

}  // namespace

void AppendRelativeTime(const Packet& packet, const CaptureStart& start,
                        std::string* out) {
  if (!packet.ts_in_range() || !start.ts_in_range) {
    out->append("[bad time]");
    return;
  }
  const __int128 sec = __int128{packet.ts_sec()} - start.sec;
  const int32_t nsec = packet.ts_nsec() - start.nsec;
  if (sec > -kNearSeconds && sec < kNearSeconds) {
    const int64_t nanos = static_cast<int64_t>(sec) * 1000000000 + nsec;
    const uint64_t magnitude =
        static_cast<uint64_t>(nanos < 0 ? -nanos : nanos);
    // Unless it is a tie, the time is 1 ns or more from a half
    // microsecond, which its double does not cross: "%.6f" of the double
    // shows these digits, worked out without a double's formatting.
    if (magnitude % 1000 != 500) {
      const uint64_t micros = (magnitude + 500) / 1000;
      AppendSeconds(nanos < 0, micros / 1000000,
                    static_cast<unsigned>(micros % 1000000), out);
      return;
    }
  }
  if (sec > -kDoubleSeconds && sec < kDoubleSeconds) {
    double relative = static_cast<double>(static_cast<int64_t>(sec)) +
                      nsec / 1e9;
    // As printf's "%.6f", correctly rounded too, without its cost on
    // every line.
    char text[48];
    char* end = std::to_chars(text, text + sizeof text, relative,
                              std::chars_format::fixed, 6)
                    .ptr;
    out->append(text, static_cast<size_t>(end - text));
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
  AppendSeconds(negative, static_cast<uint64_t>(whole),
                static_cast<unsigned>(micros % 1000000), out);
}

}  // namespace host
