// The text and JSON renderings of packets, built in-process.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "epan/packet.h"
#include "host/lib/packet.h"
#include "host/lib/proto_text.h"
#include "host/program/json_output.h"
#include "host/program/text_output.h"
#include "tests/support/json_value.h"

namespace {

using test_support::JsonValue;

// Checks the text and JSON printers on packets whose trees are built here with the proto_tree
// functions, comparing exact text or parsing the JSON back and looking at its members. The
// printers and Append functions add to the end of a string that the caller owns, so a test either
// clears it or checks that earlier text survives. Fields registers one test protocol on first use,
// and tests with typed items share its ids. A JSON document is made by AppendBegin, then
// AppendPacket for each packet, then AppendEnd.
std::string JsonString(const std::string& bytes) {
  std::string out;
  host::AppendJsonString(bytes, &out);
  return out;
}

TEST(JsonString, EscapesAndKeepsItValidUtf8) {
  struct Case {
    std::string in, out;
  };
  // Well-formed UTF-8 is copied as it is, and each byte that is not part of it becomes an escape
  // of its own, so "\xe2\x82x" gives two escapes and then the x. After parsing, a stray byte 0xff
  // reads as the character U+00FF and cannot be told from a real one. The strings with an explicit
  // length need it for the zero byte, where a plain literal would end.
  const Case kCases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
      {"\n\r\t", "\"\\n\\r\\t\""},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
      {std::string("a\0b", 3), "\"a\\u0000b\""},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
      {"\xff", "\"\\u00ff\""},                      // never a lead byte
      {"\x80", "\"\\u0080\""},                      // stray continuation
      {"\xc3", "\"\\u00c3\""},                      // cut short at the end
      {"\xe2\x82x", "\"\\u00e2\\u0082x\""},         // cut short inside
      {"\xc0\xaf", "\"\\u00c0\\u00af\""},           // overlong '/'
      {"\xe0\x80\xaf", "\"\\u00e0\\u0080\\u00af\""},  // overlong, 3 bytes
      {"\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""},  // surrogate D800
      {"\xf4\x90\x80\x80", "\"\\u00f4\\u0090\\u0080\\u0080\""},  // > U+10FFFF
  };
  for (const Case& c : kCases) {
    std::string out = JsonString(c.in);
    EXPECT_EQ(out, c.out);
    JsonValue value;
    std::string error;
    EXPECT_TRUE(test_support::ParseJson(out, &value, &error)) << out;
  }
}

TEST(JsonDouble, ShortestTextThatReadsBack) {
  struct Case {
    double value;
    bool single;
    const char* out;
  };
  // The second column says that the value came from a float. Widened to double, 0.1f is about
  // 0.100000001490116, so without that flag it could not print as 0.1. A third takes 17
  // significant digits as a double and 9 as a float, which is enough to read any value back
  // exactly. NaN and the infinities are quoted, because JSON has no such numbers.
  const Case kCases[] = {
      {0.1, false, "0.1"},
      {1.0 / 3, false, "0.33333333333333331"},
      {0.1f, true, "0.1"},
      {16777216.0f, true, "16777216"},
      {1.0f / 3, true, "0.333333343"},
      {1e300, false, "1e+300"},
      {-0.0, false, "-0"},
      {std::numeric_limits<double>::quiet_NaN(), false, "\"nan\""},
      {std::numeric_limits<double>::infinity(), true, "\"inf\""},
      {-std::numeric_limits<double>::infinity(), false, "\"-inf\""},
  };
  for (const Case& c : kCases) {
    std::string out;
    host::AppendJsonDouble(c.value, c.single, &out);
    EXPECT_EQ(out, c.out);
  }
}

TEST(EpochTime, NineDecimalsAlsoBeforeTheEpoch) {
  struct Case {
    int64_t sec;
    int32_t nsec;
    const char* out;
  };
  // The nanoseconds are added to the seconds, so a value above 999999999 carries: 5 and 1500000000
  // give 6.5. Before the epoch, -1 second and 500000000 make -0.5, which needs its sign although
  // the whole part is 0. The smallest int64_t has no positive counterpart, so the digits cannot
  // come from simply negating it.
  const Case kCases[] = {
      {1700000000, 5, "1700000000.000000005"},
      {0, 0, "0.000000000"},
      {5, 1500000000, "6.500000000"},
      {-1, 500000000, "-0.500000000"},
      {-2, 0, "-2.000000000"},
      {std::numeric_limits<int64_t>::min(), 0, "-9223372036854775808.000000000"},
  };
  for (const Case& c : kCases) {
    std::string out;
    host::AppendEpochTime(c.sec, c.nsec, &out);
    EXPECT_EQ(out, c.out);
  }
}

TEST(HexDump, SixteenBytesALineWithTheirCharacters) {
  // This text is exactly 16 bytes and fills the first line. The three bytes added next go on a
  // second line, whose hex part is padded so that the characters stay aligned; the explicit length
  // keeps the leading zero byte.
  std::string bytes = "GET / HTTP/1.1\r\n";
  bytes += std::string("\x00\x7f\xff", 3);
  std::string out;
  host::AppendHexDump(reinterpret_cast<const uint8_t*>(bytes.data()),
                      bytes.size(), &out);
  EXPECT_EQ(out,
            "0000  47 45 54 20 2f 20 48 54  54 50 2f 31 2e 31 0d 0a"
            "   GET / HTTP/1.1..\n"
            "0010  00 7f ff                                        "
            "   ...\n");
  out.clear();
  // A null pointer is acceptable with a length of 0, and no line is printed, not even an offset.
  host::AppendHexDump(nullptr, 0, &out);
  EXPECT_EQ(out, "");
}

// A protocol with one field of each kind the JSON output tells apart,
// registered once per process: the host keeps the records for good.
struct TestFields {
  // Registration writes the real ids over these -1 values through the pointers in hf and etts.
  int proto = -1, u8 = -1, u32 = -1, i32 = -1, u64 = -1, i64 = -1, flag = -1,
      f = -1, d = -1, s = -1, ip = -1, none = -1;
  int ett = -1;
  // The records hold the addresses of this object's own id members, so the object must stay where
  // it was built: a copy would still point into the first one.
  hf_register_info hf[11] = {
      {&u8, {"Small", "test.u8", FT_UINT8, BASE_DEC, NULL, 0, NULL, HFILL}},
      {&u32, {"Hex", "test.u32", FT_UINT32, BASE_HEX, NULL, 0, NULL, HFILL}},
      {&i32, {"Signed", "test.i32", FT_INT32, BASE_DEC, NULL, 0, NULL, HFILL}},
      {&u64, {"Big", "test.u64", FT_UINT64, BASE_DEC, NULL, 0, NULL, HFILL}},
      {&i64, {"BigSigned", "test.i64", FT_INT64, BASE_DEC, NULL, 0, NULL,
              HFILL}},
      {&flag, {"Flag", "test.flag", FT_BOOLEAN, BASE_NONE, NULL, 0, NULL,
               HFILL}},
      {&f, {"Float", "test.f", FT_FLOAT, BASE_NONE, NULL, 0, NULL, HFILL}},
      {&d, {"Double", "test.d", FT_DOUBLE, BASE_NONE, NULL, 0, NULL, HFILL}},
      {&s, {"Name", "test.s", FT_STRING, BASE_NONE, NULL, 0, NULL, HFILL}},
      {&ip, {"Address", "test.ip", FT_IPv4, BASE_NONE, NULL, 0, NULL, HFILL}},
      {&none, {"Marker", "test.none", FT_NONE, BASE_NONE, NULL, 0, NULL,
               HFILL}},
  };
  gint* etts[1] = {&ett};

