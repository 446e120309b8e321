// Legal encodings other than the canonical one, written out byte by byte:
// every item must lie on the bytes its value came from, in the tree's
// order (fields by number, unknown fields after them in wire order). Each
// case is checked against the positions written out here and against the
// tests' own wire scanner.
#include <cctype>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/unknown_field_set.h>
#include <gtest/gtest.h>

#include "tests/plugin_dissect/dissect_fixture.h"
#include "tests/plugin_dissect/reflection_tree.h"
#include "tests/plugin_dissect/wire_scanner.h"

namespace plugin_dissect {
namespace {

// The client's port in every dispatch; the other port is the one that varies from case to case.
const guint32 kClient = 40000;

using MessageTreeValuesTest = DissectTest;
const char kUnknown[] = "protobuf.unknown";

// The library's decoding of bytes as type; null when it refuses them.
std::unique_ptr<google::protobuf::Message> Decoded(const char* type,
                                                   const Bytes& bytes) {
  // Messages from a DynamicMessageFactory must not outlive it, so it is static: the message
  // returned here can then be used for as long as the test needs it.
  static google::protobuf::DynamicMessageFactory factory;
  std::unique_ptr<google::protobuf::Message> message(
      factory.GetPrototype(FindType(type))->New());
  // ParseFromArray also fails when a required field is missing, so null does not always mean
  // malformed bytes.
  if (!message->ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))
    message.reset();
  return message;
}

// One encoding with the tree it must give. The plug-in is reached through port and the library
// through type, so the two must name the same message type; otherwise the tests would compare
// unrelated trees.
struct WireCase {
  // Also becomes part of the test's name, with an underscore for every character that is not a
  // letter or digit, so names must still differ after that.
  const char* name;
  guint32 port;
  // Full name of the message type, used to find the descriptor by which the library decodes the
  // bytes.
  const char* type;
  // The encoded message alone; the positions in tree count from its first byte.
  Bytes bytes;
  // Every item in pre-order, the message itself first. Positions are absolute at every depth, and
  // a merged message lies on its first occurrence only: where outer comes twice in t.Deep, its
  // item covers bytes 0 to 3 while its items[0] starts at 9.
  std::vector<WireItem> tree;
};

const WireCase kCases[] = {
    {"fields out of number order", 6003, "t.Outer",
     {0x12, 0x03, 0x0a, 0x01, 'a', 0x08, 0x05},
     {{0, "Outer", 0, 7, "Outer"},
      {1, "id", 5, 2, "id: 5"},
      {1, "Inner", 0, 5, "items[0]"},
      {2, "label", 2, 3, "label: a"}}},
    {"the last of two values wins", 6003, "t.Outer",
     {0x08, 0x01, 0x08, 0x02},
     {{0, "Outer", 0, 4, "Outer"}, {1, "id", 2, 2, "id: 2"}}},
    {"over-long varint", 6003, "t.Outer",
     {0x08, 0x96, 0x81, 0x80, 0x00},
     {{0, "Outer", 0, 5, "Outer"}, {1, "id", 0, 5, "id: 150"}}},
    {"over-long tag", 6003, "t.Outer",
     {0x88, 0x80, 0x00, 0x05},
     {{0, "Outer", 0, 4, "Outer"}, {1, "id", 0, 4, "id: 5"}}},
    {"over-long length prefix", 6003, "t.Outer",
     {0x12, 0x83, 0x80, 0x00, 0x0a, 0x01, 'a'},
     {{0, "Outer", 0, 7, "Outer"},
      {1, "Inner", 0, 7, "items[0]"},
      {2, "label", 4, 3, "label: a"}}},
    {"a message field twice is merged", 6004, "t.Deep",
     // outer { id: 1 }, after: 3, outer { items { label: 'x' } }
     {0x12, 0x02, 0x08, 0x01, 0x88, 0x01, 0x03, 0x12, 0x05, 0x12, 0x03, 0x0a,
      0x01, 'x'},
     {{0, "Deep", 0, 14, "Deep"},
      {1, "Outer", 0, 4, "outer"},
      {2, "id", 2, 2, "id: 1"},
      {2, "Inner", 9, 5, "items[0]"},
      {3, "label", 11, 3, "label: x"},
      {1, "after", 4, 3, "after: 3"}}},
    {"merged occurrences: the last value wins", 6004, "t.Deep",
     {0x12, 0x02, 0x08, 0x01, 0x12, 0x02, 0x08, 0x02},
     {{0, "Deep", 0, 8, "Deep"},
      {1, "Outer", 0, 4, "outer"},
      {2, "id", 6, 2, "id: 2"}}},
    {"a message sent twice, concatenated", 6003, "t.Outer",
     {0x08, 0x01, 0x12, 0x03, 0x0a, 0x01, 'a', 0x08, 0x02, 0x12, 0x03, 0x0a,
      0x01, 'b'},
     {{0, "Outer", 0, 14, "Outer"},
      {1, "id", 7, 2, "id: 2"},
      {1, "Inner", 2, 5, "items[0]"},
      {2, "label", 4, 3, "label: a"},
      {1, "Inner", 9, 5, "items[1]"},
      {2, "label", 11, 3, "label: b"}}},
    {"a group twice is merged", 6005, "t.WithGroup",
     {0x13, 0x08, 0x01, 0x14, 0x13, 0x12, 0x01, 'h', 0x14},
     {{0, "WithGroup", 0, 9, "WithGroup"},
      {1, "G", 0, 4, "g"},
      {2, "x", 1, 2, "x: 1"},
      {2, "y", 5, 3, "y: h"}}},
    {"a repeated field split into runs", 6002, "t.Repeats",
     {0x08, 0x01, 0x10, 0x02, 0x08, 0x03},
     {{0, "Repeats", 0, 6, "Repeats"},
      {1, "i32", 0, 2, "i32: 1"},
      {1, "i32", 4, 2, "i32: 3"},
      {1, "s32", 2, 2, "s32: 1"}}},
    {"a packed run for an unpacked field, between single values", 6002,
     "t.Repeats",
     {0x08, 0x05, 0x0a, 0x02, 0x01, 0x02, 0x08, 0x07},
     {{0, "Repeats", 0, 8, "Repeats"},
      {1, "i32", 0, 2, "i32: 5"},
      {1, "i32", 4, 1, "i32: 1"},
      {1, "i32", 5, 1, "i32: 2"},
      {1, "i32", 6, 2, "i32: 7"}}},
    {"single values for packed fields", 6002, "t.Repeats",
     {0x20, 0x01, 0x20, 0x02, 0x1d, 0x01, 0x00, 0x00, 0x00},
     {{0, "Repeats", 0, 9, "Repeats"},
      {1, "f32", 4, 5, "f32: 0x00000001"},
      {1, "packed_i32", 0, 2, "packed_i32: 1"},
      {1, "packed_i32", 2, 2, "packed_i32: 2"}}},
    {"two packed runs of one field", 6002, "t.Repeats",
     {0x22, 0x01, 0x05, 0x22, 0x02, 0x06, 0x07},
     {{0, "Repeats", 0, 7, "Repeats"},
      {1, "packed_i32", 2, 1, "packed_i32: 5"},
      {1, "packed_i32", 5, 1, "packed_i32: 6"},
      {1, "packed_i32", 6, 1, "packed_i32: 7"}}},
    {"unknown fields of every wire type", 6003, "t.Outer",
     {0x18, 0x96, 0x01,                                      // 3: varint
      0x21, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // 4: 64-bit
      0x08, 0x05,                                            // id
      0x2d, 0x0a, 0x0b, 0x0c, 0x0d,                          // 5: 32-bit
      0x32, 0x02, 'h', 'i',                                  // 6: bytes
      0x3b, 0x08, 0x01, 0x3c},                               // 7: group
     {{0, "Outer", 0, 27, "Outer"},
      {1, "id", 12, 2, "id: 5"},
      {1, kUnknown, 0, 3, "Unknown field 3 (varint): 150"},
      {1, kUnknown, 3, 9, "Unknown field 4 (64-bit): 0x0807060504030201"},
      {1, kUnknown, 14, 5, "Unknown field 5 (32-bit): 0x0d0c0b0a"},
      {1, kUnknown, 19, 4, "Unknown field 6 (length-delimited): 2 bytes"},
      {1, kUnknown, 23, 4, "Unknown field 7 (group): 2 bytes"}}},
    {"an unknown group holding a group", 6003, "t.Outer",
     {0x3b, 0x43, 0x08, 0x01, 0x44, 0x3c},
     {{0, "Outer", 0, 6, "Outer"},
      {1, kUnknown, 0, 6, "Unknown field 7 (group): 4 bytes"}}},
    {"an unknown field inside a nested message", 6003, "t.Outer",
     {0x12, 0x05, 0x0a, 0x01, 'a', 0x48, 0x01, 0x08, 0x03},
     {{0, "Outer", 0, 9, "Outer"},
      {1, "id", 7, 2, "id: 3"},
      {1, "Inner", 0, 7, "items[0]"},
      {2, "label", 2, 3, "label: a"},
      {2, kUnknown, 5, 2, "Unknown field 9 (varint): 1"}}},
    {"an undeclared field before a declared one", 6003, "t.Outer",
     {0x98, 0x06, 0x01, 0x08, 0x05},
     {{0, "Outer", 0, 5, "Outer"},
      {1, "id", 3, 2, "id: 5"},
      {1, kUnknown, 0, 3, "Unknown field 99 (varint): 1"}}},
    {"the largest field number, unknown", 6003, "t.Outer",
     {0xf8, 0xff, 0xff, 0xff, 0x0f, 0x01, 0x08, 0x05},
     {{0, "Outer", 0, 8, "Outer"},
      {1, "id", 6, 2, "id: 5"},
      {1, kUnknown, 0, 6, "Unknown field 536870911 (varint): 1"}}},
    {"known numbers with wire types not their own", 6003, "t.Outer",
     {0x0a, 0x01, 0x07, 0x10, 0x05},
     {{0, "Outer", 0, 5, "Outer"},
      {1, kUnknown, 0, 3, "Unknown field 1 (length-delimited): 1 bytes"},
      {1, kUnknown, 3, 2, "Unknown field 2 (varint): 5"}}},
    {"closed enum numbers the enum lacks", 6001, "t.Scalars",
     {0x70, 0x05, 0x70, 0x01, 0x70, 0x07},
     {{0, "Scalars", 0, 6, "Scalars"},
      {1, "color", 2, 2, "color: 1 ( GREEN )"},
      {1, kUnknown, 0, 2, "Unknown field 14 (varint): 5"},
      {1, kUnknown, 4, 2, "Unknown field 14 (varint): 7"}}},
    {"a closed enum number kept as the library widens it", 6001, "t.Scalars",
     {0x70, 0xfb, 0xff, 0xff, 0xff, 0x0f},
     {{0, "Scalars", 0, 6, "Scalars"},
      {1, kUnknown, 0, 6, "Unknown field 14 (varint): 18446744073709551611"}}},
    {"closed enum numbers the enum lacks in runs", 6002, "t.Repeats",
     {0x30, 0x05, 0x30, 0x01, 0x3a, 0x03, 0x01, 0x05, 0x00},
     {{0, "Repeats", 0, 9, "Repeats"},
      {1, "colors", 2, 2, "colors: 1 ( GREEN )"},
      {1, "packed_colors", 6, 1, "packed_colors: 1 ( GREEN )"},
      {1, "packed_colors", 8, 1, "packed_colors: 0 ( RED )"},
      {1, kUnknown, 0, 2, "Unknown field 6 (varint): 5"},
      {1, kUnknown, 7, 1, "Unknown field 7 (varint): 5"}}},
    // A map keeps, of each key, the entry that came last; the tree lists
    // the kept entries in wire order, as reflection lists the entries.
    {"map entries in wire order, a key twice", 6009, "t.WithMap",
     {0x0a, 0x05, 0x0a, 0x01, 'b', 0x10, 0x01,
      0x0a, 0x05, 0x0a, 0x01, 'a', 0x10, 0x02,
      0x10, 0x07,
      0x0a, 0x05, 0x0a, 0x01, 'b', 0x10, 0x03},
     {{0, "WithMap", 0, 23, "WithMap"},
      {1, "CountsEntry", 7, 7, "counts[0]"},
      {2, "key", 9, 3, "key: a"},
      {2, "value", 12, 2, "value: 2"},
      {1, "CountsEntry", 16, 7, "counts[1]"},
      {2, "key", 18, 3, "key: b"},
      {2, "value", 21, 2, "value: 3"},
      {1, "tail", 14, 2, "tail: 7"}}},
    // What the replaced entry held goes with it, its unknown fields too.
    {"a map key twice, the first entry with an unknown field", 6009,
     "t.WithMap",
     {0x0a, 0x05, 0x0a, 0x01, 'a', 0x18, 0x01,
      0x0a, 0x05, 0x0a, 0x01, 'a', 0x10, 0x02},
     {{0, "WithMap", 0, 14, "WithMap"},
      {1, "CountsEntry", 7, 7, "counts[0]"},
      {2, "key", 9, 3, "key: a"},
      {2, "value", 12, 2, "value: 2"}}},
    {"an int32 map key twice", 6009, "t.WithMap",
     {0x1a, 0x04, 0x08, 0x01, 0x10, 0x00, 0x1a, 0x04, 0x08, 0x01, 0x10, 0x01},
     {{0, "WithMap", 0, 12, "WithMap"},
      {1, "IdsEntry", 6, 6, "ids[0]"},
      {2, "key", 8, 2, "key: 1"},
      {2, "value", 10, 2, "value: 1"}}},
    // The kept entry's value is its own, not merged with the one before.
    {"a map key twice with a message value", 6009, "t.WithMap",
     {0x22, 0x07, 0x08, 0x02, 0x12, 0x03, 0x0a, 0x01, 'a',
      0x22, 0x02, 0x08, 0x02},
     {{0, "WithMap", 0, 13, "WithMap"},
      {1, "InnersEntry", 9, 4, "inners[0]"},
      {2, "key", 11, 2, "key: 1"}}},
    {"a message value kept whole beside a dropped entry", 6009, "t.WithMap",
     {0x22, 0x02, 0x08, 0x02,
      0x22, 0x07, 0x08, 0x02, 0x12, 0x03, 0x0a, 0x01, 'b'},
     {{0, "WithMap", 0, 13, "WithMap"},
      {1, "InnersEntry", 4, 9, "inners[0]"},
      {2, "key", 6, 2, "key: 1"},
      {2, "Inner", 8, 5, "value"},
      {3, "label", 10, 3, "label: b"}}},
    // Keys are equal by value: -1 in ten bytes and in five, a key left
    // out and 0 written out in three bytes, any nonzero bool.
    {"map keys equal by value", 6009, "t.WithMap",
     {0x1a, 0x0d, 0x08, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
      0x01, 0x10, 0x01,
      0x1a, 0x02, 0x10, 0x05,
      0x1a, 0x08, 0x08, 0xff, 0xff, 0xff, 0xff, 0x0f, 0x10, 0x02,
      0x1a, 0x06, 0x08, 0x80, 0x80, 0x00, 0x10, 0x06,
      0x2a, 0x04, 0x08, 0x01, 0x10, 0x01,
      0x2a, 0x04, 0x08, 0x02, 0x10, 0x02},
     {{0, "WithMap", 0, 49, "WithMap"},
      {1, "IdsEntry", 19, 10, "ids[0]"},
      {2, "key", 21, 6, "key: -1"},
      {2, "value", 27, 2, "value: 2"},
      {1, "IdsEntry", 29, 8, "ids[1]"},
      {2, "key", 31, 4, "key: 0"},
      {2, "value", 35, 2, "value: 6"},
      {1, "FlagsEntry", 43, 6, "flags[0]"},
      {2, "key", 45, 2, "key: True"},
      {2, "value", 47, 2, "value: 2"}}},
    {"map entries without a value, without a key, value first", 6009,
     "t.WithMap",
     {0x0a, 0x03, 0x0a, 0x01, 'a',
      0x0a, 0x02, 0x10, 0x05,
      0x0a, 0x05, 0x10, 0x01, 0x0a, 0x01, 'c'},
     {{0, "WithMap", 0, 16, "WithMap"},
      {1, "CountsEntry", 0, 5, "counts[0]"},
      {2, "key", 2, 3, "key: a"},
      {1, "CountsEntry", 5, 4, "counts[1]"},
      {2, "value", 7, 2, "value: 5"},
      {1, "CountsEntry", 9, 7, "counts[2]"},
      {2, "key", 13, 3, "key: c"},
      {2, "value", 11, 2, "value: 1"}}},
    {"a map entry's key and value at their defaults", 6009, "t.WithMap",
     {0x0a, 0x04, 0x0a, 0x00, 0x10, 0x00},
     {{0, "WithMap", 0, 6, "WithMap"},
      {1, "CountsEntry", 0, 6, "counts[0]"},
      {2, "key", 2, 2, "key: "},
      {2, "value", 4, 2, "value: 0"}}},
    {"a oneof message set again after a switch", 6011, "pr.Presence",
     // sub { v: 1 }, num: 1, sub { v: 2 }
     {0x4a, 0x02, 0x08, 0x01, 0x30, 0x02, 0x4a, 0x02, 0x08, 0x02},
     {{0, "Presence", 0, 10, "Presence"},
      {1, "Sub", 6, 4, "sub"},
      {2, "v", 8, 2, "v: 2"}}},
    {"a oneof message merged", 6011, "pr.Presence",
     {0x4a, 0x02, 0x08, 0x01, 0x4a, 0x00},
     {{0, "Presence", 0, 6, "Presence"},
      {1, "Sub", 0, 4, "sub"},
      {2, "v", 2, 2, "v: 1"}}},
    {"an overwritten oneof member", 6011, "pr.Presence",
     {0x30, 0x02, 0x3a, 0x01, 'A'},
     {{0, "Presence", 0, 5, "Presence"}, {1, "data", 2, 3, "data: A"}}},
    {"a oneof scalar set again after a switch", 6011, "pr.Presence",
     // num: 1, data: "A", num: 2
     {0x30, 0x02, 0x3a, 0x01, 'A', 0x30, 0x04},
     {{0, "Presence", 0, 7, "Presence"}, {1, "num", 5, 2, "num: 2"}}},
    {"a proto3 scalar sent at its default", 6011, "pr.Presence",
     {0x08, 0x05, 0x08, 0x00, 0x18, 0x01},
     {{0, "Presence", 0, 6, "Presence"}, {1, "opt", 4, 2, "opt: 1"}}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// WireCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const WireCase& c, std::ostream* out) { *out << c.name; }

// Joins the fixture's dispatching with a parameter, which TEST_P needs; each test below runs once
// for every entry of kCases.
class WireSpansTest : public DissectTest,
                      public testing::WithParamInterface<WireCase> {};

TEST_P(WireSpansTest, ItemsLieOnTheirBytes) {
  const WireCase& c = GetParam();
  const Dispatch d = DispatchMessage(kClient, c.port, c.bytes);
  // The cases are unusual but legal, so the dispatch must neither fail nor report an error.
  EXPECT_EQ(d.result, 0);
  EXPECT_EQ(d.err, "");
  const std::vector<WireItem> tree = AsWireItems(d.items);
  // The same tree is held against two expectations made independently of each other. If only one
  // of them fails, the mistake may lie in the hand-written tree or in the scanner rather than in
  // the plug-in.
  EXPECT_EQ(tree, c.tree);
  EXPECT_EQ(tree, ExpectedItems(c.type, c.bytes, 0));
  // Checked apart from the comparisons, so that a span outside the bytes is reported as such even
  // if the expected tree had the same mistake.
  for (const WireItem& item : tree) {
    EXPECT_GE(item.pos, 0) << item;
    EXPECT_LE(item.pos + item.length, static_cast<int>(c.bytes.size())) << item;
  }
}

// The unknown items of each message are the fields that the library set
// aside for it, number for number and value for value.
TEST_P(WireSpansTest, UnknownItemsAreTheLibrarysUnknownFields) {
  // No dispatch here: the library is held against the tree written out in the case.
  // ItemsLieOnTheirBytes holds the plug-in to that same tree, and the two tests together tie the
  // plug-in to the library.
  const WireCase& c = GetParam();
  const std::unique_ptr<google::protobuf::Message> message =
      Decoded(c.type, c.bytes);
  // An assertion rather than an expectation, as the next statement dereferences the message.
  ASSERT_NE(message, nullptr);
  // The set belongs to the message, which therefore has to stay alive to the end of the test. It
  // holds the unknown fields of the outermost message only; nested messages have sets of their
  // own.
  const google::protobuf::UnknownFieldSet& set =
      message->GetReflection()->GetUnknownFields(*message);
  std::vector<std::string> texts;
  for (int i = 0; i < set.field_count(); ++i) {
    const google::protobuf::UnknownField& f = set.field(i);
    // Builds the label in the same wording as the tree's, so that plain string comparison covers
    // number, wire type and value at once.
    std::string text = "Unknown field " + std::to_string(f.number()) + " ";
    // The longest text put here is 0x with 16 digits, 19 bytes with the terminator.
    char value[32];
    switch (f.type()) {
      case google::protobuf::UnknownField::TYPE_VARINT:
        // Printed as unsigned 64 bits. The closed enum number -5 was widened with its sign by the
        // library and so appears as 18446744073709551611.
        text += "(varint): " + std::to_string(f.varint());
        break;
      case google::protobuf::UnknownField::TYPE_FIXED64:
        // Padded to 16 digits, and to 8 for the 32-bit type, since leading zeros are part of the
        // label.
        snprintf(value, sizeof value, "0x%016llx",
                 static_cast<unsigned long long>(f.fixed64()));
        text += std::string("(64-bit): ") + value;
        break;
      case google::protobuf::UnknownField::TYPE_FIXED32:
        snprintf(value, sizeof value, "0x%08x", f.fixed32());
        text += std::string("(32-bit): ") + value;
        break;
      case google::protobuf::UnknownField::TYPE_LENGTH_DELIMITED:
        // The size of the content alone, without tag and length prefix: 32 02 'h' 'i' gives 2
        // bytes.
        text += "(length-delimited): " +
                std::to_string(f.length_delimited().size()) + " bytes";
        break;
      case google::protobuf::UnknownField::TYPE_GROUP:
        // Ends before the size, and the expected text is cut at the same place below.
        text += "(group): ";
        break;
    }
    texts.push_back(text);
  }
  std::vector<std::string> shown;
  for (const WireItem& item : c.tree) {
    // Depth 1 leaves the outermost message's own unknown fields, to match the set read above. For
    // the unknown field inside a nested message, at depth 2, both lists are empty.
    if (item.depth != 1 || item.abbrev != kUnknown) continue;
    // A group's length is not kept by the library.
    const size_t group = item.text.find("(group): ");
    // "(group): " has 9 characters, so "Unknown field 7 (group): 2 bytes" is cut right after the
    // space, where the library's text ends.
    shown.push_back(group == std::string::npos ? item.text
                                               : item.text.substr(0, group + 9));
  }
  // Compares order as well: both lists must give the unknown fields in wire order.
  EXPECT_EQ(shown, texts);
}

// The values read from the wire are those that reflection gives of the
// library's decoded message, text for text.
TEST_P(WireSpansTest, ValuesAreThoseOfReflection) {
  const WireCase& c = GetParam();
  // d stays in scope for the whole test because the tree walked below is that of its packet.
  const Dispatch d = DispatchMessage(kClient, c.port, c.bytes);
  const std::unique_ptr<google::protobuf::Message> message =
      Decoded(c.type, c.bytes);
  ASSERT_NE(message, nullptr);
  std::string why;
  // why is filled in by the call and streamed only when the expectation fails, so it is read after
  // it was written. The root is passed, not the message's item, because the comparison starts with
  // the children of the node it is given.
  EXPECT_TRUE(SameAsReflection(d.packet->root(), *message, &why)) << why;
}

// The last argument makes a readable test name of each case; without it the cases would be told
// apart by index only.
INSTANTIATE_TEST_SUITE_P(Encodings, WireSpansTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<WireCase>& case_info) {
                           std::string name;
                           // GoogleTest allows only letters, digits and underscores in these
                           // names: "over-long tag" becomes "over_long_tag". The cast is needed
                           // because isalnum is undefined for negative values, which a plain char
                           // can have.
                           for (const char* p = case_info.param.name; *p; ++p)
                             name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });


// Values at the edges of their types, as the library reads them: bits
// past a 32-bit type dropped, floats bit for bit, a bool of any nonzero
// varint, strings with zero bytes and bytes that are no UTF-8, open enum
// numbers the enum lacks, proto3 fields at their default (not listed),
// and a proto3 map entry without its value.
TEST_F(MessageTreeValuesTest, EdgeValuesAreThoseOfReflection) {
  // No tree is written out here, unlike in WireCase: what to expect comes from reflection and from
  // the wire scanner.
  struct ValueCase {
    const char* name;
    guint32 port;
    // Has to be the type that port stands for, as in WireCase.
    const char* type;
    Bytes bytes;
  };
  // Some values worked out: 5d is field 11 as 32 bits, and 00 00 c0 7f after it gives the bits
  // 0x7fc00000, a NaN. The varint 85 80 80 80 10 is 5 + 2^32, which an int32 reads as 5. In 82 80
  // 80 80 10 the low 32 bits are 2, in zigzag 1. The tag c0 bb 01 is 24000, field 3000 as a
  // varint. The enum bytes ac 82 00 are 44 + 256 = 300. In the map entry, aa 01 is 170, field 21,
  // and its 3 bytes hold the key alone.
  const ValueCase cases[] = {
      {"float NaN", 6001, "t.Scalars", {0x5d, 0x00, 0x00, 0xc0, 0x7f}},
      {"float -0", 6001, "t.Scalars", {0x5d, 0x00, 0x00, 0x00, 0x80}},
      {"float infinity", 6001, "t.Scalars", {0x5d, 0x00, 0x00, 0x80, 0x7f}},
      {"float denormal", 6001, "t.Scalars", {0x5d, 0x01, 0x00, 0x00, 0x00}},
      {"double NaN with a payload", 6001, "t.Scalars",
       {0x61, 0x01, 0, 0, 0, 0, 0, 0xf8, 0x7f}},
      {"double -0", 6001, "t.Scalars", {0x61, 0, 0, 0, 0, 0, 0, 0, 0x80}},
      {"packed doubles NaN and -infinity", 6002, "t.Repeats",
       {0x4a, 0x10, 0, 0, 0, 0, 0, 0, 0xf8, 0x7f, 0, 0, 0, 0, 0, 0, 0xf0, 0xff}},
      {"int32 of a 64-bit varint", 6001, "t.Scalars",
       {0x08, 0x85, 0x80, 0x80, 0x80, 0x10}},
      {"uint32 of a 64-bit varint", 6001, "t.Scalars",
       {0x18, 0x80, 0x80, 0x80, 0x80, 0x20}},
      {"sint32 of 32 bits set", 6001, "t.Scalars",
       {0x28, 0xff, 0xff, 0xff, 0xff, 0x0f}},
      {"sint32 of a 64-bit varint", 6001, "t.Scalars",
       {0x28, 0x82, 0x80, 0x80, 0x80, 0x10}},
      {"sint64 of all bits", 6001, "t.Scalars",
       {0x30, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}},
      {"int64 minimum", 6001, "t.Scalars",
       {0x10, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}},
      {"uint64 with bits past the 64th", 6001, "t.Scalars",
       {0x20, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}},
      {"bool of 2", 6001, "t.Scalars", {0x68, 0x02}},
      {"bool of bit 63", 6001, "t.Scalars",
       {0x68, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}},
      {"enum -1 in 5 bytes", 6001, "t.Scalars", {0x70, 0xff, 0xff, 0xff, 0xff, 0x0f}},
      {"enum in an over-long varint", 6001, "t.Scalars", {0x70, 0xac, 0x82, 0x00}},
      {"string with bytes that are no UTF-8 and a zero", 6001, "t.Scalars",
       {0x7a, 0x04, 0xff, 0xfe, 0x00, 'A'}},
      {"far field number", 6001, "t.Scalars", {0xc0, 0xbb, 0x01, 0x05}},
      {"proto3 fields back at their defaults", 6010, "p3.P3",
       {0x18, 0x05, 0x18, 0x00, 0x2a, 0x00}},
      {"open enum numbers the enum lacks", 6010, "p3.P3",
       {0x22, 0x02, 0x07, 0x01}},
      {"proto3 int32 whose low 32 bits are 0", 6011, "pr.Presence",
       {0x08, 0x80, 0x80, 0x80, 0x80, 0x10}},
      {"oneof enum number the enum lacks", 6011, "pr.Presence", {0x40, 0x09}},
      {"proto3 optional double -0", 6011, "pr.Presence",
       {0x51, 0, 0, 0, 0, 0, 0, 0, 0x80}},
      {"proto3 map entry without its value", 6011, "pr.Presence",
       {0xaa, 0x01, 0x03, 0x0a, 0x01, 'k'}},
  };
  for (const ValueCase& c : cases) {
    // All cases share one test, so a failure would not otherwise say which of them it belongs to.
    SCOPED_TRACE(c.name);
    const Dispatch d = DispatchMessage(kClient, c.port, c.bytes);
    EXPECT_EQ(d.result, 0);
    const std::unique_ptr<google::protobuf::Message> message =
        Decoded(c.type, c.bytes);
    // Returns from the whole test, so the cases after a refused one are not run.
    ASSERT_NE(message, nullptr);
    std::string why;
    // Floating-point items are compared with their bits, so a NaN's payload counts although the
    // text does not show it. For the map entry without its value, reflection's item for the value
    // is optional and may be missing.
    EXPECT_TRUE(SameAsReflection(d.packet->root(), *message, &why)) << why;
    // Adds what the comparison with reflection leaves out: the spans and the unknown fields, such
    // as the enum number -1 if the enum lacks it.
    EXPECT_EQ(AsWireItems(d.items), ExpectedItems(c.type, c.bytes, 0));
  }
}

}  // namespace
}  // namespace plugin_dissect
