// Display filters on fields as a plug-in registers them: full names and
// their suffixes, enums known by their values, a protocol without an
// item of its own, and the values of every field type compared exactly.
#include "host/filter/display_filter.h"
#include "host/filter/field_lookup.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/lib/epan.h"
#include "host/lib/field_table.h"
#include "host/lib/packet.h"

namespace {

// Fields of a protocol "qt", each given a full name as the protobuf
// plug-in gives its schema's names.
struct Fields {
  int order = -1, side = -1, leg = -1, leg_side = -1, leg_again = -1;
  int stamp_seconds = -1, stamp_seconds_again = -1, ttl_seconds = -1;
  int msg_contains = -1, msg_tcp = -1, net_port = -1, a_id = -1, b_id = -1;
  int color = -1, extension = -1;
  int s = -1, f = -1, d = -1, u64 = -1, i64 = -1, u8 = -1, b = -1;
};

Fields& Registered() {
  static Fields fields;
  return fields;
}

void RegisterOnce() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  host::EpanInit();
  Fields& f = Registered();
  struct Row {
    int* id;
    const char* abbrev;
    ftenum type;
    const char* full_name;
  };
  const Row rows[] = {
      {&f.order, "Order", FT_NONE, "trading.v1.Order"},
      {&f.side, "side", FT_INT32, "trading.v1.Order.side"},
      {&f.leg, "Leg", FT_NONE, "trading.v1.Order.Leg"},
      {&f.leg_side, "side", FT_INT32, "trading.v1.Order.Leg.side"},
      // The same type reached along a second path: one full name.
      {&f.leg_again, "Leg", FT_NONE, "trading.v1.Order.Leg"},
      {&f.stamp_seconds, "seconds", FT_INT64, "google.protobuf.Timestamp.seconds"},
      {&f.stamp_seconds_again, "seconds", FT_INT64,
       "google.protobuf.Timestamp.seconds"},
      {&f.ttl_seconds, "seconds", FT_INT64, "google.protobuf.Duration.seconds"},
      {&f.msg_contains, "contains", FT_STRING, "trading.v1.Msg.contains"},
      {&f.msg_tcp, "tcp", FT_STRING, "trading.v1.Msg.tcp"},
      {&f.net_port, "port", FT_UINT32, "net.tcp.port"},
      {&f.a_id, "id", FT_UINT32, "a.Request.id"},
      {&f.b_id, "id", FT_UINT32, "b.Request.id"},
      {&f.color, "color", FT_INT32, "demo.Paint.color"},
      {&f.extension, "trading.v1.note", FT_STRING, "trading.v1.note"},
      {&f.s, "s", FT_STRING, "demo.All.s"},
      {&f.f, "f", FT_FLOAT, "demo.All.f"},
      {&f.d, "d", FT_DOUBLE, "demo.All.d"},
      {&f.u64, "u64", FT_UINT64, "demo.All.u64"},
      {&f.i64, "i64", FT_INT64, "demo.All.i64"},
      {&f.u8, "u8", FT_UINT8, "demo.All.u8"},
      {&f.b, "b", FT_BOOLEAN, "demo.All.b"},
  };
  const int proto = proto_register_protocol("Qualified test", "QT", "qt");
  for (const Row& row : rows) {
    auto* record = new hf_register_info{
        row.id, {row.abbrev, row.abbrev, row.type, BASE_DEC, nullptr, 0, "", HFILL}};
    proto_register_field_array(proto, record, 1);
    proto_register_field_metadata(*row.id, row.full_name, nullptr, nullptr, 0);
  }
  const field_enum_value sides[] = {{"BUY", 1}, {"SELL", 2}};
  const std::string side_names[] = {host::FieldMeta(f.side).full_name,
                                     host::FieldMeta(f.leg_side).full_name};
  proto_register_field_metadata(f.side, side_names[0].c_str(), "trading.v1.Side", sides, 2);
  proto_register_field_metadata(f.leg_side, side_names[1].c_str(), "trading.v1.Side",
                                sides, 2);
  const field_enum_value colors[] = {{"RED", 0}, {"GREEN", 1}, {"BLUE", -3}};
  proto_register_field_metadata(f.color, "demo.Paint.color", "demo.Color", colors, 3);
}

class TypedFieldsTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterOnce(); }

  TypedFieldsTest() : fields_(Registered()) {}

  // A packet with the items fill adds; whether the filter passes it.
  bool Passes(const std::string& text,
              const std::function<void(proto_tree*, tvbuff_t*)>& fill) {
    const host::FieldLookup lookup;
    std::string error;
    std::unique_ptr<host::DisplayFilter> filter =
        host::DisplayFilter::Compile(text, lookup, &error);
    EXPECT_NE(filter, nullptr) << text << ": " << error;
    if (filter == nullptr) return false;
    const guint8 bytes[8] = {};
    host::Packet packet(1, 0, 0, bytes, 8, 8, true);
    fill(packet.tree(), packet.frame_tvb());
    return filter->Matches(packet.root());
  }

  std::string Error(const std::string& text) {
    const host::FieldLookup lookup;
    std::string error;
    std::unique_ptr<host::DisplayFilter> filter =
        host::DisplayFilter::Compile(text, lookup, &error);
    EXPECT_EQ(filter, nullptr) << text;
    return error;
  }

  // An order: Order { side: BUY, Leg { side: SELL } }, a Timestamp's
  // seconds 5 and a Duration's 7, Msg { contains: "yes", tcp: "t" },
  // net.tcp.port 5, a.Request.id 1, color GREEN, the extension "n".
  void FillOrder(proto_tree* tree, tvbuff_t* tvb) {
    proto_item* order = proto_tree_add_none_format(tree, fields_.order, tvb, 0, 8, "Order");
    proto_tree* order_tree = proto_item_add_subtree(order, 0);
    proto_tree_add_int(order_tree, fields_.side, tvb, 0, 1, 1);
    proto_item* leg = proto_tree_add_none_format(order_tree, fields_.leg_again, tvb, 1, 2, "Leg");
    proto_tree_add_int(proto_item_add_subtree(leg, 0), fields_.leg_side, tvb, 1, 1, 2);
    proto_tree_add_int64(tree, fields_.stamp_seconds_again, tvb, 3, 1, 5);
    proto_tree_add_int64(tree, fields_.ttl_seconds, tvb, 4, 1, 7);
    proto_tree_add_string(tree, fields_.msg_contains, tvb, 5, 1, "yes");
    proto_tree_add_string(tree, fields_.msg_tcp, tvb, 5, 1, "t");
    proto_tree_add_uint(tree, fields_.net_port, tvb, 6, 1, 5);
    proto_tree_add_uint(tree, fields_.a_id, tvb, 6, 1, 1);
    proto_tree_add_int(tree, fields_.color, tvb, 7, 1, 1);
    proto_tree_add_string(tree, fields_.extension, tvb, 7, 1, "n");
  }

  const Fields& fields_;
};

TEST_F(TypedFieldsTest, FullNamesAndSuffixesSelectOneField) {
  struct Case {
    const char* filter;
    bool passes;
  };
  const Case kCases[] = {
      // The bare name stays: any message's side.
      {"side == SELL", true}, {"side == BUY", true},
      // A full name or a suffix of two parts or more: that field alone.
      {"Order.side == SELL", false}, {"Order.side == BUY", true},
      {"trading.v1.Order.side == BUY", true}, {"v1.Order.side == BUY", true},
      {"Leg.side == SELL", true}, {"Order.Leg.side == BUY", false},
      {"Timestamp.seconds == 7", false}, {"Duration.seconds == 7", true},
      {"google.protobuf.Timestamp.seconds == 5", true}, {"seconds == 7", true},
      // Message items by their type's full name, however many paths.
      {"Order", true}, {"v1.Order", true}, {"Order.Leg", true},
      {"trading.v1.Order.Leg and Leg.side", true},
      // A name with a "." is never a keyword.
      {"Msg.contains == \"yes\"", true}, {"Msg.contains contains \"ye\"", true},
      {"Msg.tcp == \"t\"", true},
      // Host names win: tcp.port is the host's, never a suffix.
      {"net.tcp.port == 5", true}, {"tcp.port == 5", false}, {"tcp.port", false},
      // An extension by its full name.
      {"trading.v1.note == \"n\"", true},
      // The protocol is there when any of its fields is, with no item of
      // its own, as for a UDP message.
      {"qt", true}, {"not qt", false},
      // Enum names read as their numbers, in any relation.
      {"color == GREEN", true}, {"color == 1", true}, {"color != RED", true},
      {"color > RED", true}, {"color == BLUE", false}, {"color == \"GREEN\"", true},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Passes(c.filter, [this](proto_tree* tree, tvbuff_t* tvb) {
                FillOrder(tree, tvb);
              }),
              c.passes)
        << c.filter;
  }
  EXPECT_FALSE(Passes("qt", [](proto_tree*, tvbuff_t*) {}));
}