  TestFields() {
    // The protocol comes first, because registering the fields needs its id.
    proto = proto_register_protocol("Test Protocol", "TEST", "test");
    proto_register_field_array(proto, hf, sizeof hf / sizeof hf[0]);
    proto_register_subtree_array(etts, 1);
  }
};

const TestFields& Fields() {
  // The object is made on the first call and is not deleted, so the records and the id members
  // they point to remain valid until the process ends. Registering again for each test would add
  // the same field names twice.
  static const TestFields* fields = new TestFields;
  return *fields;
}

const guint8 kBytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

TEST(TreeText, FourBlanksOfIndentationPerLevel) {
  const TestFields& fields = Fields();
  host::Packet packet(1, 0, 0, kBytes, 16, 16, true);
  tvbuff_t* tvb = packet.frame_tvb();
  // A length of -1 reaches to the end of the buffer, which is why the JSON test finds a size of 16
  // for the same kind of item.
  proto_item* top = proto_tree_add_item(packet.tree(), fields.proto, tvb, 0,
                                        -1, ENC_NA);
  proto_tree* sub = proto_item_add_subtree(top, fields.ett);
  proto_item* small = proto_tree_add_uint(sub, fields.u8, tvb, 0, 1, 5);
  proto_tree* deeper = proto_item_add_subtree(small, fields.ett);
  proto_tree_add_text(deeper, tvb, 0, 1, "deep %s", "text");
  // Added to sub after the deeper line, this checks that the indentation goes back from eight
  // blanks to four.
  proto_tree_add_text(sub, tvb, 1, 1, "after deep");
  proto_tree_add_text(packet.tree(), tvb, 2, 1, "second top");

  std::string out = "before\n";
  host::TextPrinter printer;
  printer.AppendTree(packet, &out);
  EXPECT_EQ(out,
            "before\n"
            "Test Protocol\n"
            "    Small: 5\n"
            "        deep text\n"
            "    after deep\n"
            "second top\n"
            "\n");
}

TEST(TreeText, AnEmptyTreeIsABlankLine) {
  host::Packet packet(1, 0, 0, kBytes, 16, 16, true);
  std::string out;
  host::TextPrinter().AppendTree(packet, &out);
  EXPECT_EQ(out, "\n");
}

TEST(JsonPacket, DeepNestingNeedsNoRecursion) {
  const TestFields& fields = Fields();
  host::Packet packet(1, 0, 0, kBytes, 16, 16, true);
  proto_tree* tree = packet.tree();
  // A printer that called itself for each level would need 200000 nested stack frames; at 50 bytes
  // each that is already 10 MB. The loop below makes every item the parent of the next one.
  const size_t kDepth = 200000;
  for (size_t i = 0; i < kDepth; ++i) {
    proto_item* item = proto_tree_add_text(tree, packet.frame_tvb(), 0, 1, "x");
    tree = proto_item_add_subtree(item, fields.ett);
  }
  host::JsonPrinter printer;
  std::string out;
  printer.AppendBegin(&out);
  printer.AppendPacket(packet, &out);
  printer.AppendEnd(&out);
  std::string closing;
  // Each nested item closes its children array and then its own object. The line after the loop
  // closes the outermost tree array, the packet object and the document's array. Comparing the
  // whole tail shows that every level is closed, in the right order.
  for (size_t i = 0; i < kDepth; ++i) closing += "]}";
  closing += "]}\n]\n";  // the tree, the packet, the document
  ASSERT_GT(out.size(), closing.size());
  EXPECT_EQ(out.substr(out.size() - closing.size()), closing);
  size_t items = 0;
  for (size_t at = out.find("\"text\": \"x\""); at != std::string::npos;
       at = out.find("\"text\": \"x\"", at + 1)) {
    ++items;
  }
  EXPECT_EQ(items, kDepth);
}

TEST(Summary, ColumnsPaddedAndTrailingBlanksTrimmed) {
  host::Packet packet(7, 0, 0, kBytes, 16, 16, false);
  std::string* text = packet.cinfo()->text;
  text[host::kColNumber] = "7";
  text[host::kColTime] = "0.250000";
  text[host::kColSource] = "10.0.0.1";
  text[host::kColDestination] = "10.0.0.2";
  text[host::kColProtocol] = "UDP";
  text[host::kColLength] = "60";
  text[host::kColInfo] = "40000 > 5000  ";
  // The two blanks after the x were there before the call and have to survive: trimming must stop
  // at the start of the appended line. That leaves x, these two blanks and the four that pad the
  // 7.
  std::string out = "x  ";
  host::TextPrinter printer;
  printer.AppendSummary(packet, &out);
  // With no info text, the blank that would separate it from the length must go as well, so the
  // second line ends in 60.
  text[host::kColInfo] = "";
  printer.AppendSummary(packet, &out);
  EXPECT_EQ(out,
            "x      7    0.250000 10.0.0.1 -> 10.0.0.2 UDP 60 40000 > 5000\n"
            "    7    0.250000 10.0.0.1 -> 10.0.0.2 UDP 60\n");
}

TEST(DataSources, FurtherSourcesUnderAHeading) {
  // Just the first 4 of the 16 bytes belong to this packet. The frame's own bytes are dumped
  // without a heading; the source added next gets one with its name and size, and a blank line
  // follows each dump.
  host::Packet packet(1, 0, 0, kBytes, 4, 4, false);
  const guint8 more[] = {'h', 'i'};
  packet.AddDataSource("Reassembled TCP", more, 2);
  std::string out;
  host::TextPrinter().AppendDataSources(packet, &out);
  EXPECT_EQ(out,
            "0000  01 02 03 04                                        ....\n"
            "\n"
            "Reassembled TCP (2 bytes):\n"
            "0000  68 69                                              hi\n"
            "\n");
}

JsonValue ParseDocument(const std::string& document) {
  return test_support::ParseJsonOrFail(document);
}

TEST(JsonPacket, ItemsCarryTypedValuesAndPlaces) {
  const TestFields& fields = Fields();
  host::Packet packet(3, 1700000000, 250, kBytes, 16, 20, true);
  std::string* text = packet.cinfo()->text;
  text[host::kColProtocol] = "TEST";
  text[host::kColInfo] = "tab\there";
  text[host::kColLength] = "20";
  tvbuff_t* tvb = packet.frame_tvb();
  proto_item* top = proto_tree_add_item(packet.tree(), fields.proto, tvb, 0,
                                        -1, ENC_NA);
  proto_tree* sub = proto_item_add_subtree(top, fields.ett);
  proto_tree_add_uint(sub, fields.u8, tvb, 0, 1, 200);
  proto_tree_add_uint(sub, fields.u32, tvb, 1, 4, 42);
  proto_tree_add_int(sub, fields.i32, tvb, 5, 4, -7);
  // Integers of 64 bits are expected back as JSON strings, since many JSON readers keep numbers as
  // doubles, which are exact only up to 2^53. The largest and smallest values would lose digits
  // there.
  proto_tree_add_uint64(sub, fields.u64, tvb, 0, 8, UINT64_MAX);
  proto_tree_add_int64(sub, fields.i64, tvb, 0, 8, INT64_MIN);
  // The value 4 shows that a nonzero number other than 1 also becomes true.
  proto_tree_add_boolean(sub, fields.flag, tvb, 0, 1, 4);
  proto_tree_add_float(sub, fields.f, tvb, 0, 4, 0.5f);
  proto_tree_add_double(sub, fields.d, tvb, 0, 8, std::nan(""));
  // The stray byte appears in two forms: in the value it is escaped and parses to U+00FF, the
  // bytes c3 bf, while the show text spells it as a backslash followed by xff.
  proto_tree_add_string(sub, fields.s, tvb, 0, 3, "a\xff\"");
  // The address is passed in network byte order, so 0x0a000001 has to be swapped on a
  // little-endian machine to read 10.0.0.1.
  proto_tree_add_ipv4(sub, fields.ip, tvb, 0, 4, g_htonl(0x0a000001));
  proto_tree_add_none_format(sub, fields.none, tvb, 0, 0, "Marker here");
  const guint8 more[] = {9, 9, 9};
  tvbuff_t* added = packet.AddDataSource("Reassembled TCP", more, 3);
  // This item lies in the second buffer, so its position counts from the start of those 3 bytes
  // and its source has to be 1, not 0.
  proto_tree_add_uint(sub, fields.u8, added, 2, 1, 9);

  host::JsonPrinter printer;
  std::string out;
  printer.AppendBegin(&out);
  printer.AppendPacket(packet, &out);
  printer.AppendEnd(&out);
  JsonValue doc = ParseDocument(out);
  ASSERT_EQ(doc.kind, JsonValue::kArray);
  ASSERT_EQ(doc.items.size(), 1u);
  const JsonValue& p = doc[0];
  EXPECT_EQ(p["frame"].number(), 3);
  EXPECT_EQ(p["time"].text, "1700000000.000000250");
  EXPECT_EQ(p["columns"]["protocol"].text, "TEST");
  EXPECT_EQ(p["columns"]["info"].text, "tab\there");
  EXPECT_EQ(p["columns"]["length"].text, "20");
  EXPECT_EQ(p["columns"]["source"].text, "");
  ASSERT_EQ(p["sources"].items.size(), 2u);
  EXPECT_EQ(p["sources"][0]["name"].text, "Frame");
  EXPECT_EQ(p["sources"][0]["length"].number(), 16);
  EXPECT_EQ(p["sources"][1]["name"].text, "Reassembled TCP");
  EXPECT_EQ(p["sources"][1]["length"].number(), 3);

  ASSERT_EQ(p["tree"].items.size(), 1u);
  const JsonValue& proto = p["tree"][0];
  EXPECT_EQ(proto["text"].text, "Test Protocol");
  EXPECT_EQ(proto["field"].text, "test");
  EXPECT_EQ(proto["type"].text, "FT_PROTOCOL");
  EXPECT_FALSE(proto.Has("show"));
  EXPECT_EQ(proto["value"].kind, JsonValue::kNull);
  EXPECT_EQ(proto["size"].number(), 16);

  struct Expected {
    const char* field;
    const char* type;
    JsonValue::Kind kind;
    const char* value;  // a number as written, a string's text
    const char* show;   // NULL: no "show" member
  };
  const Expected kItems[] = {
      {"test.u8", "FT_UINT8", JsonValue::kNumber, "200", "200"},
      {"test.u32", "FT_UINT32", JsonValue::kNumber, "42", "0x0000002a"},
      {"test.i32", "FT_INT32", JsonValue::kNumber, "-7", "-7"},
      {"test.u64", "FT_UINT64", JsonValue::kString, "18446744073709551615",
       "18446744073709551615"},
      {"test.i64", "FT_INT64", JsonValue::kString, "-9223372036854775808",
       "-9223372036854775808"},
      {"test.flag", "FT_BOOLEAN", JsonValue::kBool, "", "True"},
      {"test.f", "FT_FLOAT", JsonValue::kNumber, "0.5", "0.5"},
      {"test.d", "FT_DOUBLE", JsonValue::kString, "nan", "nan"},
      {"test.s", "FT_STRING", JsonValue::kString, "a\xc3\xbf\"", "a\\xff\""},
      {"test.ip", "FT_IPv4", JsonValue::kString, "10.0.0.1", "10.0.0.1"},
      {"test.none", "FT_NONE", JsonValue::kNull, "", nullptr},
  };
  const JsonValue& children = proto["children"];
  // The extra one is the item on the added source. It stands last, at index 11, and is checked
  // separately because the loop expects source 0.
  ASSERT_EQ(children.items.size(), sizeof kItems / sizeof kItems[0] + 1);
  for (size_t i = 0; i < sizeof kItems / sizeof kItems[0]; ++i) {
    const Expected& e = kItems[i];
    const JsonValue& item = children[i];
    EXPECT_EQ(item["field"].text, e.field);
    EXPECT_EQ(item["type"].text, e.type) << e.field;
    EXPECT_EQ(item["value"].kind, e.kind) << e.field;
    // A boolean and a null are settled by their kind, so the empty strings in the table are not
    // compared; the boolean's value is checked after the loop.
    if (e.kind == JsonValue::kNumber || e.kind == JsonValue::kString) {
      EXPECT_EQ(item["value"].text, e.value) << e.field;
    }
    if (e.show != nullptr) {
      EXPECT_EQ(item["show"].text, e.show) << e.field;
    } else {
      EXPECT_FALSE(item.Has("show")) << e.field;
    }
    EXPECT_EQ(item["source"].number(), 0) << e.field;
    EXPECT_EQ(item["children"].kind, JsonValue::kArray) << e.field;
  }
  EXPECT_TRUE(children[5]["value"].boolean);
  EXPECT_EQ(children[1]["pos"].number(), 1);
  EXPECT_EQ(children[1]["size"].number(), 4);
  EXPECT_EQ(children[10]["text"].text, "Marker here");
  const JsonValue& on_added = children[11];
  EXPECT_EQ(on_added["source"].number(), 1);
  EXPECT_EQ(on_added["pos"].number(), 2);
  EXPECT_EQ(on_added["size"].number(), 1);
}

// An item of every kind that reads differently, at the top of the tree:
// each with its value as the JSON reader gives it back.
struct KindOfItem {
  proto_item* item;
  JsonValue::Kind kind;
  std::string value;
};

std::vector<KindOfItem> AddEveryKindOfItem(host::Packet* packet) {
  const TestFields& fields = Fields();
  tvbuff_t* tvb = packet->frame_tvb();
  proto_tree* tree = packet->tree();
  const std::string long_name(300, 'n');
  const std::string near_limit(240 - 6, 'x');  // "Name: " fills the limit
  std::vector<KindOfItem> cases = {
      {proto_tree_add_uint(tree, fields.u32, tvb, 0, 4, 7),
       JsonValue::kNumber, "7"},
      {proto_tree_add_uint_format_value(tree, fields.u8, tvb, 0, 1, 3,
                                        "3 (three)"),
       JsonValue::kNumber, "3"},
      {proto_tree_add_int_format_value(tree, fields.i32, tvb, 0, 1, -1,
                                       "\xc3"),
       JsonValue::kNumber, "-1"},
      {proto_tree_add_string(tree, fields.s, tvb, 0, 1, "plain"),
       JsonValue::kString, "plain"},
      {proto_tree_add_string(tree, fields.s, tvb, 0, 1, "q\"b\\s\x01\xe2\x80\xaez"),
       JsonValue::kString, "q\"b\\s\x01\xe2\x80\xaez"},
      {proto_tree_add_string(tree, fields.s, tvb, 0, 1, "\xff"),
       JsonValue::kString, "\xc3\xbf"},
      {proto_tree_add_string(tree, fields.s, tvb, 0, 1, near_limit.c_str()),
       JsonValue::kString, near_limit},
      {proto_tree_add_string(tree, fields.s, tvb, 0, 1,
                             (near_limit + "y").c_str()),
       JsonValue::kString, near_limit + "y"},
      {proto_tree_add_string(tree, fields.s, tvb, 0, 1, long_name.c_str()),
       JsonValue::kString, long_name},
      {proto_tree_add_string_format_value(tree, fields.s, tvb, 0, 1, "raw",
                                          "shown \"so\""),
       JsonValue::kString, "raw"},
      {proto_tree_add_float(tree, fields.f, tvb, 0, 4, 1.00000012f),
       JsonValue::kNumber, "1.00000012"},
      {proto_tree_add_double(tree, fields.d, tvb, 0, 8, 0.1 + 0.2),
       JsonValue::kNumber, "0.30000000000000004"},
      {proto_tree_add_double(tree, fields.d, tvb, 0, 8, -INFINITY),
       JsonValue::kString, "-inf"},
      {proto_tree_add_uint64(tree, fields.u64, tvb, 0, 8, 1),
       JsonValue::kString, "1"},
      {proto_tree_add_ipv4(tree, fields.ip, tvb, 0, 4, g_htonl(0x0a000002)),
       JsonValue::kString, "10.0.0.2"},
      {proto_tree_add_item(tree, fields.none, tvb, 0, 0, ENC_NA),
       JsonValue::kNull, ""},
      {proto_tree_add_none_format(tree, fields.none, tvb, 0, 0, "own text"),
       JsonValue::kNull, ""},
      // Own texts of items with values: the value text is still the
      // "show"; an appended text that completes a UTF-8 sequence the own
      // text began.
      {proto_tree_add_uint_format(tree, fields.u32, tvb, 0, 4, 9,
                                  "Nine \"9\""),
       JsonValue::kNumber, "9"},
      {proto_tree_add_string_format(tree, fields.s, tvb, 0, 1, "a\tb",
                                    "Text \xc3"),
       JsonValue::kString, "a\tb"},
      // Own texts that with their appended "tail" fill the limit, and
      // pass it by one.
      {proto_tree_add_none_format(tree, fields.none, tvb, 0, 0, "%s",
                                  std::string(240 - 4, 't').c_str()),
       JsonValue::kNull, ""},
      {proto_tree_add_none_format(tree, fields.none, tvb, 0, 0, "%s",
                                  std::string(240 - 3, 't').c_str()),
       JsonValue::kNull, ""},
  };
  // Appended texts: plain, one that completes a UTF-8 sequence the value
  // text began, one that takes the label past its limit, and the tails.
  proto_item_append_text(cases[0].item, ", seven");
  proto_item_append_text(cases[2].item, "\xa9");
  proto_item_append_text(cases[3].item, "%s", long_name.c_str());
  proto_item_append_text(cases[18].item, "\xa9");
  proto_item_append_text(cases[cases.size() - 2].item, "tail");
  proto_item_append_text(cases[cases.size() - 1].item, "tail");

  return cases;
}

// Every item reads as its label in the text output, whichever way it was
// made.
TEST(TreeText, EveryKindOfItemReadsAsItsLabel) {
  host::Packet packet(1, 0, 0, kBytes, 16, 16, true);
  std::string expected;
  for (const KindOfItem& c : AddEveryKindOfItem(&packet)) {
    std::string label;
    host::ItemLabel(c.item, &label);
    expected += label + "\n";
  }
  std::string out;
  host::TextPrinter printer;
  printer.AppendTree(packet, &out);
  EXPECT_EQ(out, expected + "\n");
}

// The "text" and "show" of every item are the label and value text the
// text output shows; "value" reads as the value itself.
TEST(JsonPacket, TextAndShowAreTheTextOutputsOfEveryKindOfItem) {
  host::Packet packet(1, 0, 0, kBytes, 16, 16, true);
  const std::vector<KindOfItem> cases = AddEveryKindOfItem(&packet);
  const std::string near_limit(240 - 6, 'x');
  host::JsonPrinter printer;
  std::string out;
  printer.AppendBegin(&out);
  printer.AppendPacket(packet, &out);
  printer.AppendEnd(&out);
  const JsonValue doc = ParseDocument(out);
  const JsonValue& items = doc[0]["tree"];
  ASSERT_EQ(items.items.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const JsonValue& item = items[i];
    std::string label, show;
    host::ItemLabel(cases[i].item, &label);
    const bool has_show = host::ItemShow(cases[i].item, &show);
    // As the reader gives them back: a stray byte as its code point.
    EXPECT_EQ(item["text"].text, ParseDocument(JsonString(label)).text) << i;
    EXPECT_EQ(item.Has("show"), has_show) << i;
    if (has_show) {
      EXPECT_EQ(item["show"].text, ParseDocument(JsonString(show)).text) << i;
    }
    EXPECT_EQ(item["value"].kind, cases[i].kind) << i;
    if (cases[i].kind != JsonValue::kNull) {
      EXPECT_EQ(item["value"].text, cases[i].value) << i;
    }
  }
  EXPECT_EQ(items[0]["text"].text, "Hex: 0x00000007, seven");
  EXPECT_EQ(items[2]["text"].text, "Signed: \xc3\xa9");
  EXPECT_EQ(items[6]["text"].text, "Name: " + near_limit);
  EXPECT_EQ(items[7]["text"].text,
            "Name: " + near_limit.substr(0, near_limit.size() - 1) +
                "\xe2\x80\xa6");
  EXPECT_EQ(items[cases.size() - 2]["text"].text,
            std::string(240 - 4, 't') + "tail");
  EXPECT_EQ(items[cases.size() - 1]["text"].text,
            std::string(240 - 3, 't') + "ta\xe2\x80\xa6");
}

TEST(JsonPacket, DocumentStaysValidWithNoneOrManyPackets) {
  host::JsonPrinter printer;
  std::string out;
  printer.AppendBegin(&out);
  printer.AppendEnd(&out);
  EXPECT_EQ(out, "[\n]\n");
  EXPECT_EQ(ParseDocument(out).items.size(), 0u);

  out.clear();
  printer.AppendBegin(&out);
  for (uint32_t n = 1; n <= 3; ++n) {
    // Each packet is gone before the next one is made and before AppendEnd runs, so the printer
    // cannot rely on an earlier packet. Parsing the result shows that the commas between packets
    // are right.
    host::Packet packet(n, 10, 0, kBytes, 16, 16, true);
    proto_tree_add_text(packet.tree(), packet.frame_tvb(), 0, 1, "one");
    proto_tree_add_text(packet.tree(), packet.frame_tvb(), 1, 1, "two");
    printer.AppendPacket(packet, &out);
  }
  printer.AppendEnd(&out);
  JsonValue doc = ParseDocument(out);
  ASSERT_EQ(doc.items.size(), 3u);
  EXPECT_EQ(doc[2]["frame"].number(), 3);
  ASSERT_EQ(doc[2]["tree"].items.size(), 2u);
  EXPECT_EQ(doc[2]["tree"][1]["text"].text, "two");
  EXPECT_EQ(doc[2]["tree"][1]["field"].text, "text");
}

}  // namespace
