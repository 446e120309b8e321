// Decoding without a schema: a port bound to `raw` shows every field as
// protoc --decode_raw reads it, at its own bytes, with the fields of a
// length-delimited value under it when its bytes are fields, else its
// text or its length; and where the bytes stop being fields, the reason.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/lib/proto_node.h"
#include "plugins/protobuf/message_binding.h"
#include "plugins/protobuf/plugin_state.h"
#include "tests/plugin_dissect/dissect_fixture.h"
#include "tests/support/scoped_setting.h"

namespace plugin_dissect {
namespace {

using test_support::Concat;

const guint32 kClient = 40000;
const guint32 kRawPort = 6099;  // no binding of the test config has it

class RawDecodeTest : public DissectTest {
 protected:
  // The raw binding first, for the test's length only.
  Dispatch DispatchRaw(const Bytes& bytes) {
    const test_support::ScopedSetting<std::vector<MessageBinding*>> keep(
        message_bindings);
    MessageBinding raw(nullptr, Decoding::kRaw, Transport::kAny,
                       Framing::kLength32);
    raw.dst_ports.push_back(static_cast<gint32>(kRawPort));
    message_bindings.insert(message_bindings.begin(), &raw);
    return DispatchMessage(kClient, kRawPort, bytes);
  }
};

struct RawCase {
  const char* name;
  Bytes bytes;
  std::vector<WireItem> items;
};

void PrintTo(const RawCase& c, std::ostream* out) { *out << c.name; }

class RawItemsTest : public RawDecodeTest,
                     public testing::WithParamInterface<RawCase> {};

TEST_P(RawItemsTest, ItemsAsDecodeRawReadsThem) {
  const RawCase& c = GetParam();
  const Dispatch d = DispatchRaw(c.bytes);
  EXPECT_EQ(d.result, 0);
  EXPECT_EQ(d.err, "");
  EXPECT_EQ(AsWireItems(d.items), c.items);
}

const char kRaw[] = "protobuf.raw";

INSTANTIATE_TEST_SUITE_P(
    Kinds, RawItemsTest,
    testing::Values(
        RawCase{"Scalars",
                {0x08, 0x96, 0x01, 0x11, 1, 2, 3, 4, 5, 6, 7, 8, 0x1d, 0x0a,
                 0x0b, 0x0c, 0x0d},
                {{0, kRaw, 0, 3, "Field 1 (varint): 150"},
                 {0, kRaw, 3, 9, "Field 2 (64-bit): 0x0807060504030201"},
                 {0, kRaw, 12, 5, "Field 3 (32-bit): 0x0d0c0b0a"}}},
        RawCase{"NestedFields",
                {0x12, 0x05, 0x08, 0x01, 0x12, 0x01, 0xff, 0x20, 0x02},
                {{0, kRaw, 0, 7, "Field 2 (length-delimited): 5 bytes"},
                 {1, kRaw, 2, 2, "Field 1 (varint): 1"},
                 {1, kRaw, 4, 3, "Field 2 (length-delimited): 1 bytes"},
                 {0, kRaw, 7, 2, "Field 4 (varint): 2"}}},
        RawCase{"Text",
                {0x1a, 0x05, 'h', 'e', 'l', 'l', 'o'},
                {{0, kRaw, 0, 7, "Field 3 (length-delimited): 5 bytes: \"hello\""}}},
        RawCase{"EmptyValueIsEmptyText",
                {0x32, 0x00},
                {{0, kRaw, 0, 2, "Field 6 (length-delimited): 0 bytes: \"\""}}},
        RawCase{"BytesThatAreNoText",
                {0x22, 0x02, 0xff, 0xfe},
                {{0, kRaw, 0, 4, "Field 4 (length-delimited): 2 bytes"}}},
        // A backslash, a control byte, a right-to-left override.
        RawCase{"TextEscaped",
                {0x0a, 0x07, 'a', '\\', 0x01, 0xe2, 0x80, 0xae, 'z'},
                {{0, kRaw, 0, 9,
                  "Field 1 (length-delimited): 7 bytes: \"a\\\\\\x01\\u202ez\""}}},
        RawCase{"Group",
                {0x2b, 0x08, 0x01, 0x2c, 0x30, 0x05},
                {{0, kRaw, 0, 4, "Field 5 (group): 2 bytes"},
                 {1, kRaw, 1, 2, "Field 1 (varint): 1"},
                 {0, kRaw, 4, 2, "Field 6 (varint): 5"}}},
        // The largest field number and varint; hex digits past 9.
        RawCase{"LargestValuesAndHexDigits",
                {0xf8, 0xff, 0xff, 0xff, 0x0f, 0xff, 0xff, 0xff, 0xff, 0xff,
                 0xff, 0xff, 0xff, 0xff, 0x01, 0x11, 0xef, 0xcd, 0xab, 0x89,
                 0x67, 0x45, 0x23, 0x01, 0x1d, 0xfe, 0xca, 0xad, 0xde},
                {{0, kRaw, 0, 15,
                  "Field 536870911 (varint): 18446744073709551615"},
                 {0, kRaw, 15, 9, "Field 2 (64-bit): 0x0123456789abcdef"},
                 {0, kRaw, 24, 5, "Field 3 (32-bit): 0xdeadcafe"}}},
        RawCase{"GroupInsideABody",
                {0x12, 0x04, 0x0b, 0x08, 0x01, 0x0c},
                {{0, kRaw, 0, 6, "Field 2 (length-delimited): 4 bytes"},
                 {1, kRaw, 2, 4, "Field 1 (group): 2 bytes"},
                 {2, kRaw, 3, 2, "Field 1 (varint): 1"}}},
        // 'x' and 0x01 read as a varint field; 'y' opens a 64-bit value
        // that the end cuts.
        RawCase{"BodyThatStopsBeingFieldsLateIsText",
                {0x0a, 0x03, 'x', 0x01, 'y'},
                {{0, kRaw, 0, 5,
                  "Field 1 (length-delimited): 3 bytes: \"x\\x01y\""}}},
        RawCase{"NothingAtAll", {}, {}}),
    [](const testing::TestParamInfo<RawCase>& param) {
      return std::string(param.param.name);
    });

// Text is cut at 200 characters, not bytes; the item still covers it all.
// (The host then cuts the whole label at its own limit when it shows it.)
TEST_F(RawDecodeTest, LongTextCutAt200Characters) {
  Bytes text;
  for (int i = 0; i < 250; ++i) text.insert(text.end(), {0xc3, 0xa9});  // é
  const Bytes bytes = Concat({{0x0a, 0xf4, 0x03}, text});
  const Dispatch d = DispatchRaw(bytes);
  ASSERT_EQ(d.items.size(), 1u);
  std::string shown;
  for (int i = 0; i < 200; ++i) shown += "\xc3\xa9";
  EXPECT_EQ(std::string(d.items[0].node->text),
            "Field 1 (length-delimited): 500 bytes: \"" + shown + "\"…");
  EXPECT_EQ(d.items[0].length, static_cast<int>(bytes.size()));
}

// Length-delimited values inside one another are fields down to a depth
// of 100; the one there is shown as text or bytes.
TEST_F(RawDecodeTest, NestingStopsAt100) {
  Bytes chain{0x08, 0x01};
  for (int i = 0; i < 150; ++i) {
    Bytes outer{0x0a};
    size_t n = chain.size();
    do {
      outer.push_back(static_cast<uint8_t>((n & 0x7f) | (n > 0x7f ? 0x80 : 0)));
      n >>= 7;
    } while (n != 0);
    chain = Concat({outer, chain});
  }
  const Dispatch d = DispatchRaw(chain);
  EXPECT_EQ(d.result, 0);
  ASSERT_EQ(d.items.size(), 101u);
  EXPECT_EQ(d.items.back().depth, 100);
  EXPECT_EQ(d.items.back().text.rfind("Field 1 (length-delimited): 100 bytes", 0), 0u)
      << d.items.back().text;
}

// Bytes that stop being fields: what parsed, the field the end cuts up
// to the end, then the reason as a failed parse gives it.
TEST_F(RawDecodeTest, PayloadThatDoesNotParseShowsWhatDidAndWhy) {
  const Bytes bytes{0x08, 0x01, 0x12, 0x06, 0x08, 0x02, 0x10};
  const Dispatch d = DispatchRaw(bytes);
  EXPECT_EQ(d.result, -1);
  EXPECT_EQ(d.err, "Failed to parse message.\n");
  EXPECT_EQ(AsWireItems(d.items),
            (std::vector<WireItem>{
                {0, kRaw, 0, 2, "Field 1 (varint): 1"},
                {0, kRaw, 2, 5, "Field 2 (length-delimited): 6 bytes"},
                {1, kRaw, 4, 2, "Field 1 (varint): 2"},
                {0, "protobuf.text", 0, 7, "Failed parse message"},
                {1, "protobuf.text", 2, 5, "Length 6 at offset 2 runs past the end"},
            }));
}

// The same reasons as for a typed message, at the tag that broke.
TEST_F(RawDecodeTest, ReasonsOfBytesThatAreNoFields) {
  const struct {
    Bytes bytes;
    const char* reason;
  } cases[] = {
      {{0x08, 0x01, 0x0f}, "Invalid wire type 7 at offset 2"},
      {{0x0c}, "End-group tag at offset 0 closes no group"},
      {{0x0b, 0x08, 0x01}, "Group 1 opened at offset 0 is not closed"},
      {{0x02, 0x00}, "Field number 0 at offset 0"},
      {{0x08, 0x80}, "Truncated varint at offset 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    const Dispatch d = DispatchRaw(c.bytes);
    EXPECT_EQ(d.result, -1);
    ASSERT_FALSE(d.items.empty());
    EXPECT_EQ(d.items.back().text, c.reason);
  }
}

}  // namespace
}  // namespace plugin_dissect
