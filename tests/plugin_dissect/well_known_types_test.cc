// The well-known types' items say what their values mean, in the
// library's formatting, and an Any shows the message it holds as a
// message of its own, at its value's bytes, walked as a bound message is.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/plugin_dissect/dissect_fixture.h"
#include "tests/plugin_dissect/wire_scanner.h"

namespace plugin_dissect {
namespace {

using test_support::Concat;
using test_support::UdpFrame;
using test_support::Varint;

const guint32 kClient = 40000;
const guint32 kKnownPort = 6013;

// A length-delimited field: its tag, its length and bytes.
Bytes Delimited(int number, const Bytes& bytes) {
  return Concat({Varint(static_cast<uint64_t>(number) << 3 | 2), Varint(bytes.size()), bytes});
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// An Any of type_url holding value.
Bytes AnyOf(const std::string& type_url, const Bytes& value) {
  return Concat({Delimited(1, Text(type_url)), Delimited(2, value)});
}

// The text of the first item right below the message.
std::string FirstFieldText(const Dispatch& d) {
  for (const Item& item : d.items)
    if (item.depth == 1) return item.text;
  return "(none)";
}

using WellKnownTypesTest = DissectTest;

struct TextCase {
  const char* message;  // wkt.Known in text format
  const char* text;     // of its one field's item
};


TEST_F(WellKnownTypesTest, EachTypeSaysWhatItsValueMeans) {
  const std::string long_text(300, 'x');
  const TextCase cases[] = {
      {"at { seconds: 1767225600 nanos: 99500 }",
       "at: 2026-01-01T00:00:00.000099500Z"},
      {"at { }", "at: 1970-01-01T00:00:00Z"},
      {"at { seconds: -62135596800 }", "at: 0001-01-01T00:00:00Z"},
      {"at { seconds: 253402300799 nanos: 999999999 }",
       "at: 9999-12-31T23:59:59.999999999Z"},
      {"at { seconds: 253402300800 }", "at [invalid Timestamp]"},
      {"at { seconds: -62135596801 }", "at [invalid Timestamp]"},
      {"at { nanos: -1 }", "at [invalid Timestamp]"},
      {"at { nanos: 1000000000 }", "at [invalid Timestamp]"},
      {"ttl { seconds: 30 nanos: 500000000 }", "ttl: 30.500s"},
      {"ttl { seconds: -3 nanos: -100000000 }", "ttl: -3.100s"},
      {"ttl { }", "ttl: 0s"},
      {"ttl { seconds: -1 nanos: 5 }", "ttl [invalid Duration]"},
      {"ttl { seconds: 315576000001 }", "ttl [invalid Duration]"},
      {"ttl { nanos: 1000000000 }", "ttl [invalid Duration]"},
      // Wrappers: their value as its own item writes it, the default too.
      {"d { value: 2.5 }", "d: 2.5"},
      {"d { }", "d: 0"},
      {"f { value: 0.1 }", "f: 0.1"},
      {"i64 { value: -5 }", "i64: -5"},
      {"u64 { value: 17 }", "u64: 0x0000000000000011"},
      {"u64 { }", "u64: 0x0000000000000000"},
      {"i32 { }", "i32: 0"},
      {"u32 { value: 255 }", "u32: 0x000000ff"},
      {"b { value: true }", "b: True"},
      {"b { }", "b: False"},
      {"s { value: 'h\\303\\251\\tok\\\\' }", "s: h\xc3\xa9\\tok\\\\"},
      {"s { }", "s: "},
      {"by { value: '\\000\\001ab' }", "by: \\x00\\x01ab"},
      {"mask { paths: 'a.b' paths: 'c' }", "mask: a.b,c"},
      {"mask { }", "mask: "},
      {"st { fields { key: 'k' value { number_value: 1 } } }", "st: {\"k\":1}"},
      {"st { }", "st: {}"},
      {"v { string_value: 'x' }", "v: \"x\""},
      {"v { null_value: NULL_VALUE }", "v: null"},
      // The bidirectional controls and zero-width characters as JSON's
      // escapes, also those the library's JSON leaves as they are.
      {"v { string_value: '\\342\\201\\246|\\330\\234|\\342\\200\\256|\\357\\273\\277|\\342\\201\\251' }",
       "v: \"\\u2066|\\u061c|\\u202e|\\ufeff|\\u2069\""},
      {"st { fields { key: 'k\\330\\234' value { string_value: '\\303\\251' } } }",
       "st: {\"k\\u061c\":\"\xc3\xa9\"}"},
      {"v { }", "v"},  // no kind: the library writes no JSON
      {"l { values { bool_value: true } values { list_value { } } }", "l: [true,[]]"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.message);
    const Dispatch d = ExpectDecodedAsOnTheWire(kClient, kKnownPort, "wkt.Known",
                                                Encode("wkt.Known", c.message));
    EXPECT_EQ(FirstFieldText(d), c.text);
  }
  // JSON is cut at 200 characters, counted as characters, not bytes (a
  // string short enough that its own item's label is not cut).
  const std::string wide = "\xc3\xa9";
  std::string value;
  for (int i = 0; i < 210; ++i) value += wide;
  const Dispatch d = ExpectDecodedAsOnTheWire(
      kClient, kKnownPort, "wkt.Known",
      Encode("wkt.Known", "v { string_value: '" + value + "' }"));
  std::string cut = "v: \"";
  for (int i = 0; i < 199; ++i) cut += wide;
  EXPECT_EQ(FirstFieldText(d), cut + "\xe2\x80\xa6");
}

// Children stay as they are; repeated ones each say what they hold.
TEST_F(WellKnownTypesTest, ChildrenStayAndElementsSayTheirOwn) {
  const Bytes bytes = Encode("wkt.Known", "times { seconds: 5 nanos: 7 } times { }");
  const Dispatch d = ExpectDecodedAsOnTheWire(kClient, kKnownPort, "wkt.Known", bytes);
  // times: tag 2 bytes, length 1, body 4; then tag and length alone.
  EXPECT_EQ(AsWireItems(d.items),
            (std::vector<WireItem>{
                {0, "Known", 0, 10, "Known"},
                {1, "Timestamp", 0, 7, "times[0]: 1970-01-01T00:00:05.000000007Z"},
                {2, "seconds", 3, 2, "seconds: 5"},
                {2, "nanos", 5, 2, "nanos: 7"},
                {1, "Timestamp", 7, 3, "times[1]: 1970-01-01T00:00:00Z"},
            }));
}

// A Timestamp sent twice is merged by the library: the item is on the
// first, the value is the merged one.
TEST_F(WellKnownTypesTest, MergedOccurrencesMeanTheMergedValue) {
  const Bytes bytes = Concat({Encode("wkt.Known", "at { seconds: 5 }"),
                              Encode("wkt.Known", "at { nanos: 7000000 }")});
  const Dispatch d = ExpectDecodedAsOnTheWire(kClient, kKnownPort, "wkt.Known", bytes);
  EXPECT_EQ(FirstFieldText(d), "at: 1970-01-01T00:00:05.007Z");
}

TEST_F(WellKnownTypesTest, AnyShowsTheMessageItHolds) {
  const Bytes payload = Encode("wkt.Payload", "n: 3 s: 'x'");
  const Bytes any = AnyOf("type.googleapis.com/wkt.Payload", payload);
  const Bytes bytes = Delimited(16, any);
  const Dispatch d = ExpectDecodedAsOnTheWire(kClient, kKnownPort, "wkt.Known", bytes);
  // Known's field any: tag 2 bytes, length 1; type_url 2 + 31, value 2 + 5.
  const int value_at = 3 + 33 + 2;
  EXPECT_EQ(AsWireItems(d.items),
            (std::vector<WireItem>{
                {0, "Known", 0, static_cast<int>(bytes.size()), "Known"},
                {1, "Any", 0, static_cast<int>(bytes.size()), "any"},
                {2, "type_url", 3, 33, "type_url: type.googleapis.com/wkt.Payload"},
                {2, "value", 36, 7, "value: \\x08\\x03\\x12\\x01x"},
                {2, "Payload", value_at, 5, "Payload"},
                {3, "n", value_at, 2, "n: 3"},
                {3, "s", value_at + 2, 3, "s: x"},
            }));
  // Any type of the pool, a well-known one and a proto2 one of another
  // schema too; a type_url without "/" names its type whole.
  for (const Bytes& message : {
           Delimited(16, AnyOf("type.googleapis.com/google.protobuf.Duration",
                               Encode("google.protobuf.Duration", "seconds: 2"))),
           Delimited(16, AnyOf("example.com/a/b/t.Outer",
                               Encode("t.Outer", "id: 1 items { label: 'q' }"))),
           Delimited(16, AnyOf("wkt.Payload", Encode("wkt.Payload", "next { next { n: 9 } }"))),
           Delimited(16, AnyOf("x/wkt.Payload", Bytes{})),
           Delimited(16, AnyOf("x/google.protobuf.Any", AnyOf("x/wkt.Payload", payload))),
           Concat({Delimited(17, AnyOf("x/wkt.Payload", payload)),
                   Delimited(17, AnyOf("x/t.Inner", Encode("t.Inner", "label: 'i'")))}),
       }) {
    ExpectDecodedAsOnTheWire(kClient, kKnownPort, "wkt.Known", message);
  }
}

TEST_F(WellKnownTypesTest, AnyOfATypeNotLoaded) {
  for (const std::string& url :
       {std::string("type.googleapis.com/nowhere.Missing"), std::string("x/"),
        std::string("wkt.Missing")}) {
    SCOPED_TRACE(url);
    const Dispatch d = ExpectDecodedAsOnTheWire(kClient, kKnownPort, "wkt.Known",
                                                Delimited(16, AnyOf(url, Bytes{8, 1})));
    EXPECT_EQ(FirstFieldText(d), "any [type not loaded]");
  }
  // No type_url names no type.
  const Dispatch d = ExpectDecodedAsOnTheWire(kClient, kKnownPort, "wkt.Known",
                                              Delimited(16, Delimited(2, Bytes{8, 1})));
  EXPECT_EQ(FirstFieldText(d), "any");
}

// What an Any holds is walked as a bound message: fields it does not
// declare are unknown fields, and bytes it refuses show why.
TEST_F(WellKnownTypesTest, AnyValueIsWalkedAsABoundMessage) {
  const Bytes unknown = Delimited(16, AnyOf("x/wkt.Payload", Bytes{0x48, 0x96, 0x01}));
  Dispatch d = ExpectDecodedAsOnTheWire(kClient, kKnownPort, "wkt.Known", unknown);
  ASSERT_FALSE(d.items.empty());
  EXPECT_EQ(d.items.back().text, "Unknown field 9 (varint): 150");

  // A string that is no UTF-8, and a length past the value's end.
  const struct {
    Bytes value;
    const char* reason;
    int reason_at;  // from the value's first byte
  } refused[] = {
      {Delimited(2, Bytes{0xc0}), "Invalid UTF-8 in string field wkt.Payload.s at offset 0", 0},
      {Concat({Bytes{0x08, 0x01}, Delimited(2, Bytes{'a', 'b'}), Bytes{0x12, 0x05, 'c'}}),
       "Length 5 at offset 6 runs past the end", 6},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.reason);
    const Bytes any = AnyOf("x/wkt.Payload", c.value);
    const Bytes bytes = Delimited(16, any);
    d = DispatchMessage(kClient, kKnownPort, bytes);
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.err, "Failed to parse message.\n");
    const int value_at = static_cast<int>(bytes.size() - c.value.size());
    const int length = static_cast<int>(c.value.size());
    const std::vector<WireItem> items = AsWireItems(d.items);
    // The failure, its reason, then the raw decode of what came before.
    size_t failure = 0;
    while (failure < items.size() && items[failure].text != "Failed parse message")
      ++failure;
    ASSERT_LT(failure + 2, items.size());
    EXPECT_EQ(items[failure],
              (WireItem{2, "protobuf.text", value_at, length, "Failed parse message"}));
    EXPECT_EQ(items[failure + 1], (WireItem{3, "protobuf.text", value_at + c.reason_at,
                                            length - c.reason_at, c.reason}));
    EXPECT_EQ(items[failure + 2],
              (WireItem{3, "protobuf.text", value_at, c.reason_at,
                        "[Raw decode up to offset " + std::to_string(c.reason_at) + "]"}));
  }
}

// Any values nest as deep as the library's nesting limit, counted in
// Any values; the one past it is refused as nested too deep.
TEST_F(WellKnownTypesTest, AnyValuesNestUpToTheLimit) {
  const int kLimit = 100;
  for (int levels : {kLimit, kLimit + 1}) {
    SCOPED_TRACE(levels);
    Bytes held = AnyOf("x/wkt.Payload", Encode("wkt.Payload", "n: 1"));
    for (int i = 1; i < levels; ++i) held = AnyOf("x/google.protobuf.Any", held);
    const Dispatch d = DispatchMessage(kClient, kKnownPort, Delimited(16, held));
    EXPECT_EQ(d.result, 0);
    int payloads = 0;
    int refusals = 0;
    for (const Item& item : d.items) {
      payloads += item.abbrev == "Payload";
      refusals += item.text == "Nesting deeper than 100 at offset 0";
    }
    EXPECT_EQ(payloads, levels == kLimit ? 1 : 0);
    EXPECT_EQ(refusals, levels == kLimit ? 0 : 1);
    EXPECT_EQ(d.err, levels == kLimit ? "" : "Failed to parse message.\n");
  }
}

// Summary mode decodes nothing, Any values included, and says nothing.
TEST_F(WellKnownTypesTest, SummaryModeDecodesNothing) {
  const test_support::Endpoint client{"10.0.0.1", 40000};
  const test_support::Endpoint server{"10.0.0.2", kKnownPort};
  const Bytes bytes = Concat({Delimited(16, AnyOf("x/wkt.Payload", Delimited(2, Bytes{0xc0}))),
                              Delimited(17, AnyOf("x/nowhere.Missing", Bytes{}))});
  const Frame with_tree = DissectFrame(UdpFrame(client, server, bytes));
  EXPECT_EQ(with_tree.err, "Failed to parse message.\n");
  const Frame summary = DissectFrame(UdpFrame(client, server, bytes), false);
  EXPECT_EQ(summary.err, "");
  EXPECT_TRUE(summary.items.empty());
}

}  // namespace
}  // namespace plugin_dissect
