// Why a message failed to decode: the reason item under "Failed parse
// message", its text and span for each way bytes can break, and the wire
// walk behind it agreeing with the library about which bytes it refuses.
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/stubs/logging.h>

#include "plugins/protobuf/parse_failure.h"
#include "plugins/protobuf/wire_walk.h"
#include "tests/plugin_dissect/dissect_fixture.h"
#include "tests/plugin_dissect/wire_scanner.h"

namespace plugin_dissect {
namespace {

using test_support::Concat;

// Ports of the test config's bindings (tests/plugin_dissect/config).
const guint32 kClient = 40000;
const guint32 kRepeatsPort = 6002;
const guint32 kOuterPort = 6003;
const guint32 kGroupPort = 6005;
const guint32 kReqPort = 6006;
const guint32 kProto3Port = 6010;
const guint32 kPresencePort = 6011;
const guint32 kReqHolderPort = 6012;

struct FailureCase {
  const char* name;
  guint32 port;
  Bytes bytes;
  const char* reason;
  int pos;  // the reason's item runs from here to the end of the message
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class ParseFailureTest : public DissectTest,
                         public testing::WithParamInterface<FailureCase> {};

// The failure item over the buffer as before, the reason under it, the
// raw decode of the bytes before the break after it, and only the
// plug-in's own line on standard error.
TEST_P(ParseFailureTest, ReasonItemUnderTheFailureItem) {
  const FailureCase& c = GetParam();
  const Dispatch d = DispatchMessage(kClient, c.port, c.bytes);
  EXPECT_EQ(d.result, -1);
  EXPECT_EQ(d.err, "Failed to parse message.\n");
  const int length = static_cast<int>(c.bytes.size());
  // Missing required fields break nothing on the wire: all bytes parse.
  const int parsed =
      std::string(c.reason).rfind("Missing required", 0) == 0 ? length : c.pos;
  std::vector<WireItem> items = AsWireItems(d.items);
  ASSERT_GE(items.size(), 3u);
  EXPECT_EQ(std::vector<WireItem>(items.begin(), items.begin() + 3),
            (std::vector<WireItem>{
                {0, "protobuf.text", 0, length, "Failed parse message"},
                {1, "protobuf.text", c.pos, length - c.pos, c.reason},
                {1, "protobuf.text", 0, parsed,
                 "[Raw decode up to offset " + std::to_string(parsed) + "]"},
            }));
  // Under it the raw items of those bytes, the whole of them.
  int covered = 0;
  for (size_t i = 3; i < items.size(); ++i) {
    EXPECT_EQ(items[i].abbrev, "protobuf.raw") << items[i].text;
    EXPECT_GE(items[i].depth, 2);
    EXPECT_LE(items[i].pos + items[i].length, parsed) << items[i].text;
    if (items[i].depth == 2) {
      EXPECT_EQ(items[i].pos, covered) << items[i].text;
      covered = items[i].pos + items[i].length;
    }
  }
  EXPECT_EQ(covered, parsed);
}

// Outer: id (1, int32), items (2, Inner: label (1, string)).
// WithGroup: a (1), group G (2), b (3). Repeats: f32 (3, packed fixed32),
// packed_i32 (4). P3 (proto3): x (3), name (5). Presence (proto3): subs
// (21, map<string, Sub>). Req: must (1, required), inner (2).
INSTANTIATE_TEST_SUITE_P(
    Wire, ParseFailureTest,
    testing::Values(
        FailureCase{"TagCut", kOuterPort, {0x08, 0x01, 0x80},
                    "Truncated varint at offset 2", 2},
        FailureCase{"VarintCut", kOuterPort, {0x08},
                    "Truncated varint at offset 0", 0},
        // The varint's last byte lies past the end of its message.
        FailureCase{"VarintCrossesItsMessage", kOuterPort,
                    {0x12, 0x02, 0x0a, 0x96, 0x01},
                    "Truncated varint at offset 2", 2},
        FailureCase{"PackedVarintCut", kRepeatsPort, {0x22, 0x02, 0x01, 0x80},
                    "Truncated varint at offset 0", 0},
        FailureCase{"LengthCut", kOuterPort, {0x12, 0x80},
                    "Truncated varint at offset 0", 0},
        FailureCase{"OneByteShortOfAField", kOuterPort,
                    {0x08, 0x96, 0x01, 0x12, 0x04, 0x0a, 0x02, 'a'},
                    "Length 4 at offset 3 runs past the end", 3},
        FailureCase{"LengthPastItsMessage", kOuterPort,
                    {0x12, 0x02, 0x0a, 0x05, 0x08, 0x01},
                    "Length 5 at offset 2 runs past the end", 2},
        FailureCase{"LengthOf4GiB", kOuterPort,
                    {0x0a, 0xff, 0xff, 0xff, 0xff, 0x0f},
                    "Length 4294967295 at offset 0 runs past the end", 0},
        FailureCase{"WireType7", kOuterPort, {0x0f},
                    "Invalid wire type 7 at offset 0", 0},
        FailureCase{"WireType6AfterAField", kOuterPort, {0x08, 0x01, 0x0e, 0x00},
                    "Invalid wire type 6 at offset 2", 2},
        FailureCase{"UnknownGroupNotClosed", kOuterPort, {0x1b, 0x08, 0x01},
                    "Group 3 opened at offset 0 is not closed", 0},
        FailureCase{"GroupNotClosed", kGroupPort, {0x08, 0x01, 0x13, 0x08, 0x02},
                    "Group 2 opened at offset 2 is not closed", 2},
        // A group must close inside the message that holds it.
        FailureCase{"GroupNotClosedInItsMessage", kOuterPort,
                    {0x12, 0x01, 0x1b, 0x1c},
                    "Group 3 opened at offset 2 is not closed", 2},
        FailureCase{"EndGroupAlone", kOuterPort, {0x08, 0x01, 0x0c},
                    "End-group tag at offset 2 closes no group", 2},
        FailureCase{"EndGroupOfAnotherGroup", kOuterPort, {0x1b, 0x24, 0x1c},
                    "End-group tag at offset 1 closes no group", 1},
        FailureCase{"EndGroupInANestedMessage", kOuterPort, {0x12, 0x01, 0x0c},
                    "End-group tag at offset 2 closes no group", 2},
        FailureCase{"FieldNumberZero", kOuterPort, {0x08, 0x01, 0x00},
                    "Field number 0 at offset 2", 2},
        FailureCase{"FieldNumberZeroLengthDelimited", kOuterPort, {0x02, 0x00},
                    "Field number 0 at offset 0", 0},
        // 101 groups one inside the other; the 101st is one too deep.
        FailureCase{"GroupsDeeperThan100", kOuterPort,
                    Concat({Repeat({0x1b}, 101), Repeat({0x1c}, 101)}),
                    "Nesting deeper than 100 at offset 100", 100},
        // A message counts as a level: items and then 100 groups in it.
        FailureCase{"MessageAndGroupsDeeperThan100", kOuterPort,
                    Concat({{0x12, 0xc8, 0x01},
                            Repeat({0x1b}, 100),
                            Repeat({0x1c}, 100)}),
                    "Nesting deeper than 100 at offset 102", 102},
        FailureCase{"InvalidUtf8", kProto3Port, {0x2a, 0x01, 0xff},
                    "Invalid UTF-8 in string field p3.P3.name at offset 0", 0},
        // An over-long encoding of U+0000 after a valid field.
        FailureCase{"OverlongUtf8AfterAField", kProto3Port,
                    {0x18, 0x05, 0x2a, 0x02, 0xc0, 0x80},
                    "Invalid UTF-8 in string field p3.P3.name at offset 2", 2},
        FailureCase{"InvalidUtf8InAMapKey", kPresencePort,
                    {0xaa, 0x01, 0x03, 0x0a, 0x01, 0xff},
                    "Invalid UTF-8 in string field pr.Presence.SubsEntry.key "
                    "at offset 3",
                    3},
        FailureCase{"MissingRequiredOfAnEmptyMessage", kReqPort, {},
                    "Missing required fields: must", 0},
        FailureCase{"MissingRequiredBesideASetField", kReqPort, {0x12, 0x00},
                    "Missing required fields: must", 0},
        // req without must, reqs[0] without, reqs[1] with it.
        FailureCase{"MissingRequiredBelowTheRoot", kReqHolderPort,
                    {0x0a, 0x00, 0x12, 0x00, 0x12, 0x02, 0x08, 0x01},
                    "Missing required fields: req.must, reqs[0].must", 0},
        // Broken bytes are the reason, also where a required field lacks.
        FailureCase{"BrokenAndMissingRequired", kReqPort, {0x12, 0x00, 0x0f},
                    "Invalid wire type 7 at offset 2", 2},
        // Tags: five bytes that do not end are no 32-bit varint; fewer
        // that the end cuts off are a varint cut short.
        FailureCase{"TagOf5BytesThatDoesNotEnd", kOuterPort,
                    {0xff, 0xff, 0xff, 0xff, 0xff}, "Invalid tag at offset 0", 0},
        FailureCase{"TagOf6Bytes", kOuterPort,
                    {0x08, 0x01, 0x88, 0x80, 0x80, 0x80, 0x80, 0x00, 0x01},
                    "Invalid tag at offset 2", 2},
        FailureCase{"TagOf4BytesCut", kOuterPort, {0x08, 0x01, 0xff, 0xff, 0xff, 0xff},
                    "Truncated varint at offset 2", 2},
        // Fixed-width values cut short, known and unknown, also by the end
        // of the message that holds them.
        FailureCase{"Fixed64AloneWithNoBytes", kOuterPort, {0x61},
                    "Truncated 64-bit value at offset 0", 0},
        FailureCase{"Fixed64CutAfterAField", kOuterPort,
                    {0x08, 0x01, 0x61, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07},
                    "Truncated 64-bit value at offset 2", 2},
        FailureCase{"Fixed32Cut", kOuterPort, {0x1d, 0x01, 0x02},
                    "Truncated 32-bit value at offset 0", 0},
        FailureCase{"Fixed32CrossesItsMessage", kOuterPort,
                    {0x12, 0x03, 0x0d, 0x01, 0x02, 0x03, 0x04},
                    "Truncated 32-bit value at offset 2", 2},
        // A packed run of fixed-width values whose length is no multiple of
        // their size: the run's tag.
        FailureCase{"PackedFixed32OfThreeBytes", kRepeatsPort,
                    {0x1a, 0x03, 0x01, 0x02, 0x03},
                    "Truncated 32-bit value at offset 0", 0},
        FailureCase{"PackedDoublesOf12Bytes", kRepeatsPort,
                    Concat({{0x08, 0x01, 0x4a, 0x0c}, Repeat({0x01}, 12)}),
                    "Truncated 64-bit value at offset 2", 2},
        // Longer than the library reads.
        FailureCase{"VarintOf11Bytes", kOuterPort,
                    Concat({{0x08}, Repeat({0xff}, 10), {0x01}}),
                    "Varint longer than 10 bytes at offset 0", 0},
        FailureCase{"PackedVarintOf11Bytes", kRepeatsPort,
                    Concat({{0x22, 0x0b}, Repeat({0x80}, 10), {0x01}}),
                    "Varint longer than 10 bytes at offset 0", 0},
        // Too long and cut short by the run's end at once: too long.
        FailureCase{"PackedVarintOf11BytesCutByTheRunsEnd", kRepeatsPort,
                    Concat({{0x22, 0x0c, 0x01}, Repeat({0x80}, 11)}),
                    "Varint longer than 10 bytes at offset 0", 0},
        FailureCase{"LengthPrefixOf6Bytes", kOuterPort,
                    {0x08, 0x01, 0x12, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00},
                    "Length prefix longer than 5 bytes at offset 2", 2},
        FailureCase{"LengthPrefixOf11Bytes", kOuterPort,
                    Concat({{0x12}, Repeat({0x80}, 10), {0x00}}),
                    "Length prefix longer than 5 bytes at offset 0", 0}),
    [](const testing::TestParamInfo<FailureCase>& param) {
      return std::string(param.param.name);
    });

using LibraryLogTest = DissectTest;

// A proto2 string may hold any bytes; the library decodes it but logs a
// line of its own, which must not reach the console.
TEST_F(LibraryLogTest, DecodingIsQuiet) {
  ExpectDecodedAsOnTheWire(kClient, kOuterPort, "t.Outer",
                           {0x12, 0x03, 0x0a, 0x01, 0xff});
}

// The walk that finds the reason must refuse exactly the bytes that the
// library refuses, or a reason would be given for bytes it took, or none
// for bytes it refused. Checked on valid messages of every test type, on
// many broken variants of each (cut short, a byte replaced, bytes put in),
// on short random runs of the type's tags and on deep nesting; and every
// refusal gets a reason that says what broke.
using WireWalkTest = DissectTest;

TEST_F(WireWalkTest, RefusesWhatTheLibraryRefuses) {
  struct Valid {
    const char* type;
    const char* text;
  };
  const Valid valid[] = {
      {"t.Outer", "id: 150 items { label: 'ab' } items { }"},
      {"t.Scalars",
       "i32: -7 u64: 10 s32: -11 f32: 13 f64: 14 flt: 1.5 dbl: 2.5 flag: true "
       "color: NEG text: 'h' u32_16: 70000 blob: '\\001' far: -1"},
      {"t.Repeats",
       "i32: [1, -1] f32: [1, 2] packed_i32: [300, -2] names: ['x'] "
       "packed_colors: [BIG] dbls: [0.5] packed_s64: [-1]"},
      {"t.WithGroup", "a: 1 G { x: 2 y: 'hi' } b: 3 R { z: 1 } R { } c: 4"},
      {"t.Deep", "outer { id: 1 items { label: 'x' } } inner { } after: 2"},
      {"t.Ext", "a: 1 [t.ext_num]: 5 [t.ext_msg] { h: 7 } b: 2"},
      {"t.WithMap", "counts { key: 'a' value: 1 } tail: 2"},
      {"t.ReqHolder", "req { must: 1 } reqs { must: 2 inner { label: 'y' } }"},
      {"p3.P3", "nums: [1, 300] plain: [1] x: 5 modes: [MODE_ON] name: 'n\\303\\251'"},
      {"pr.Presence", "opt: 0 plain_text: 'z' sub { v: 1 } subs { key: 'k' value { } }"},
  };
  const uint8_t specials[] = {0x00, 0x02, 0x03, 0x04, 0x07, 0x0c, 0x0f,
                              0x7f, 0x80, 0xc0, 0xff};
  std::mt19937 random(20261222);
  google::protobuf::DynamicMessageFactory factory;
  google::protobuf::LogSilencer quiet;
  for (const Valid& v : valid) {
    const google::protobuf::Descriptor* type = FindType(v.type);
    ASSERT_NE(type, nullptr);
    const Bytes original = Encode(v.type, v.text);
    std::vector<Bytes> inputs{original};
    for (size_t cut = 0; cut < original.size(); ++cut)
      inputs.emplace_back(original.begin(), original.begin() + cut);
    for (size_t at = 0; at < original.size(); ++at) {
      for (uint8_t special : specials) {
        Bytes changed = original;
        changed[at] = special;
        inputs.push_back(changed);
      }
      for (int i = 0; i < 4; ++i) {
        Bytes inserted = original;
        inserted.insert(inserted.begin() + at, static_cast<uint8_t>(random()));
        inputs.push_back(inserted);
      }
    }
    // Short runs of tags of the type's own fields in every wire type,
    // small numbers and the bytes above.
    std::vector<uint8_t> alphabet(std::begin(specials), std::end(specials));
    for (int i = 0; i < type->field_count(); ++i) {
      const int number = type->field(i)->number();
      if (number >= 16) continue;
      for (int wire_type = 0; wire_type < 6; ++wire_type)
        alphabet.push_back(static_cast<uint8_t>(number << 3 | wire_type));
    }
    for (uint8_t small = 1; small < 9; ++small) alphabet.push_back(small);
    for (int i = 0; i < 3000; ++i) {
      Bytes made(1 + random() % 16);
      for (uint8_t& byte : made) byte = alphabet[random() % alphabet.size()];
      inputs.push_back(made);
    }
    // Groups nested right up to the library's limit and past it.
    for (int depth = 98; depth <= 101; ++depth)
      inputs.push_back(Concat({Repeat({0x7b}, depth), Repeat({0x7c}, depth)}));
    for (const Bytes& input : inputs) {
      std::unique_ptr<google::protobuf::Message> message(
          factory.GetPrototype(type)->New());
      const bool taken = message->ParsePartialFromArray(
          input.data(), static_cast<int>(input.size()));
      const WireBreak found =
          walk_wire(type, input.data(), input.size(), nullptr);
      EXPECT_EQ(found.reason == WireBreak::kNone, taken)
          << v.type << " " << testing::PrintToString(input) << " reason "
          << found.reason << " at " << found.offset;
      // Every refusal has a reason of its own: "Decoding failed" is left
      // for a verdict the walk cannot explain.
      if (!taken) {
        EXPECT_NE(wire_break_failure(found).reason, "Decoding failed")
            << v.type << " " << testing::PrintToString(input);
      }
    }
  }
}

}  // namespace
}  // namespace plugin_dissect
