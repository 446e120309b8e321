/*
 * Checks the range rules of packet buffers through ensure, pointer, integer, copy and subset
 * calls. The main fixture has fewer captured bytes than the frame had on the wire, so a bad read
 * can fail in two ways, and Check turns the exception into an Outcome that tests compare. The
 * remaining-length queries are different: they report a bad offset as -1 and do not throw.
 */
#include <climits>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "host/lib/exceptions.h"
#include "host/lib/packet.h"
#include "host/lib/tvbuff_impl.h"

namespace {

// kShort means the bytes were on the wire but not captured; kMalformed means the range goes past
// the wire length or makes no sense at all.
enum Outcome { kOk, kShort, kMalformed };

// What the range check made of a call.
template <typename F>
Outcome Check(F f) {
  // Catches BoundsError alone, so another kind of exception leaves Check and fails the test.
  try {
    f();
    return kOk;
  } catch (const host::BoundsError& e) {
    return e.short_frame() ? kShort : kMalformed;
  }
}

// A frame of 10 captured bytes (0..9) that had 20 on the wire.
class TvbTest : public ::testing::Test {
 protected:
  TvbTest()
      : bytes_{0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
        packet_(1, 0, 0, bytes_.data(), 10, 20, true) {}
  tvbuff_t* tvb() { return packet_.frame_tvb(); }

  // Declared before packet_, which is built from a pointer into this vector.
  std::vector<guint8> bytes_;
  host::Packet packet_;
};

// A negative offset counts back from the end of the captured bytes, and length -1 means up to that
// end.
struct RangeCase {
  gint offset;
  gint length;
  Outcome expected;
};

class TvbRangeTest : public TvbTest,
                     public ::testing::WithParamInterface<RangeCase> {};

// Both calls must reach the same verdict, so each range is listed once and tried on both.
TEST_P(TvbRangeTest, EnsureBytesAndGetPtrAgree) {
  const RangeCase& c = GetParam();
  EXPECT_EQ(c.expected,
            Check([&] { tvb_ensure_bytes_exist(tvb(), c.offset, c.length); }));
  EXPECT_EQ(c.expected,
            Check([&] { tvb_get_ptr(tvb(), c.offset, c.length); }));
}

// With 10 bytes captured and 20 on the wire, {9, 2} ends at 11 and is short, while {0, 21} is
// malformed. Negative offsets follow the same limits: -10 is the first byte, -11 to -20 are short,
// and -21 is malformed. A length below -1 is malformed at once.
INSTANTIATE_TEST_SUITE_P(
    Ranges, TvbRangeTest,
    ::testing::Values(
        RangeCase{0, 10, kOk}, RangeCase{0, 0, kOk}, RangeCase{10, 0, kOk},
        RangeCase{9, 1, kOk}, RangeCase{5, -1, kOk}, RangeCase{10, -1, kOk},
        RangeCase{-1, 1, kOk}, RangeCase{-10, 10, kOk},
        // Past the captured bytes, within the wire length.
        RangeCase{9, 2, kShort}, RangeCase{0, 20, kShort},
        RangeCase{11, 0, kShort}, RangeCase{20, 0, kShort},
        RangeCase{11, -1, kShort}, RangeCase{-11, 1, kShort},
        RangeCase{-20, 1, kShort},
        // Past the wire length.
        RangeCase{0, 21, kMalformed}, RangeCase{21, 0, kMalformed},
        RangeCase{-21, 1, kMalformed}, RangeCase{0, -2, kMalformed},
        RangeCase{0, INT_MIN, kMalformed},
        // Values near the limits of gint must not wrap around.
        RangeCase{INT_MAX, 1, kMalformed}, RangeCase{1, INT_MAX, kMalformed},
        RangeCase{5, INT_MAX, kMalformed}, RangeCase{INT_MAX, INT_MAX, kMalformed},
        RangeCase{INT_MIN, 1, kMalformed}, RangeCase{INT_MIN, -1, kMalformed}));

TEST_F(TvbTest, LengthsAndRemaining) {
  EXPECT_EQ(10u, tvb_length(tvb()));
  EXPECT_EQ(20u, tvb_reported_length(tvb()));
  EXPECT_EQ(10, tvb_length_remaining(tvb(), 0));
  EXPECT_EQ(0, tvb_length_remaining(tvb(), 10));
  EXPECT_EQ(-1, tvb_length_remaining(tvb(), 11));
  // Offset -1 is the last captured byte, so one byte remains.
  EXPECT_EQ(1, tvb_length_remaining(tvb(), -1));
  EXPECT_EQ(-1, tvb_length_remaining(tvb(), -11));
  EXPECT_EQ(-1, tvb_length_remaining(tvb(), INT_MIN));
  // Measured against the 20 bytes on the wire, so an offset past the captured data still has 5
  // left.
  EXPECT_EQ(5, tvb_reported_length_remaining(tvb(), 15));
  EXPECT_EQ(0, tvb_reported_length_remaining(tvb(), 20));
  EXPECT_EQ(-1, tvb_reported_length_remaining(tvb(), 21));
  EXPECT_EQ(-1, tvb_reported_length_remaining(tvb(), INT_MAX));
}

TEST_F(TvbTest, IntegerAccessors) {
  EXPECT_EQ(0x09, tvb_get_guint8(tvb(), 9));
  EXPECT_EQ(0x09, tvb_get_guint8(tvb(), -1));
  EXPECT_EQ(0x0102, tvb_get_ntohs(tvb(), 1));
  EXPECT_EQ(0x0201, tvb_get_letohs(tvb(), 1));
  EXPECT_EQ(0x06070809u, tvb_get_ntohl(tvb(), 6));
  EXPECT_EQ(0x09080706u, tvb_get_letohl(tvb(), 6));
  EXPECT_EQ(0x0203040506070809ull, tvb_get_ntoh64(tvb(), 2));
  EXPECT_EQ(kShort, Check([&] { tvb_get_guint8(tvb(), 10); }));
  // Needs bytes 7 to 10 and the last captured one is 9. At offset 17 the read would end at 21,
  // past the wire length, hence the other outcome.
  EXPECT_EQ(kShort, Check([&] { tvb_get_ntohl(tvb(), 7); }));
  EXPECT_EQ(kShort, Check([&] { tvb_get_ntoh64(tvb(), 3); }));
  EXPECT_EQ(kMalformed, Check([&] { tvb_get_ntohl(tvb(), 17); }));
  EXPECT_EQ(kMalformed, Check([&] { tvb_get_letohs(tvb(), INT_MAX); }));
}

TEST_F(TvbTest, MemcpyChecksItsWholeRange) {
  guint8 out[4] = {0xff, 0xff, 0xff, 0xff};
  EXPECT_EQ(out, tvb_memcpy(tvb(), out, 6, 4));
  EXPECT_EQ(9, out[3]);
  EXPECT_EQ(kShort, Check([&] { tvb_memcpy(tvb(), out, 8, 4); }));
  // Cut down to a 32-bit gint, both of these sizes would turn into -1, which means "to the end" in
  // other calls. The size has to be checked at full width.
  EXPECT_EQ(kMalformed, Check([&] { tvb_memcpy(tvb(), out, 0, SIZE_MAX); }));
  EXPECT_EQ(kMalformed,
            Check([&] { tvb_memcpy(tvb(), out, 4, size_t{UINT32_MAX}); }));
}

TEST_F(TvbTest, SubsetKeepsItsPlaceInTheSource) {
  // Reported length -1 takes what is left on the wire, 20 - 4 = 16, though only 3 bytes count as
  // captured.
  tvbuff_t* sub = tvb_new_subset(tvb(), 4, 3, -1);
  EXPECT_EQ(3u, tvb_length(sub));
  EXPECT_EQ(16u, tvb_reported_length(sub));
  EXPECT_EQ(0, sub->source);
  EXPECT_EQ(4, sub->source_offset);
  EXPECT_EQ(4, tvb_get_guint8(sub, 0));
  // Past its captured bytes but within what it had on the wire.
  EXPECT_EQ(kShort, Check([&] { tvb_get_guint8(sub, 3); }));

  // Offsets add up to a place in the source, 4 + 1 = 5, not one in the parent view; both lengths
  // shrink by 1.
  tvbuff_t* nested = tvb_new_subset_remaining(sub, 1);
  EXPECT_EQ(5, nested->source_offset);
  EXPECT_EQ(2u, tvb_length(nested));
  EXPECT_EQ(15u, tvb_reported_length(nested));
  EXPECT_EQ(5, tvb_get_guint8(nested, 0));

  // Counts back from the 10 captured bytes, not from the 20 on the wire: 10 - 3 = 7.
  tvbuff_t* from_end = tvb_new_subset_remaining(tvb(), -3);
  EXPECT_EQ(7, from_end->source_offset);
  EXPECT_EQ(3u, tvb_length(from_end));
}

TEST_F(TvbTest, SubsetWithExplicitReportedLength) {
  tvbuff_t* sub = tvb_new_subset(tvb(), 2, 4, 4);
  EXPECT_EQ(4u, tvb_reported_length(sub));
  // The parent does hold a byte there, but the view was declared 4 bytes long, so reading on is
  // malformed and not merely short.
  EXPECT_EQ(kMalformed, Check([&] { tvb_get_guint8(sub, 4); }));
  // A view cannot hold more than it had on the wire.
  EXPECT_EQ(2u, tvb_length(tvb_new_subset(tvb(), 2, 4, 2)));
}

TEST_F(TvbTest, SubsetAtTheEndIsEmpty) {
  // Nothing is captured from offset 10 on, yet 10 bytes were on the wire. The view is valid but
  // empty, and reading its first byte is short.
  tvbuff_t* sub = tvb_new_subset_remaining(tvb(), 10);
  EXPECT_EQ(0u, tvb_length(sub));
  EXPECT_EQ(10u, tvb_reported_length(sub));
  EXPECT_NE(nullptr, tvb_get_ptr(sub, 0, 0));
  EXPECT_EQ(kShort, Check([&] { tvb_get_guint8(sub, 0); }));
}

TEST_F(TvbTest, SubsetOutOfRangeThrows) {
  EXPECT_EQ(kShort, Check([&] { tvb_new_subset_remaining(tvb(), 11); }));
  // The captured length must fit in the parent: 8 + 4 = 12 is short of 20, while 8 + 40 = 48 is
  // past it.
  EXPECT_EQ(kShort, Check([&] { tvb_new_subset(tvb(), 8, 4, -1); }));
  EXPECT_EQ(kMalformed, Check([&] { tvb_new_subset(tvb(), 8, 40, -1); }));
  EXPECT_EQ(kMalformed, Check([&] { tvb_new_subset(tvb(), 0, 1, -2); }));
  EXPECT_EQ(kMalformed, Check([&] { tvb_new_subset(tvb(), INT_MAX, -1, -1); }));
}

TEST(TvbEmptyTest, EmptyBufferGivesAValidPointer) {
  host::Packet packet(1, 0, 0, nullptr, 0, 0, false);
  EXPECT_NE(nullptr, tvb_get_ptr(packet.frame_tvb(), 0, 0));
  EXPECT_NE(nullptr, tvb_get_ptr(packet.frame_tvb(), 0, -1));
  // Nothing was on the wire either, so even the first byte is malformed.
  EXPECT_EQ(kMalformed, Check([&] { tvb_get_guint8(packet.frame_tvb(), 0); }));
}

TEST(TvbDataSourceTest, BufferOnANewSourceStartsAtZero) {
  const guint8 frame[4] = {1, 2, 3, 4};
  host::Packet packet(1, 0, 0, frame, 4, 4, true);
  const guint8 more[3] = {7, 8, 9};
  tvbuff_t* tvb = packet.AddDataSource("Reassembled TCP", more, 3);
  EXPECT_EQ(1, tvb->source);
  EXPECT_EQ(0, tvb->source_offset);
  // AddDataSource takes a single length, which serves as both the captured and the reported one.
  EXPECT_EQ(3u, tvb_reported_length(tvb));
  tvbuff_t* sub = tvb_new_subset_remaining(tvb, 1);
  EXPECT_EQ(1, sub->source);
  EXPECT_EQ(1, sub->source_offset);
  EXPECT_EQ(8, tvb_get_guint8(sub, 0));
}

}  // namespace
