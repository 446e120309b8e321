// The decoded message's tree: items, spans and texts for every kind of
// field, and the failure paths of the walk. Messages go straight to
// dispatch_message on a packet that holds exactly their bytes, so every
// position counts from the message's first byte.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/wire_format.h>

#include "host/lib/field_table.h"
#include "host/lib/proto_node.h"
#include "plugins/protobuf/field_registry.h"
#include "plugins/protobuf/plugin.h"
#include "tests/plugin_dissect/dissect_fixture.h"
#include "tests/plugin_dissect/wire_scanner.h"
#include "tests/support/scoped_setting.h"

namespace plugin_dissect {
namespace {

// Ports of the test config's bindings (tests/plugin_dissect/config).
const guint32 kClient = 40000;
const guint32 kScalarsPort = 6001;
const guint32 kRepeatsPort = 6002;
const guint32 kOuterPort = 6003;
const guint32 kDeepPort = 6004;
const guint32 kGroupPort = 6005;
const guint32 kReqPort = 6006;
const guint32 kExtPort = 6007;
const guint32 kEmptyPort = 6008;
const guint32 kMapPort = 6009;
const guint32 kProto3Port = 6010;
const guint32 kPresencePort = 6011;
const guint32 kOverlapPort = 6100;
const guint32 kReplyPort = 6200;

std::vector<WireItem> TreeOf(const Dispatch& d) { return AsWireItems(d.items); }

// Dispatches the message that text describes and checks its whole tree
// against the items read from its own bytes.
Dispatch ExpectTreeMatchesWire(guint32 port, const std::string& type,
                               const std::string& text) {
  SCOPED_TRACE(text);
  return ExpectDecodedAsOnTheWire(kClient, port, type, Encode(type, text));
}

using MessageTreeTest = DissectTest;

TEST_F(MessageTreeTest, WorkedExample) {
  const Bytes bytes = Encode("t.Outer", "id: 150 items { label: 'ab' }");
  ASSERT_EQ(bytes, (Bytes{0x08, 0x96, 0x01, 0x12, 0x04, 0x0a, 0x02, 'a', 'b'}));
  const Dispatch d = DispatchMessage(kClient, kOuterPort, bytes);
  EXPECT_EQ(d.result, 0);
  EXPECT_EQ(d.err, "");
  EXPECT_EQ(TreeOf(d), (std::vector<WireItem>{
                           {0, "Outer", 0, 9, "Outer"},
                           {1, "id", 0, 3, "id: 150"},
                           {1, "Inner", 3, 6, "items[0]"},
                           {2, "label", 5, 4, "label: ab"},
                       }));
  // Message items open the subtree registered for their type.
  ASSERT_EQ(d.items.size(), 4u);
  EXPECT_EQ(d.items[0].node->ett, *field_registry->at("t.Outer")->ett);
  EXPECT_EQ(d.items[2].node->ett, *field_registry->at("t.Inner")->ett);
  EXPECT_NE(d.items[2].node->ett, -1);
}

struct ScalarCase {
  const char* text;
  int span;
  const char* label;
  ftenum type;
};

// One field of t.Scalars at a time: its span from the sizes of the
// canonical encoding, its host type and its text.
TEST_F(MessageTreeTest, EveryScalarTypeWithItsSpanAndText) {
  const ScalarCase cases[] = {
      {"i32: 150", 3, "i32: 150", FT_INT32},
      {"i32: -1", 11, "i32: -1", FT_INT32},
      {"i64: -2", 11, "i64: -2", FT_INT64},
      {"i64: 1099511627776", 7, "i64: 1099511627776", FT_INT64},
      {"u32: 300", 3, "u32: 0x0000012c", FT_UINT32},
      {"u32: 4294967295", 6, "u32: 0xffffffff", FT_UINT32},
      {"u64: 18446744073709551615", 11, "u64: 0xffffffffffffffff", FT_UINT64},
      {"s32: -1", 2, "s32: -1", FT_INT32},
      {"s32: -2147483648", 6, "s32: -2147483648", FT_INT32},
      {"s64: -300", 3, "s64: -300", FT_INT64},
      {"f32: 7", 5, "f32: 0x00000007", FT_UINT32},
      {"f64: 7", 9, "f64: 0x0000000000000007", FT_UINT64},
      {"sf32: -5", 5, "sf32: -5", FT_INT32},
      {"sf64: -5", 9, "sf64: -5", FT_INT64},
      {"flt: 1.5", 5, "flt: 1.5", FT_FLOAT},
      {"dbl: 0.1", 9, "dbl: 0.1", FT_DOUBLE},
      {"flag: true", 2, "flag: True", FT_BOOLEAN},
      {"flag: false", 2, "flag: False", FT_BOOLEAN},
      {"color: GREEN", 2, "color: 1 ( GREEN )", FT_INT32},
      {"color: NEG", 11, "color: -1 ( NEG )", FT_INT32},
      {"color: BIG", 3, "color: 300 ( BIG )", FT_INT32},
      {"text: 'ab'", 4, "text: ab", FT_STRING},
      {"text: ''", 2, "text: ", FT_STRING},
      // Field 16: two tag bytes.
      {"u32_16: 300", 4, "u32_16: 0x0000012c", FT_UINT32},
      // Every byte is shown, zero bytes too, by the one escaping rule.
      {"blob: 'a\\000b'", 6, "blob: a\\x00b", FT_STRING},
      {"blob: '0E\\002!\\000\\336'", 9, "blob: 0E\\x02!\\x00\\xde", FT_STRING},
      {"blob: '\\000\\000'", 5, "blob: \\x00\\x00", FT_STRING},
      {"text: 'a\\tb\\\\'", 6, "text: a\\tb\\\\", FT_STRING},
      {"text: 'x\\342\\200\\256y'", 7, "text: x\\u202ey", FT_STRING},
      // Field 3000: three tag bytes.
      {"far: 5", 4, "far: 5", FT_INT32},
  };
  for (const ScalarCase& c : cases) {
    SCOPED_TRACE(c.text);
    const Dispatch d = DispatchMessage(kClient, kScalarsPort,
                                       Encode("t.Scalars", c.text));
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.err, "");
    ASSERT_EQ(d.items.size(), 2u);
    EXPECT_EQ(d.items[0].pos, 0);
    EXPECT_EQ(d.items[0].length, c.span);
    EXPECT_EQ(d.items[1].depth, 1);
    EXPECT_EQ(d.items[1].pos, 0);
    EXPECT_EQ(d.items[1].length, c.span);
    EXPECT_EQ(d.items[1].text, c.label);
    EXPECT_EQ(d.items[1].node->hfinfo->type, c.type);
  }
}

TEST_F(MessageTreeTest, EnumItemHoldsTheNumber) {
  const Dispatch d =
      DispatchMessage(kClient, kScalarsPort, Encode("t.Scalars", "color: NEG"));
  ASSERT_EQ(d.items.size(), 2u);
  EXPECT_EQ(d.items[1].node->value.i, -1);
}

TEST_F(MessageTreeTest, AllScalarsTogetherKeepExactSpans) {
  ExpectTreeMatchesWire(kScalarsPort, "t.Scalars",
                        "i32: -7 i64: -8 u32: 9 u64: 10 s32: -11 s64: -12 "
                        "f32: 13 f64: 14 sf32: -15 sf64: -16 flt: -1.25 "
                        "dbl: 2.5e100 flag: true color: NEG text: 'h\\303\\251' "
                        "u32_16: 70000 blob: '\\001\\002' far: -1");
}

TEST_F(MessageTreeTest, StringOf200Bytes) {
  const Dispatch d = DispatchMessage(
      kClient, kScalarsPort,
      Encode("t.Scalars", "text: '" + std::string(200, 'x') + "'"));
  ASSERT_EQ(d.items.size(), 2u);
  EXPECT_EQ(d.items[0].length, 203);
  EXPECT_EQ(d.items[1].pos, 0);
  EXPECT_EQ(d.items[1].length, 203);  // tag 1, length prefix 2, bytes 200
  EXPECT_EQ(d.items[1].text, "text: " + std::string(200, 'x'));
}

// Long values, with zero bytes and escapes about where the label is
// cut: the items keep their spans, the labels are cut as the host cuts.
TEST_F(MessageTreeTest, LongValuesKeepExactSpansAndACutLabel) {
  for (int zeros : {0, 1, 100}) {
    SCOPED_TRACE(zeros);
    std::string blob;
    for (int i = 0; i < 300; ++i) blob += i < zeros || i % 7 == 0 ? "\\000" : "b";
    ExpectTreeMatchesWire(kScalarsPort, "t.Scalars",
                          "text: '" + std::string(400, 'x') + "' blob: '" + blob +
                              "' far: 1");
  }
}

TEST_F(MessageTreeTest, RepeatedElementSpans) {
  struct Case {
    const char* text;
    std::vector<std::pair<int, int>> spans;  // (pos, length) of each element
  };
  const Case cases[] = {
      // Unpacked: a tag per element.
      {"i32: -1", {{0, 11}}},
      {"i32: 1 i32: -1 i32: 300", {{0, 2}, {2, 11}, {13, 3}}},
      {"s32: -1 s32: 64", {{0, 2}, {2, 3}}},
      {"colors: NEG colors: BIG", {{0, 11}, {11, 3}}},
      {"names: 'a' names: ''", {{0, 3}, {3, 2}}},
      {"blobs: '\\000\\000'", {{0, 4}}},
      {"u64s: 0 u64s: 128", {{0, 2}, {2, 3}}},
      {"flags: true flags: false", {{0, 2}, {2, 2}}},
      // Packed: one tag and length prefix, which no item covers.
      {"f32: 1 f32: 2 f32: 3", {{2, 4}, {6, 4}, {10, 4}}},
      {"packed_i32: -1 packed_i32: 1", {{2, 10}, {12, 1}}},
      {"packed_colors: BIG packed_colors: NEG", {{2, 2}, {4, 10}}},
      {"dbls: 1 dbls: 2", {{2, 8}, {10, 8}}},
      {"packed_s64: -1 packed_s64: -65", {{2, 1}, {3, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Dispatch d =
        DispatchMessage(kClient, kRepeatsPort, Encode("t.Repeats", c.text));
    ASSERT_EQ(d.items.size(), c.spans.size() + 1);
    for (size_t i = 0; i < c.spans.size(); ++i) {
      EXPECT_EQ(d.items[i + 1].pos, c.spans[i].first) << "element " << i;
      EXPECT_EQ(d.items[i + 1].length, c.spans[i].second) << "element " << i;
    }
  }
}

TEST_F(MessageTreeTest, AllRepeatedFieldsTogetherKeepExactSpans) {
  ExpectTreeMatchesWire(
      kRepeatsPort, "t.Repeats",
      "i32: [-1, 0, 1] s32: [-5, 5] f32: [1, 4294967295] "
      "packed_i32: [-2147483648, 127, 128] names: ['x', 'yz'] "
      "colors: [RED, NEG] packed_colors: [BIG, GREEN] flags: [true] "
      "dbls: [0.5, -0.25] u64s: [18446744073709551615] "
      "packed_s64: [-9223372036854775808, 9223372036854775807] "
      "blobs: ['', '\\377']");
}

TEST_F(MessageTreeTest, RepeatedMessagesAreIndexedSiblings) {
  const Dispatch d = ExpectTreeMatchesWire(
      kOuterPort, "t.Outer",
      "items { label: 'a' } items { } items { label: 'ccc' }");
  std::vector<std::string> labels;
  for (const Item& item : d.items)
    if (item.abbrev == "Inner") labels.push_back(item.text);
  EXPECT_EQ(labels, (std::vector<std::string>{"items[0]", "items[1]",
                                              "items[2]"}));
}

TEST_F(MessageTreeTest, NestedMessageInFieldSixteen) {
  // Body of 200 bytes: label's tag 1, length prefix 2 and 197 letters.
  const std::string label(197, 'q');
  const Dispatch d = ExpectTreeMatchesWire(
      kDeepPort, "t.Deep", "inner { label: '" + label + "' } after: 3");
  ASSERT_EQ(d.items.size(), 4u);
  EXPECT_EQ(d.items[1].pos, 0);
  EXPECT_EQ(d.items[1].length, 204);  // tag 2 + length 2 + body 200
  EXPECT_EQ(d.items[2].pos, 4);
  EXPECT_EQ(d.items[2].length, 200);
  EXPECT_EQ(d.items[3].text, "after: 3");
  EXPECT_EQ(d.items[3].pos, 204);
}

TEST_F(MessageTreeTest, DeepNestingKeepsTreeShape) {
  ExpectTreeMatchesWire(kDeepPort, "t.Deep",
                        "outer { id: 1 items { label: 'x' } items { } } "
                        "inner { label: 'y' } after: -1");
}

TEST_F(MessageTreeTest, GroupCoversItsTagsAndFollowersKeepSpans) {
  const Dispatch d = ExpectTreeMatchesWire(
      kGroupPort, "t.WithGroup",
      "a: 1 G { x: 2 y: 'hi' } b: 3 R { z: 1 } R { z: 2 } c: 4");
  EXPECT_EQ(TreeOf(d), (std::vector<WireItem>{
                           {0, "WithGroup", 0, 22, "WithGroup"},
                           {1, "a", 0, 2, "a: 1"},
                           {1, "G", 2, 8, "g"},
                           {2, "x", 3, 2, "x: 2"},
                           {2, "y", 5, 4, "y: hi"},
                           {1, "b", 10, 2, "b: 3"},
                           {1, "R", 12, 4, "r[0]"},
                           {2, "z", 13, 2, "z: 1"},
                           {1, "R", 16, 4, "r[1]"},
                           {2, "z", 17, 2, "z: 2"},
                           {1, "c", 20, 2, "c: 4"},
                       }));
}

TEST_F(MessageTreeTest, MapEntriesAreMessages) {
  const Dispatch d = ExpectTreeMatchesWire(
      kMapPort, "t.WithMap", "counts { key: 'a' value: 1 } tail: 2");
  ASSERT_EQ(d.items.size(), 5u);
  EXPECT_EQ(d.items[1].text, "counts[0]");
  EXPECT_EQ(d.items[1].length, 7);
}

TEST_F(MessageTreeTest, Proto3RepeatedScalarsArePackedUnlessMarked) {
  const Dispatch d = ExpectTreeMatchesWire(
      kProto3Port, "p3.P3",
      "nums: [1, 2, 300] plain: [1, 2] x: 5 modes: [MODE_ON, MODE_OFF] "
      "name: 'n'");
  ASSERT_GE(d.items.size(), 4u);
  EXPECT_EQ(d.items[1].pos, 2);  // after the packed run's tag and length
}

TEST_F(MessageTreeTest, ZeroLengthMessage) {
  for (guint32 port : {kEmptyPort, kOuterPort}) {
    const Dispatch d = DispatchMessage(kClient, port, Bytes{});
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.err, "");
    ASSERT_EQ(d.items.size(), 1u);
    EXPECT_EQ(d.items[0].abbrev, port == kEmptyPort ? "Empty" : "Outer");
    EXPECT_EQ(d.items[0].pos, 0);
    EXPECT_EQ(d.items[0].length, 0);
  }
}

TEST_F(MessageTreeTest, ParseFailureAddsTextItem) {
  struct Case {
    const char* name;
    guint32 port;
    Bytes bytes;
  };
  const Case cases[] = {
      {"one byte short of a field", kOuterPort, {0x08, 0x96, 0x01, 0x12, 0x04,
                                                 0x0a, 0x02, 'a'}},
      {"varint cut off", kOuterPort, {0x08}},
      {"wire type 7", kOuterPort, {0x0f}},
      {"missing required field", kReqPort, {}},
      {"required field missing beside a set one", kReqPort, {0x12, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Dispatch d = DispatchMessage(kClient, c.port, c.bytes);
    EXPECT_EQ(d.result, -1);
    // The library's own diagnostic is kept off the console.
    EXPECT_EQ(d.err, "Failed to parse message.\n");
    // The item says why (parse_failure_test.cc has the reasons), and the
    // raw decode of what came before the break follows.
    ASSERT_GE(d.items.size(), 3u);
    EXPECT_EQ(d.items[0].abbrev, "protobuf.text");
    EXPECT_EQ(d.items[0].text, "Failed parse message");
    EXPECT_EQ(d.items[0].pos, 0);
    EXPECT_EQ(d.items[0].length, static_cast<int>(c.bytes.size()));
    EXPECT_EQ(d.items[1].depth, 1);
    EXPECT_EQ(d.items[1].abbrev, "protobuf.text");
    EXPECT_EQ(d.items[2].depth, 1);
    EXPECT_EQ(d.items[2].text.rfind("[Raw decode up to offset ", 0), 0u)
        << d.items[2].text;
  }
}

TEST_F(MessageTreeTest, RequiredFieldPresentDecodes) {
  ExpectTreeMatchesWire(kReqPort, "t.Req", "must: 0 inner { label: 'r' }");
}

// Extensions of every kind are fields like the others, at their own
// bytes and in number order among them: "[full.name]" as the text format
// writes them, filtered by the full name. One comes from a schema that
// only a later binding file imports.
TEST_F(MessageTreeTest, SetExtensionsShowAtTheirBytes) {
  const Bytes bytes =
      Encode("t.Ext", "a: 1 [t.ext_num]: 5 [t.ext_msg] { h: 7 } b: 2");
  const Dispatch d = DispatchMessage(kClient, kExtPort, bytes);
  EXPECT_EQ(d.result, 0);
  EXPECT_EQ(d.err, "");
  // a (2 bytes), ext_num (3), ext_msg (tag 2 + length 1 + body 2), b (3).
  EXPECT_EQ(TreeOf(d), (std::vector<WireItem>{
                           {0, "Ext", 0, 13, "Ext"},
                           {1, "a", 0, 2, "a: 1"},
                           {1, "t.ext_num", 2, 3, "[t.ext_num]: 5"},
                           {1, "Hidden", 5, 5, "[t.ext_msg]"},
                           {2, "h", 8, 2, "h: 7"},
                           {1, "b", 10, 3, "b: 2"},
                       }));
  for (const char* text : {
           "[t.ext_text]: 'note' [t.ext_color]: NEG [t.ext_packed]: [-1, 2, -300]",
           "[t.extgroup] { }",
           "a: 3 [t.extgroup] { q: 4 } [t.ext_dbl]: 0.5 [t.ext_f32]: 7 "
           "[t.ext_flag]: true [t.Hidden.in_hidden]: 18446744073709551615",
           "[t.ext_msgs] { h: 1 } [t.ext_msgs] { } [later.late_note]: 'late' b: 9",
       }) {
    SCOPED_TRACE(text);
    ExpectTreeMatchesWire(kExtPort, "t.Ext", text);
  }
}

// Extensions get their host fields after the last binding file, without
// a start-up line; the registration walk still visits none.
TEST_F(MessageTreeTest, ExtensionFieldsAreNamedByTheirFullName) {
  const struct {
    const char* full_name;
    const char* name;
    ftenum type;
    int display;
  } cases[] = {
      {"t.ext_num", "[t.ext_num]", FT_INT32, BASE_DEC},
      {"t.ext_text", "[t.ext_text]", FT_STRING, BASE_NONE},
      {"t.ext_color", "[t.ext_color]", FT_INT32, BASE_DEC},
      {"t.ext_packed", "[t.ext_packed]", FT_INT32, BASE_DEC},
      {"t.ext_dbl", "[t.ext_dbl]", FT_DOUBLE, BASE_NONE},
      {"t.ext_f32", "[t.ext_f32]", FT_UINT32, BASE_HEX},
      {"t.ext_flag", "[t.ext_flag]", FT_BOOLEAN, BASE_NONE},
      {"t.Hidden.in_hidden", "[t.Hidden.in_hidden]", FT_UINT64, BASE_HEX},
      {"later.late_note", "[later.late_note]", FT_STRING, BASE_NONE},
      {"t.ExtGroup.q", "q", FT_INT32, BASE_DEC},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.full_name);
    ASSERT_EQ(field_registry->count(c.full_name), 1u);
    const header_field_info* info = host::FieldInfo(field_registry->at(c.full_name)->hf);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->name, c.name);
    EXPECT_STREQ(info->abbrev, strchr(c.name, '[') ? c.full_name : c.name);
    EXPECT_EQ(info->type, c.type);
    EXPECT_EQ(info->display, c.display);
  }
  // Message and group extensions are shown by their types' handles.
  EXPECT_EQ(field_registry->count("t.ext_msg"), 0u);
  EXPECT_EQ(field_registry->count("t.extgroup"), 0u);
  EXPECT_NE(*field_registry->at("t.ExtGroup")->ett, -1);
}

// The value gets no item; the next one still lies on its own bytes.
TEST_F(MessageTreeTest, MissingFieldHandleGivesNoItem) {
  const test_support::ScopedSetting keep(*field_registry);
  field_registry->erase("t.Scalars.i32");
  const Dispatch d = DispatchMessage(kClient, kScalarsPort,
                                     Encode("t.Scalars", "i32: 300 i64: 6"));
  EXPECT_EQ(d.err, "Couldnt find handle for t.Scalars.i32\n");
  EXPECT_EQ(TreeOf(d), (std::vector<WireItem>{
                           {0, "Scalars", 0, 5, "Scalars"},
                           {1, "i64", 3, 2, "i64: 6"},
                       }));
}

TEST_F(MessageTreeTest, MissingMessageHandleSkipsItsSpan) {
  const test_support::ScopedSetting keep(*field_registry);
  field_registry->erase("t.Outer");
  const Dispatch d = DispatchMessage(
      kClient, kDeepPort,
      Encode("t.Deep", "outer { id: 1 items { label: 'x' } } after: 9"));
  EXPECT_EQ(d.result, 0);
  EXPECT_EQ(d.err,
            "couldnt find handle for t.Outer\n"
            "Couldnt find leaf node for current message\n");
  // outer: tag 1 + length 1 + body 7.
  EXPECT_EQ(TreeOf(d), (std::vector<WireItem>{
                           {0, "Deep", 0, 12, "Deep"},
                           {1, "after", 9, 3, "after: 9"},
                       }));
}

TEST_F(MessageTreeTest, NoMatchingBinding) {
  const Bytes bytes{0x08, 0x01};
  const Dispatch d = DispatchMessage(1, 2, bytes);
  EXPECT_EQ(d.result, -1);
  EXPECT_EQ(d.err, "Failed to find match\n");
  EXPECT_EQ(TreeOf(d), (std::vector<WireItem>{
                           {0, "protobuf.text", 0, 2, "Failed to find match"},
                       }));
}

std::string RootType(const Dispatch& d) {
  return d.items.empty() ? "" : d.items[0].abbrev;
}

// Both overlap bindings match a datagram to their port; the earlier one in
// message_bindings takes it, so reversing them changes the taker.
TEST_F(MessageTreeTest, FirstMatchingBindingTakesTheMessage) {
  std::vector<size_t> overlap;
  for (size_t i = 0; i < message_bindings.size(); ++i)
    if (message_bindings[i]->matches_dst_port(kOverlapPort)) overlap.push_back(i);
  ASSERT_EQ(overlap.size(), 2u);
  const std::string first = message_bindings[overlap[0]]->descriptor->name();
  const std::string second = message_bindings[overlap[1]]->descriptor->name();
  ASSERT_NE(first, second);

  EXPECT_EQ(RootType(DispatchMessage(kClient, kOverlapPort, Bytes{})), first);
  const test_support::ScopedSetting keep(message_bindings);
  std::swap(message_bindings[overlap[0]], message_bindings[overlap[1]]);
  EXPECT_EQ(RootType(DispatchMessage(kClient, kOverlapPort, Bytes{})), second);
}

TEST_F(MessageTreeTest, SourcePortBindingDoesNotTakeTheReply) {
  const Bytes bytes = Encode("t.Outer", "id: 1");
  const Dispatch request = DispatchMessage(kReplyPort, kClient, bytes);
  EXPECT_EQ(RootType(request), "Outer");
  const Dispatch reply = DispatchMessage(kClient, kReplyPort, bytes);
  EXPECT_EQ(reply.result, -1);
  EXPECT_EQ(reply.err, "Failed to find match\n");
}

// In proto3 an optional field or a oneof member at its default value is
// set and shown; each value's item covers what the library sizes for the
// field (WireFormat::FieldByteSize) and the bytes it takes on the wire.
TEST_F(MessageTreeTest, Proto3OptionalAndOneofMembersAtDefault) {
  const char* const cases[] = {
      "opt: 0 opt_text: '' opt_level: LEVEL_ZERO num: 0 dbl: 0 flag: false "
      "f64: 0 u32: 0",
      "data: ''",
      "level: LEVEL_ZERO",
      "sub { }",
      "sub { v: 0 } u32: 300",
      "plain: -1 plain_text: 'x' opt: -1 level: LEVEL_HIGH",
      "num: -65",
      "subs { key: 'a' value { v: 5 } } u32: 1",
  };
  const google::protobuf::Descriptor* type = FindType("pr.Presence");
  ASSERT_NE(type, nullptr);
  google::protobuf::DynamicMessageFactory factory;
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    const Dispatch d = ExpectTreeMatchesWire(kPresencePort, "pr.Presence", text);
    std::unique_ptr<google::protobuf::Message> message(
        factory.GetPrototype(type)->New());
    ASSERT_TRUE(message->ParseFromArray(d.bytes.data(),
                                        static_cast<int>(d.bytes.size())));
    std::vector<const google::protobuf::FieldDescriptor*> fields;
    message->GetReflection()->ListFields(*message, &fields);
    for (const google::protobuf::FieldDescriptor* field : fields) {
      int shown = -1;
      for (const Item& item : d.items)
        if (item.depth == 1 && item.abbrev == field->name()) shown = item.length;
      if (field->cpp_type() == google::protobuf::FieldDescriptor::CPPTYPE_MESSAGE)
        continue;  // a message item also covers its type's fields
      EXPECT_EQ(shown, static_cast<int>(google::protobuf::internal::WireFormat::
                                            FieldByteSize(field, *message)))
          << field->name();
    }
  }
}

// A map entry carries its key and value on the wire even at their
// defaults, and its span counts them; in proto3 they are not set, yet each
// gets its item, so the value's item does not slide onto the key's bytes.
TEST_F(MessageTreeTest, Proto3MapEntryAtDefaultKeyShowsBoth) {
  const Dispatch d = ExpectTreeMatchesWire(
      kPresencePort, "pr.Presence", "subs { key: '' value { } }");
  EXPECT_EQ(TreeOf(d), (std::vector<WireItem>{
                           {0, "Presence", 0, 7, "Presence"},
                           {1, "SubsEntry", 0, 7, "subs[0]"},
                           {2, "key", 3, 2, "key: "},
                           {2, "Sub", 5, 2, "value"},
                       }));
}

// A plain proto3 field that the wire sets to its default is not set after
// decoding: no item, though the message's item covers its bytes.
TEST_F(MessageTreeTest, Proto3PlainFieldsAtDefaultOnTheWireAreNotShown) {
  // plain = 0, plain_text = "", then opt = 0.
  const Dispatch d = DispatchMessage(kClient, kPresencePort,
                                     Bytes{0x08, 0x00, 0x12, 0x00, 0x18, 0x00});
  EXPECT_EQ(d.result, 0);
  EXPECT_EQ(d.err, "");
  EXPECT_EQ(TreeOf(d), (std::vector<WireItem>{
                           {0, "Presence", 0, 6, "Presence"},
                           {1, "opt", 4, 2, "opt: 0"},
                       }));
}

}  // namespace
}  // namespace plugin_dissect
