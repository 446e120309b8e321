// The shared text helpers: the one UTF-8 rule of every printer, and printf
// into a growing string on both sides of its stack buffer.
#include <cstdarg>
#include <string>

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

}  // namespace
