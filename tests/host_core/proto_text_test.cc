#include <climits>
#include <cstring>
#include <cstdint>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "epan/strutil.h"
#include "host/lib/packet.h"
#include "host/lib/proto_text.h"
#include "test_fields.h"

namespace {

using host_core_test::AddField;

struct LabelCase {
  const char* what;
  enum ftenum type;
  int display;
  // A function and not a finished item, because the tree, the field number and the tvbuff do not
  // exist until the test body runs.
  std::function<proto_item*(proto_tree*, int, tvbuff_t*)> add;
  const char* label;
  const char* show;  // NULL: the item has no value
};

// GoogleTest prints parameters through this operator; without it a failing row would be shown as
// raw bytes.
std::ostream& operator<<(std::ostream& os, const LabelCase& c) {
  return os << c.what;
}

proto_item* Uint(proto_tree* t, int hf, tvbuff_t* tvb, guint32 v) {
  return proto_tree_add_uint(t, hf, tvb, 0, 1, v);
}

// The value is captured by copy, since the lambda runs long after this call has returned.
auto UintOf(guint32 v) {
  return [v](proto_tree* t, int hf, tvbuff_t* tvb) { return Uint(t, hf, tvb, v); };
}
auto Uint64Of(guint64 v) {
  return [v](proto_tree* t, int hf, tvbuff_t* tvb) {
    return proto_tree_add_uint64(t, hf, tvb, 0, 1, v);
  };
}
auto IntOf(gint32 v) {
  return [v](proto_tree* t, int hf, tvbuff_t* tvb) {
    return proto_tree_add_int(t, hf, tvb, 0, 1, v);
  };
}
auto Int64Of(gint64 v) {
  return [v](proto_tree* t, int hf, tvbuff_t* tvb) {
    return proto_tree_add_int64(t, hf, tvb, 0, 1, v);
  };
}
auto BoolOf(guint32 v) {
  return [v](proto_tree* t, int hf, tvbuff_t* tvb) {
    return proto_tree_add_boolean(t, hf, tvb, 0, 1, v);
  };
}
auto FloatOf(float v) {
  return [v](proto_tree* t, int hf, tvbuff_t* tvb) {
    return proto_tree_add_float(t, hf, tvb, 0, 4, v);
  };
}
auto DoubleOf(double v) {
  return [v](proto_tree* t, int hf, tvbuff_t* tvb) {
    return proto_tree_add_double(t, hf, tvb, 0, 8, v);
  };
}
// Captures the pointer, not the text, so the argument has to live until the test runs. String
// literals and null meet that.
auto StringOf(const char* v) {
  return [v](proto_tree* t, int hf, tvbuff_t* tvb) {
    return proto_tree_add_string(t, hf, tvb, 0, 1, v);
  };
}
proto_item* Ipv4(proto_tree* t, int hf, tvbuff_t* tvb) {
  const guint8 address[4] = {192, 168, 0, 1};  // network order
  guint32 v;
  // Copying the bytes keeps them in network order inside the integer on any host. A value computed
  // by shifting would come out reversed on a little-endian machine.
  memcpy(&v, address, 4);
  return proto_tree_add_ipv4(t, hf, tvb, 0, 4, v);
}
// Serves the two types that carry no value, so their label is the field name alone.
proto_item* None(proto_tree* t, int hf, tvbuff_t* tvb) {
  return proto_tree_add_item(t, hf, tvb, 0, 1, ENC_NA);
}

class LabelTest : public ::testing::TestWithParam<LabelCase> {};

TEST_P(LabelTest, LabelAndShow) {
  const LabelCase& c = GetParam();
  int hf = AddField("Val", "tst.val", c.type, c.display);
  // Eight bytes are enough for the widest item, a double.
  const guint8 bytes[8] = {0};
  host::Packet packet(1, 0, 0, bytes, 8, 8, true);
  proto_item* item = c.add(packet.tree(), hf, packet.frame_tvb());
  ASSERT_NE(nullptr, item);
  std::string label, show;
  host::ItemLabel(item, &label);
  EXPECT_EQ(c.label, label);
  // ItemShow returns false for an item without a value, and the content of show is then not looked
  // at.
  EXPECT_EQ(c.show != nullptr, host::ItemShow(item, &show));
  if (c.show != nullptr) {
    EXPECT_EQ(c.show, show);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Types, LabelTest,
    ::testing::Values(
        LabelCase{"uint8 dec", FT_UINT8, BASE_DEC, UintOf(42), "Val: 42", "42"},
        LabelCase{"uint32 none", FT_UINT32, BASE_NONE, UintOf(42), "Val: 42", "42"},
        LabelCase{"uint32 max", FT_UINT32, BASE_DEC, UintOf(UINT32_MAX),
                  "Val: 4294967295", "4294967295"},
        LabelCase{"uint8 hex", FT_UINT8, BASE_HEX, UintOf(42), "Val: 0x2a", "0x2a"},
        LabelCase{"uint16 hex", FT_UINT16, BASE_HEX, UintOf(0xab), "Val: 0x00ab",
                  "0x00ab"},
        LabelCase{"uint24 hex", FT_UINT24, BASE_HEX, UintOf(42), "Val: 0x00002a",
                  "0x00002a"},
        LabelCase{"uint32 hex", FT_UINT32, BASE_HEX, UintOf(42),
                  "Val: 0x0000002a", "0x0000002a"},
        LabelCase{"uint64 hex", FT_UINT64, BASE_HEX, Uint64Of(0xdeadbeefcafeull),
                  "Val: 0x0000deadbeefcafe", "0x0000deadbeefcafe"},
        LabelCase{"uint64 max", FT_UINT64, BASE_DEC, Uint64Of(UINT64_MAX),
                  "Val: 18446744073709551615", "18446744073709551615"},
        LabelCase{"uint32 dec-hex", FT_UINT32, BASE_DEC_HEX, UintOf(42),
                  "Val: 42 (0x0000002a)", "42 (0x0000002a)"},
        LabelCase{"uint16 hex-dec", FT_UINT16, BASE_HEX_DEC, UintOf(42),
                  "Val: 0x002a (42)", "0x002a (42)"},
        LabelCase{"int8", FT_INT8, BASE_DEC, IntOf(-5), "Val: -5", "-5"},
        LabelCase{"int16", FT_INT16, BASE_DEC, IntOf(-300), "Val: -300", "-300"},
        LabelCase{"int24", FT_INT24, BASE_DEC, IntOf(-70000), "Val: -70000",
                  "-70000"},
        LabelCase{"int32 min", FT_INT32, BASE_DEC, IntOf(INT32_MIN),
                  "Val: -2147483648", "-2147483648"},
        LabelCase{"int32 hex base stays decimal", FT_INT32, BASE_HEX, IntOf(-1),
                  "Val: -1", "-1"},
        LabelCase{"int64 min", FT_INT64, BASE_DEC, Int64Of(INT64_MIN),
                  "Val: -9223372036854775808", "-9223372036854775808"},
        LabelCase{"bool true", FT_BOOLEAN, BASE_NONE, BoolOf(1), "Val: True", "True"},
        LabelCase{"bool other non-zero", FT_BOOLEAN, BASE_NONE, BoolOf(0x100),
                  "Val: True", "True"},
        LabelCase{"bool false", FT_BOOLEAN, BASE_NONE, BoolOf(0), "Val: False",
                  "False"},
        LabelCase{"float", FT_FLOAT, BASE_NONE, FloatOf(1.5f), "Val: 1.5", "1.5"},
        LabelCase{"float six digits", FT_FLOAT, BASE_NONE, FloatOf(0.1f),
                  "Val: 0.1", "0.1"},
        LabelCase{"float big", FT_FLOAT, BASE_NONE, FloatOf(1e10f), "Val: 1e+10",
                  "1e+10"},
        LabelCase{"double", FT_DOUBLE, BASE_NONE, DoubleOf(1.0 / 3),
                  "Val: 0.333333333333333", "0.333333333333333"},
        LabelCase{"double negative", FT_DOUBLE, BASE_NONE, DoubleOf(-2.5),
                  "Val: -2.5", "-2.5"},
        LabelCase{"string escaped", FT_STRING, BASE_NONE, StringOf("a\tb\\"),
                  "Val: a\\tb\\\\", "a\\tb\\\\"},
        LabelCase{"string empty", FT_STRING, BASE_NONE, StringOf(""), "Val: ", ""},
        LabelCase{"string null", FT_STRING, BASE_NONE, StringOf(nullptr), "Val: ",
                  ""},
        LabelCase{"ipv4", FT_IPv4, BASE_NONE, Ipv4, "Val: 192.168.0.1",
                  "192.168.0.1"},
        LabelCase{"none", FT_NONE, BASE_NONE, None, "Val", nullptr},
        LabelCase{"protocol", FT_PROTOCOL, BASE_NONE, None, "Val", nullptr}));

struct EscapeCase {
  const char* what;
  // A std::string, because one input contains a NUL byte and its length has to be kept.
  std::string in;
  const char* out;
};

std::ostream& operator<<(std::ostream& os, const EscapeCase& c) {
  return os << c.what;
}

class EscapeTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeTest, Escapes) {
  const EscapeCase& c = GetParam();
  // Starts with text already in place, to show that EscapeString appends and does not replace.
  std::string out = "kept:";
  host::EscapeString(c.in.data(), c.in.size(), &out);
  EXPECT_EQ(std::string("kept:") + c.out, out);
}

// The one rule of every text output, byte by byte.
INSTANTIATE_TEST_SUITE_P(
    Bytes, EscapeTest,
    ::testing::Values(
        EscapeCase{"plain", "hello world", "hello world"},
        EscapeCase{"all printable ascii",
                   " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                   "[]^_`abcdefghijklmnopqrstuvwxyz{|}~",
                   " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                   "[]^_`abcdefghijklmnopqrstuvwxyz{|}~"},
        EscapeCase{"tab newline cr as the analyser writes them", "a\tb\nc\rd",
                   "a\\tb\\nc\\rd"},
        EscapeCase{"other control", "\x01z\x1f", "\\x01z\\x1f"},
        EscapeCase{"zero byte", std::string("a\0b", 3), "a\\x00b"},
        EscapeCase{"leading zero bytes", std::string("\0\0CD", 4),
                   "\\x00\\x00CD"},
        EscapeCase{"del", "\x7f", "\\x7f"},
        EscapeCase{"backslash doubled", "a\\b", "a\\\\b"},
        EscapeCase{"an escape's text differs from its byte", "\\xc0\xc0",
                   "\\\\xc0\\xc0"},
        EscapeCase{"two-byte", "caf\xc3\xa9", "caf\xc3\xa9"},
        EscapeCase{"three-byte", "\xe2\x82\xac", "\xe2\x82\xac"},
        EscapeCase{"four-byte", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        EscapeCase{"highest code point", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
        EscapeCase{"C1 control in UTF-8 stays", "\xc2\x85", "\xc2\x85"},
        EscapeCase{"right-to-left override", "abc\xe2\x80\xae" "def",
                   "abc\\u202edef"},
        EscapeCase{"embeddings and overrides", "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad",
                   "\\u202a\\u202b\\u202c\\u202d"},
        EscapeCase{"isolates", "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9",
                   "\\u2066\\u2067\\u2068\\u2069"},
        EscapeCase{"marks", "\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c",
                   "\\u200e\\u200f\\u061c"},
        EscapeCase{"zero-width", "\xe2\x80\x8b\xe2\x80\x8c\xe2\x80\x8d\xef\xbb\xbf",
                   "\\u200b\\u200c\\u200d\\ufeff"},
        EscapeCase{"neighbours of the controls stay",
                   "\xe2\x80\x8a\xe2\x80\x90\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5"
                   "\xe2\x81\xaa\xd8\x9b\xef\xbb\xbe",
                   "\xe2\x80\x8a\xe2\x80\x90\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5"
                   "\xe2\x81\xaa\xd8\x9b\xef\xbb\xbe"},
        EscapeCase{"lone continuation", "\x80" "a", "\\x80a"},
        EscapeCase{"invalid lead", "\xff\xfe", "\\xff\\xfe"},
        EscapeCase{"truncated at end", "a\xe2\x82", "a\\xe2\\x82"},
        EscapeCase{"cut control sequence", "\xe2\x80", "\\xe2\\x80"},
        EscapeCase{"truncated before ascii", "\xc3" "a", "\\xc3a"},
        EscapeCase{"overlong two-byte", "\xc0\xaf", "\\xc0\\xaf"},
        EscapeCase{"overlong three-byte", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
        EscapeCase{"overlong four-byte", "\xf0\x8f\xbf\xbf",
                   "\\xf0\\x8f\\xbf\\xbf"},
        EscapeCase{"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        EscapeCase{"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        EscapeCase{"valid after invalid", "\xff\xc3\xa9", "\\xff\xc3\xa9"}));

// Long runs of plain text are scanned several bytes at a time: each byte
// at the edges of what is copied as it is, at every place of a run that
// spans several such steps, reads as it would alone.
TEST(EscapeRunTest, EdgeBytesAtEveryPlaceOfALongRun) {
  const struct {
    char byte;
    const char* shown;
  } kEdges[] = {
      {'\x00', "\\x00"}, {'\x1f', "\\x1f"}, {' ', " "},   {'~', "~"},
      {'\x7f', "\\x7f"}, {'\\', "\\\\"}, {'[', "["},   {']', "]"},
      {'\x80', "\\x80"}, {'\xff', "\\xff"}, {'\t', "\\t"},
  };
  const std::string run(21, 'r');
  for (const auto& edge : kEdges) {
    for (size_t at = 0; at < run.size(); ++at) {
      std::string in = run;
      in[at] = edge.byte;
      std::string out;
      host::EscapeString(in.data(), in.size(), &out);
      EXPECT_EQ(out, run.substr(0, at) + edge.shown + run.substr(at + 1))
          << "byte " << int(static_cast<unsigned char>(edge.byte)) << " at "
          << at;
      const size_t plain = static_cast<unsigned char>(edge.byte) >= 0x20 &&
                                   static_cast<unsigned char>(edge.byte) < 0x7f &&
                                   edge.byte != '\\'
                               ? in.size()
                               : at;
      EXPECT_EQ(host::UnescapedRun(in.data(), in.size()), plain)
          << "byte " << int(static_cast<unsigned char>(edge.byte)) << " at "
          << at;
    }
  }
}

// Labels past the limit: cut at a whole character or escape, counted as
// shown, with an ellipsis; the value itself stays whole.
struct LongLabelCase {
  const char* what;
  std::string value;    // of a string field named "S"
  std::string label;    // expected; "..." stands for the ellipsis
};

std::ostream& operator<<(std::ostream& os, const LongLabelCase& c) {
  return os << c.what;
}

class LongLabelTest : public ::testing::TestWithParam<LongLabelCase> {};

TEST_P(LongLabelTest, CutAtTheLimitWithAnEllipsis) {
  const LongLabelCase& c = GetParam();
  int hf = AddField("S", "tst.s", FT_STRING);
  const guint8 bytes[1] = {0};
  host::Packet packet(1, 0, 0, bytes, 1, 1, true);
  proto_item* item = proto_tree_add_string_len(
      packet.tree(), hf, packet.frame_tvb(), 0, 1, c.value.data(), c.value.size());
  std::string expected = c.label;
  const size_t dots = expected.find("...");
  if (dots != std::string::npos) expected.replace(dots, 3, "\xe2\x80\xa6");
  std::string label, show, both_label, both_show;
  host::ItemLabel(item, &label);
  EXPECT_EQ(expected, label);
  std::string appended = "    ";
  host::AppendItemLabel(item, &appended);
  EXPECT_EQ("    " + expected, appended);
  host::ItemLabelAndShow(item, &both_label, &both_show);
  EXPECT_EQ(expected, both_label);
  // The value text is never cut.
  host::ItemShow(item, &show);
  std::string whole;
  host::EscapeString(c.value.data(), c.value.size(), &whole);
  EXPECT_EQ(whole, show);
  EXPECT_EQ(whole, both_show);
}

// "S: " is 3 of the 240 characters.
INSTANTIATE_TEST_SUITE_P(
    Limit, LongLabelTest,
    ::testing::Values(
        LongLabelCase{"exactly the limit", std::string(237, 'a'),
                      "S: " + std::string(237, 'a')},
        LongLabelCase{"one past", std::string(238, 'a'),
                      "S: " + std::string(236, 'a') + "..."},
        LongLabelCase{"long", std::string(200000, 'a'),
                      "S: " + std::string(236, 'a') + "..."},
        LongLabelCase{"characters, not bytes", [] {
                        std::string s;
                        for (int i = 0; i < 237; ++i) s += "\xc3\xa9";
                        return s;
                      }(),
                      [] {
                        std::string s = "S: ";
                        for (int i = 0; i < 237; ++i) s += "\xc3\xa9";
                        return s;
                      }()},
        LongLabelCase{"a UTF-8 sequence is not cut", std::string(235, 'a') +
                                                         "\xf0\x9f\x98\x80\xf0\x9f\x98\x80" "b",
                      "S: " + std::string(235, 'a') + "\xf0\x9f\x98\x80..."},
        LongLabelCase{"an escape counts as shown and is not cut",
                      std::string(234, 'a') + std::string(1, '\0') + "bcd",
                      "S: " + std::string(234, 'a') + "..."},
        LongLabelCase{"an escape that fits is kept",
                      std::string(232, 'a') + std::string(1, '\0') + "bcd",
                      "S: " + std::string(232, 'a') + "\\x00..."},
        LongLabelCase{"a doubled backslash is not cut",
                      std::string(235, 'a') + "\\\\",
                      "S: " + std::string(235, 'a') + "..."},
        LongLabelCase{"200 KB starting with a zero byte",
                      std::string(1, '\0') + std::string(200 * 1024 - 1, '\xab'),
                      "S: " + [] {
                        std::string s;
                        for (int i = 0; i < 59; ++i) s += i == 0 ? "\\x00" : "\\xab";
                        return s;
                      }() + "..."}));

TEST(LongLabelTest, FormatAndAppendedTextsAreCutToo) {
  int hf = AddField("N", "tst.n", FT_NONE);
  const guint8 bytes[1] = {0};
  host::Packet packet(1, 0, 0, bytes, 1, 1, true);
  proto_item* item = proto_tree_add_none_format(
      packet.tree(), hf, packet.frame_tvb(), 0, 1, "%s", std::string(200, 'x').c_str());
  proto_item_append_text(item, "%s", std::string(100, 'y').c_str());
  std::string label;
  host::ItemLabel(item, &label);
  EXPECT_EQ(std::string(200, 'x') + std::string(39, 'y') + "\xe2\x80\xa6", label);
}

// A string quoted in an appended text is cut as a string value is.
TEST(LongLabelTest, AppendedStringTextIsNotCutInAnEscape) {
  int hf = AddField("N", "tst.n2", FT_NONE);
  const guint8 bytes[1] = {0};
  host::Packet packet(1, 0, 0, bytes, 1, 1, true);
  proto_item* item = proto_tree_add_none_format(packet.tree(), hf, packet.frame_tvb(),
                                                0, 1, "%s", std::string(234, 'x').c_str());
  const std::string value = "ab" + std::string(1, '\0') + "cd";
  proto_item_append_string_text(item, value.data(), value.size());
  std::string label;
  host::ItemLabel(item, &label);
  EXPECT_EQ(std::string(234, 'x') + "ab\xe2\x80\xa6", label);
}

TEST(NamesTest, TypeAndBaseNames) {
  EXPECT_STREQ("FT_NONE", host::FieldTypeName(FT_NONE));
  EXPECT_STREQ("FT_PROTOCOL", host::FieldTypeName(FT_PROTOCOL));
  EXPECT_STREQ("FT_UINT32", host::FieldTypeName(FT_UINT32));
  EXPECT_STREQ("FT_INT64", host::FieldTypeName(FT_INT64));
  EXPECT_STREQ("FT_DOUBLE", host::FieldTypeName(FT_DOUBLE));
  EXPECT_STREQ("FT_STRING", host::FieldTypeName(FT_STRING));
  EXPECT_STREQ("FT_IPv4", host::FieldTypeName(FT_IPv4));
  EXPECT_STREQ("FT_EUI64", host::FieldTypeName(FT_EUI64));
  // Goes through all type numbers below FT_NUM_TYPES, so a type added to the enum without a proper
  // name is noticed here even if no line above mentions it.
  for (int t = 0; t < FT_NUM_TYPES; t++) {
    EXPECT_EQ(0, strncmp("FT_", host::FieldTypeName(t), 3)) << t;
  }
  EXPECT_STREQ("BASE_NONE", host::BaseName(BASE_NONE));
  EXPECT_STREQ("BASE_DEC", host::BaseName(BASE_DEC));
  EXPECT_STREQ("BASE_HEX", host::BaseName(BASE_HEX));
  EXPECT_STREQ("BASE_OCT", host::BaseName(BASE_OCT));
  EXPECT_STREQ("BASE_DEC_HEX", host::BaseName(BASE_DEC_HEX));
  EXPECT_STREQ("BASE_HEX_DEC", host::BaseName(BASE_HEX_DEC));
  EXPECT_STREQ("BASE_CUSTOM", host::BaseName(BASE_CUSTOM));
}

}  // namespace

namespace {

// format_text: the same rule for texts a dissector writes, in the host's
// buffers, each valid for the next three calls.
TEST(FormatTextTest, EscapesByTheOneRuleIntoTheHostsBuffers) {
  const std::string tab("port\t7401\0", 10);
  const char* first = format_text(
      reinterpret_cast<const guchar*>(tab.data()), tab.size());
  const char* second = format_text(
      reinterpret_cast<const guchar*>("\xef\xbb\xbfname\\"), 8);
  const char* third = format_text(nullptr, 0);
  const char* fourth = format_text(reinterpret_cast<const guchar*>("ok"), 2);
  EXPECT_STREQ(first, "port\\t7401\\x00");
  EXPECT_STREQ(second, "\\ufeffname\\\\");
  EXPECT_STREQ(third, "");
  EXPECT_STREQ(fourth, "ok");
}

}  // namespace