TEST_F(TypedFieldsTest, NamesAndEnumValuesThatDoNotResolve) {
  struct Case {
    const char* filter;
    const char* error;
  };
  const Case kCases[] = {
      {"Request.id == 1", "ambiguous field Request.id: a.Request.id, b.Request.id"},
      {"a.Request.id == 1 or Request.id", "ambiguous field Request.id: a.Request.id, "
                                          "b.Request.id"},
      {"Order.nosuch", "unknown field Order.nosuch"},
      {"rading.v1.Order", "unknown field rading.v1.Order"},
      {"color == green", "green is not a value of demo.Color (values: RED, GREEN, BLUE)"},
      {"Order.side == HOLD", "HOLD is not a value of trading.v1.Side (values: BUY, SELL)"},
      {"side != \"HOLD\"", "HOLD is not a value of trading.v1.Side (values: BUY, SELL)"},
      // A bare word against an integer that is no enum.
      {"u8 == True", "syntax error at column 7: \"True\" is not a value of u8 (FT_UINT8)"},
      {"a.Request.id == GREEN",
       "syntax error at column 17: \"GREEN\" is not a value of id (FT_UINT32)"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Error(c.filter), c.error) << c.filter;
  }
}

// Values of each type as the tree shows them, compared exactly: a float
// as it rounds, 64-bit integers without a detour through double, every
// byte of a string.
TEST_F(TypedFieldsTest, ValuesCompareAsTheyShow) {
  auto fill = [this](proto_tree* tree, tvbuff_t* tvb) {
    proto_tree_add_float(tree, fields_.f, tvb, 0, 4, 0.1f);
    proto_tree_add_double(tree, fields_.d, tvb, 0, 8, 0.1);
    proto_tree_add_uint64(tree, fields_.u64, tvb, 0, 8, UINT64_MAX);
    proto_tree_add_int64(tree, fields_.i64, tvb, 0, 8, -(INT64_C(1) << 53) - 1);
    proto_tree_add_uint(tree, fields_.u8, tvb, 0, 1, 8);
    proto_tree_add_boolean(tree, fields_.b, tvb, 0, 1, 1);
    proto_tree_add_string(tree, fields_.s, tvb, 0, 8, "Hello World");
  };
  struct Case {
    const char* filter;
    bool passes;
  };
  const Case kCases[] = {
      {"f == 0.1", true}, {"f > 0.1", false}, {"f < 0.1", false}, {"f >= 0.1", true},
      {"f == 0.10000000149011612", true}, {"f == 1e39", false},
      {"d == 0.1", true}, {"d == 0.10000000149011612", false},
      {"u64 == 18446744073709551615", true}, {"u64 == 0xffffffffffffffff", true},
      {"u64 > 18446744073709551614", true}, {"u64 < 1.8446744073709552e19", true},
      {"u64 == 1.8446744073709552e19", false}, {"u64 > 1.8446744073709550e19", true},
      // 2^53 + 1 has no double: as one it would equal 2^53.
      {"i64 == -9007199254740993", true}, {"i64 < -9007199254740992.0", true},
      {"i64 == -9007199254740992.0", false}, {"i64 > -9007199254740993.5", true},
      // A leading 0 reads as octal, 0x as hex.
      {"u8 == 010", true}, {"u8 == 0x8", true}, {"u8 == 8", true}, {"u8 == 0", false},
      {"b == True", true}, {"b == 1", true},
      {"s == \"Hello World\"", true}, {"s matches r\"^H\\w+ W\"", true},
      {"s matches \"^H\\\\w+ W\"", true}, {"s matches \"Hello\\x00XYZ\"", false},
      {"s matches \"Hello\\\\x00XYZ\"", false}, {"s contains \"o W\"", true},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Passes(c.filter, fill), c.passes) << c.filter;
  }
  // An address of another family is not equal, so it differs.
  auto v6 = [this](proto_tree* tree, tvbuff_t* tvb) {
    proto_tree_add_string(tree, fields_.s, tvb, 0, 8, "2001:db8::1");
  };
  EXPECT_FALSE(Passes("s == 10.0.0.1", v6));
  EXPECT_TRUE(Passes("s != 10.0.0.1", v6));
  EXPECT_TRUE(Passes("s ~= 10.0.0.1", v6));
  EXPECT_FALSE(Passes("s ~= 2001:db8::/32", v6));
  EXPECT_FALSE(Passes("s > 10.0.0.1", v6));
  // A zero byte in a pattern is matched, not where the pattern ends.
  auto zero = [this](proto_tree* tree, tvbuff_t* tvb) {
    proto_tree_add_string(tree, fields_.s, tvb, 0, 8, "Hello");
  };
  EXPECT_FALSE(Passes("s matches \"Hello\\x00\"", zero));
  EXPECT_TRUE(Passes("s matches \"Hell\\x00?o$\"", zero));
}

