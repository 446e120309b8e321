// The Time column's text for times near and far from the first packet.
#include "host/program/time_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

namespace {

std::string RelativeTime(int64_t sec, int32_t nsec, host::CaptureStart start,
                         bool in_range = true) {
  const uint8_t frame[1] = {0};
  host::Packet packet(2, sec, nsec, frame, 1, 1, false);
  if (!in_range) packet.set_ts_out_of_range();
  std::string text;
  host::AppendRelativeTime(packet, start, &text);
  return text;
}

std::string AsDoublePrintsIt(int64_t sec, int32_t nsec,
                             const host::CaptureStart& start) {
  char text[48];
  std::snprintf(text, sizeof text, "%.6f",
                static_cast<double>(sec - start.sec) +
                    (nsec - start.nsec) / 1e9);
  return text;
}

// What the column always showed: a double's "%.6f", to the byte, also
// where the microseconds are a tie that the double rounds either way,
// on both sides of 2^20 s (where the digits stop being worked out in
// integers) and around the first packet (-0.000000).
TEST(TimeText, NearTimesAsADoublePrintsThem) {
  const host::CaptureStart start{1700000000, 123456789};
  const int64_t kTwo20 = int64_t{1} << 20;
  struct Span {
    int64_t from, to;  // seconds from the start, both included
  } const kSpans[] = {
      {-100000, 100000}, {-kTwo20 - 2, -kTwo20 + 2}, {kTwo20 - 2, kTwo20 + 2},
      {-1, 1}, {0, 0},
  };
  std::mt19937_64 random(7);
  for (const Span& span : kSpans) {
    const uint64_t width = static_cast<uint64_t>(span.to - span.from + 1);
    for (int i = 0; i < 20000; ++i) {
      int64_t sec =
          start.sec + span.from + static_cast<int64_t>(random() % width);
      int32_t nsec = static_cast<int32_t>(random() % 1000000000);
      if (i % 4 == 0) nsec = nsec / 1000 * 1000 + 500;  // ties
      if (i % 4 == 1) nsec = nsec / 1000 * 1000 + 499 + i % 3;  // next to one
      if (i % 8 == 2) nsec = start.nsec + static_cast<int32_t>(i % 2001) - 1000;
      ASSERT_EQ(RelativeTime(sec, nsec, start), AsDoublePrintsIt(sec, nsec, start))
          << sec << " " << nsec;
    }
  }
  EXPECT_EQ("-0.000000", RelativeTime(start.sec, start.nsec - 1, start));
  EXPECT_EQ("0.000000", RelativeTime(start.sec, start.nsec, start));
}

TEST(TimeText, FarTimesAreExactOrBad) {
  const int64_t kTwo31 = int64_t{1} << 31;
  struct Case {
    int64_t sec;
    int32_t nsec;
    host::CaptureStart start;
    const char* text;
  };
  const Case cases[] = {
      {kTwo31 - 1, 999999999, {0, 0, true}, "2147483648.000000"},
      {kTwo31 - 1, 999998999, {0, 0, true}, "2147483647.999999"},
      {kTwo31, 499, {0, 0, true}, "2147483648.000000"},
      {kTwo31, 500, {0, 0, true}, "2147483648.000001"},
      {-kTwo31, 0, {0, 1, true}, "-2147483648.000000"},
      {INT64_MAX, 999999400, {0, 0, true}, "9223372036854775807.999999"},
      {INT64_MAX, 999999500, {0, 0, true}, "[bad time]"},  // rounds past
      {INT64_MAX, 0, {-1, 0, true}, "[bad time]"},
      {INT64_MAX, 0, {INT64_MIN, 0, true}, "[bad time]"},
      {INT64_MIN, 0, {0, 0, true}, "[bad time]"},
      {INT64_MIN, 0, {INT64_MIN, 0, true}, "0.000000"},
      {5, 0, {0, 0, false}, "[bad time]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RelativeTime(c.sec, c.nsec, c.start), c.text)
        << c.sec << " " << c.nsec << " from " << c.start.sec;
  }
  EXPECT_EQ(RelativeTime(0, 0, {0, 0, true}, false), "[bad time]");
}

}  // namespace
