// The shared text helpers: the one UTF-8 rule of every printer, and printf
// into a growing string on both sides of its stack buffer.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/lib/text_append.h"

namespace {

struct Utf8Case {
  const char* name;
  std::string bytes;
  size_t length;  // of the sequence at the start, 0 when invalid
};

class Utf8Test : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Test, SequenceLength) {
  const std::string& bytes = GetParam().bytes;
  EXPECT_EQ(host::Utf8SequenceLength(
                reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()),
            GetParam().length);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, Utf8Test,
    testing::Values(Utf8Case{"TwoBytes", "\xc3\xa9", 2},
                    Utf8Case{"ThreeBytes", "\xe2\x82\xac", 3},
                    Utf8Case{"FourBytes", "\xf0\x9f\x98\x80", 4},
                    Utf8Case{"HighestCodePoint", "\xf4\x8f\xbf\xbf", 4},
                    Utf8Case{"OverlongTwo", "\xc0\xaf", 0},
                    Utf8Case{"OverlongThree", "\xe0\x80\xaf", 0},
                    Utf8Case{"OverlongFour", "\xf0\x80\x80\xaf", 0},
                    Utf8Case{"Surrogate", "\xed\xa0\x80", 0},
                    Utf8Case{"PastHighest", "\xf4\x90\x80\x80", 0},
                    Utf8Case{"LeadBeyondF4", "\xf5\x80\x80\x80", 0},
                    Utf8Case{"LoneContinuation", "\x80", 0},
                    Utf8Case{"CutShort", "\xe2\x82", 0},
                    Utf8Case{"BadContinuation", "\xe2\x82\x41", 0}),
    [](const testing::TestParamInfo<Utf8Case>& param) { return param.param.name; });

std::string Format(const char* format, ...) {
  std::string out = "<";
  va_list args;
  va_start(args, format);
  host::AppendVPrintf(&out, format, args);
  va_end(args);
  return out;
}

TEST(AppendVPrintfTest, ShortAndLongTextsAppendWhole) {
  EXPECT_EQ(Format("%d-%s", 42, "x"), "<42-x");
  EXPECT_EQ(Format("%s", ""), "<");
  const std::string long_text(1000, 'a');
  EXPECT_EQ(Format("%s|%d", long_text.c_str(), 7), "<" + long_text + "|7");
}

TEST(AppendDecimalTest, ExtremesAsPrintfShowsThem) {
  std::string out;
  host::AppendDecimal(static_cast<long long>(INT64_MIN), &out);
  out += ' ';
  host::AppendDecimal(UINT64_MAX, &out);
  out += ' ';
  host::AppendHexByte(0xaf, &out);
  EXPECT_EQ(out, "-9223372036854775808 18446744073709551615 af");
}

// Pieces and numbers as printf would write them; at capacity the rest is
// cut, and a number that no longer fits is left out whole, never written
// past the end.
TEST(ShortTextTest, PiecesUpToItsCapacity) {
  host::ShortText<20> text;
  text.Literal("Seq=");
  text.Decimal(4294967295u);
  text.Append(" Ack", 4);
  EXPECT_EQ(std::string(text.data(), text.size()), "Seq=4294967295 Ack");
  text.Decimal(-12);  // two places left
  text.Literal("=1");
  text.Literal("0");
  EXPECT_EQ(std::string(text.data(), text.size()), "Seq=4294967295 Ack=1");

  host::ShortText<4> full;
  full.Literal("ab");
  full.Decimal(123);
  full.Decimal(-5);
  EXPECT_EQ(std::string(full.data(), full.size()), "ab-5");
  full.Decimal(0);
  full.Append("xyz", 3);
  EXPECT_EQ(full.size(), 4u);
}

// Every length of a 32-bit number, at both ends, as printf's %u writes
// it: through the digit pairs, the appending helper and a short text.
TEST(DecimalTest, EveryLengthAsPrintfWritesIt) {
  std::vector<uint32_t> values = {0, 7, 1448, 65535, 123456789, 4294967295u};
  for (uint32_t power = 10; power <= 1000000000u; power *= 10) {
    values.push_back(power - 1);
    values.push_back(power);
    if (power == 1000000000u) break;
  }
  for (const uint32_t value : values) {
    char expected[16];
    std::snprintf(expected, sizeof expected, "%u", value);
    char digits[10];
    EXPECT_EQ(std::string(digits, host::PutDecimal32(value, digits)), expected);
    std::string appended = "<";
    host::AppendDecimal(value, &appended);
    EXPECT_EQ(appended, std::string("<") + expected);
    host::ShortText<16> text;
    text.Literal("=");
    text.Decimal(value);
    EXPECT_EQ(std::string(text.data(), text.size()), std::string("=") + expected);
  }
  // Short of room for ten digits, a number that fits is still written.
  host::ShortText<8> tight;
  tight.Literal("ab");
  tight.Decimal(uint32_t{12345});
  tight.Decimal(uint32_t{1234});
  EXPECT_EQ(std::string(tight.data(), tight.size()), "ab12345");
}

// One short text into another: whole when there is room, cut at the
// capacity when there is not.
TEST(ShortTextTest, AnotherShortTextAppended) {
  host::ShortText<48> flags;
  flags.Literal("PSH, ACK");
  host::ShortText<64> info;
  info.Literal("[");
  info.Append(flags);
  info.Literal("]");
  EXPECT_EQ(std::string(info.data(), info.size()), "[PSH, ACK]");
  host::ShortText<52> near_full;
  near_full.Append("0123456789", 10);
  near_full.Append(flags);
  near_full.Literal("!");
  EXPECT_EQ(std::string(near_full.data(), near_full.size()),
            "0123456789PSH, ACK!");
  host::ShortText<12> cut;
  cut.Literal("Flags: ");
  cut.Append(flags);
  EXPECT_EQ(std::string(cut.data(), cut.size()), "Flags: PSH, ");
}

}  // namespace