TEST_F(TypedFieldsTest, LiteralsOutOfRangeOrUnterminated) {
  struct Case {
    const char* filter;
    const char* error;
  };
  const Case kCases[] = {
      {"u64 == 18446744073709551616",
       "syntax error at column 8: 18446744073709551616 is out of range for u64 "
       "(FT_UINT64: 0 to 18446744073709551615)"},
      {"u64 == 0x10000000000000000",
       "syntax error at column 8: 0x10000000000000000 is out of range for u64 "
       "(FT_UINT64: 0 to 18446744073709551615)"},
      {"u64 == -1",
       "syntax error at column 8: -1 is out of range for u64 (FT_UINT64: 0 to "
       "18446744073709551615)"},
      {"i64 == -9223372036854775809",
       "syntax error at column 8: -9223372036854775809 is out of range for i64 "
       "(FT_INT64: -9223372036854775808 to 9223372036854775807)"},
      {"u8 == 256", "syntax error at column 7: 256 is out of range for u8 (FT_UINT8: 0 "
                    "to 255)"},
      {"u8 == 08", "syntax error at column 7: \"08\" is not a value of u8 (FT_UINT8)"},
      {"s == \"Hello World\\", "syntax error at column 6: unterminated string"},
      {"s contains \"Hello World\\", "syntax error at column 12: unterminated string"},
      {"s matches \"Hello World\\", "syntax error at column 11: unterminated string"},
      {"s matches r\"Hello\\", "syntax error at column 11: unterminated string"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Error(c.filter), c.error) << c.filter;
  }
}

// The engine's backtracking limit: the item does not match, and the
// filter says why for the packet.
TEST_F(TypedFieldsTest, CatastrophicRegexGivesUpAndSaysWhy) {
  const host::FieldLookup lookup;
  std::string error;
  std::unique_ptr<host::DisplayFilter> filter = host::DisplayFilter::Compile(
      "s matches \"^(?:(a+)+x|.*y)\" or s == \"b\"", lookup, &error);
  ASSERT_NE(filter, nullptr) << error;
  const guint8 bytes[8] = {};
  {
    host::Packet packet(1, 0, 0, bytes, 8, 8, true);
    proto_tree_add_string(packet.tree(), fields_.s, packet.frame_tvb(), 0, 8,
                          (std::string(25, 'a') + "y").c_str());
    EXPECT_FALSE(filter->Matches(packet.root()));
    EXPECT_EQ(filter->gave_up(), "backtracking limit reached");
  }
  host::Packet packet(2, 0, 0, bytes, 8, 8, true);
  proto_tree_add_string(packet.tree(), fields_.s, packet.frame_tvb(), 0, 8, "ay");
  EXPECT_TRUE(filter->Matches(packet.root()));
  EXPECT_EQ(filter->gave_up(), "");
}

}  // namespace
