#include "host/program/time_text.h"

#include <charconv>
#include <cstdint>

#include "host/lib/text_append.h"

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
  if (negative) out->push_back('-');
  AppendDecimal(static_cast<uint64_t>(whole), out);
  out->push_back('.');
  const unsigned fraction = static_cast<unsigned>(micros % 1000000);
  for (unsigned digit = 100000; digit > 0; digit /= 10) {
    out->push_back(static_cast<char>('0' + fraction / digit % 10));
  }
}

}  // namespace host
