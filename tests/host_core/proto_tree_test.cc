#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/lib/exceptions.h"
#include "host/lib/field_table.h"
#include "host/lib/packet.h"
#include "host/lib/proto_text.h"
#include "host/lib/tvbuff_impl.h"
#include "test_fields.h"

namespace {

using host_core_test::AddField;

// Starts from an empty string, so the result is the label as the item stands at the time of the
// call. Tests call it again after changing an item's text to see the new label.
std::string Label(const proto_node* item) {
  std::string s;
  host::ItemLabel(item, &s);
  return s;
}

// Follows first_child and then the next links, so it lists direct children only, in link order. A
// leaf gives an empty vector; the node itself must not be null.
std::vector<const proto_node*> Children(const proto_node* node) {
  std::vector<const proto_node*> out;
  for (const proto_node* c = node->first_child; c != nullptr; c = c->next) {
    out.push_back(c);
  }
  return out;
}

// A 16-byte frame, fully captured, with a tree.
class TreeTest : public ::testing::Test {
 protected:
  TreeTest()
      : bytes_{0x00, 0x2a, 0xff, 0xfe, 0x01, 0x02, 0x03, 0x04,
               'h',  'i',  0x00, 'x',  0xc0, 0xa8, 0x00, 0x01},
        packet_(1, 0, 0, bytes_.data(), 16, 16, true) {}
  proto_tree* tree() { return packet_.tree(); }
  tvbuff_t* tvb() { return packet_.frame_tvb(); }

  // Must stay declared before packet_: members are built in declaration order, and packet_ is
  // handed a raw pointer into this vector's storage. The vector is also destroyed after the
  // packet.
  std::vector<guint8> bytes_;
  host::Packet packet_;
};

TEST_F(TreeTest, EveryAddCallIgnoresANullTree) {
  int hf = AddField("U", "tst.u", FT_UINT32, BASE_DEC);
  std::vector<std::function<proto_item*()>> calls = {
      [&] { return proto_tree_add_item(nullptr, hf, tvb(), 0, 4, ENC_BIG_ENDIAN); },
      [&] { return proto_tree_add_text(nullptr, tvb(), 0, 1, "t"); },
      [&] { return proto_tree_add_none_format(nullptr, hf, tvb(), 0, 1, "t"); },
      [&] { return proto_tree_add_protocol_format(nullptr, hf, tvb(), 0, 1, "t"); },
      [&] { return proto_tree_add_boolean(nullptr, hf, tvb(), 0, 1, 1); },
      [&] { return proto_tree_add_uint(nullptr, hf, tvb(), 0, 1, 1); },
      [&] { return proto_tree_add_int(nullptr, hf, tvb(), 0, 1, 1); },
      [&] { return proto_tree_add_uint64(nullptr, hf, tvb(), 0, 1, 1); },
      [&] { return proto_tree_add_int64(nullptr, hf, tvb(), 0, 1, 1); },
      [&] { return proto_tree_add_float(nullptr, hf, tvb(), 0, 1, 1); },
      [&] { return proto_tree_add_double(nullptr, hf, tvb(), 0, 1, 1); },
      [&] { return proto_tree_add_string(nullptr, hf, tvb(), 0, 1, "s"); },
      [&] { return proto_tree_add_string_len(nullptr, hf, tvb(), 0, 1, "s", 1); },
      [&] { return proto_tree_add_ipv4(nullptr, hf, tvb(), 0, 1, 1); },
      [&] { return proto_tree_add_uint_format(nullptr, hf, tvb(), 0, 1, 1, "t"); },
      [&] { return proto_tree_add_uint_format_value(nullptr, hf, tvb(), 0, 1, 1, "t"); },
      [&] { return proto_tree_add_int_format(nullptr, hf, tvb(), 0, 1, 1, "t"); },
      [&] { return proto_tree_add_int_format_value(nullptr, hf, tvb(), 0, 1, 1, "t"); },
      [&] { return proto_tree_add_string_format(nullptr, hf, tvb(), 0, 1, "s", "t"); },
      [&] { return proto_tree_add_string_format_value(nullptr, hf, tvb(), 0, 1, "s", "t"); },
      [&] { return proto_item_add_subtree(nullptr, 0); },
  };
  for (size_t i = 0; i < calls.size(); i++) EXPECT_EQ(nullptr, calls[i]()) << i;
  proto_item_append_text(nullptr, "x");
  proto_item_set_text(nullptr, "x");
  proto_item_set_len(nullptr, 1);
}

TEST_F(TreeTest, ChildrenInOrderUnderTheirSubtree) {
  int proto = host_core_test::TestProtocol();
  int hf = AddField("U", "tst.u", FT_UINT8, BASE_DEC);
  gint ett = -1;
  gint* const etts[] = {&ett};
  // Replaces the -1 in ett with a real index, so it has to run before ett is passed to
  // proto_item_add_subtree.
  proto_register_subtree_array(etts, 1);

  proto_item* top = proto_tree_add_item(tree(), proto, tvb(), 0, -1, ENC_NA);
  proto_tree* sub = proto_item_add_subtree(top, ett);
  // Adding a subtree makes no new node: the item itself comes back as the tree, which is why the
  // children are later looked up under top.
  EXPECT_EQ(top, sub);
  EXPECT_EQ(ett, top->ett);
  proto_item* a = proto_tree_add_uint(sub, hf, tvb(), 0, 1, 1);
  proto_item* b = proto_tree_add_uint(sub, hf, tvb(), 1, 1, 2);
  proto_item* c = proto_tree_add_uint(sub, hf, tvb(), 2, 1, 3);
  // Added after the three children but to the root, so it must become a sibling of top and not a
  // fourth child.
  proto_item* second_top = proto_tree_add_text(tree(), tvb(), 0, 0, "after");

  EXPECT_EQ((std::vector<const proto_node*>{top, second_top}),
            Children(packet_.root()));
  EXPECT_EQ((std::vector<const proto_node*>{a, b, c}), Children(top));
  EXPECT_EQ(top, b->parent);
  // An item that was never given a subtree keeps -1, so a real subtree index can be told from
  // none.
  EXPECT_EQ(-1, a->ett);
  EXPECT_EQ("Test Protocol", Label(top));
  // The length was passed as -1 from offset 0, which resolves to all 16 bytes of the frame.
  EXPECT_EQ(16, top->length);
}

TEST_F(TreeTest, PositionsAreInTheDataSource) {
  int hf = AddField("U", "tst.u", FT_UINT8, BASE_DEC);
  // Leaves a view of 6 bytes that starts at byte 10 of the frame; the positions expected below are
  // built on these two numbers.
  tvbuff_t* sub = tvb_new_subset_remaining(tvb(), 10);
  proto_item* item = proto_tree_add_uint(tree(), hf, sub, 2, 3, 0);
  EXPECT_EQ(0, item->source);
  // Offset 2 in the view plus the view's own start at 10 gives 12, a position in the frame and not
  // in the view.
  EXPECT_EQ(12, item->pos);
  EXPECT_EQ(3, item->length);

  // Length -1 runs to the end of the buffer, never below nothing.
  EXPECT_EQ(4, proto_tree_add_uint(tree(), hf, sub, 2, -1, 0)->length);
  // Offset 9 lies 3 bytes past the 6-byte view, so "to the end" would be -3; it is held at 0.
  EXPECT_EQ(0, proto_tree_add_uint(tree(), hf, sub, 9, -1, 0)->length);

  // Past the buffer: kept as given, no bounds error.
  proto_item* far = proto_tree_add_uint(tree(), hf, sub, 100, 50, 0);
  EXPECT_EQ(110, far->pos);
  EXPECT_EQ(50, far->length);
  // 10 + INT_MAX does not fit in an int, so the position has to stop at INT_MAX instead of
  // wrapping to a negative number.
  proto_item* huge = proto_tree_add_uint(tree(), hf, sub, INT_MAX, INT_MAX, 0);
  EXPECT_EQ(INT_MAX, huge->pos);
  EXPECT_EQ(INT_MAX, huge->length);

  const guint8 more[5] = {1, 2, 3, 4, 5};
  // The frame is source 0 and this buffer becomes source 1. Positions start again from zero there,
  // so offset 1 stays 1 and length -1 gives 5 - 1 = 4.
  tvbuff_t* reassembled = packet_.AddDataSource("Reassembled TCP", more, 5);
  proto_item* on_new = proto_tree_add_text(tree(), reassembled, 1, -1, "x");
  EXPECT_EQ(1, on_new->source);
  EXPECT_EQ(1, on_new->pos);
  EXPECT_EQ(4, on_new->length);

  proto_item_set_len(on_new, 2);
  EXPECT_EQ(2, on_new->length);
}

TEST_F(TreeTest, InvalidFieldIndexBecomesATextItem) {
  // Covers both ends: -1 is what an index variable holds before registration, and the other value
  // lies well past the last registered field.
  for (int hf : {-1, host::FieldCount() + 1000}) {
    proto_item* item = proto_tree_add_uint(tree(), hf, tvb(), 0, 1, 7);
    ASSERT_NE(nullptr, item);
    ASSERT_NE(nullptr, item->hfinfo);
    EXPECT_STREQ("text", item->hfinfo->abbrev);
    EXPECT_EQ(FT_NONE, item->hfinfo->type);
  }
  // With no buffer there is nothing to measure, so length -1 becomes 0 and the text is still
  // formatted.
  proto_item* text = proto_tree_add_text(tree(), nullptr, 0, -1, "no buffer %d", 1);
  EXPECT_STREQ("text", text->hfinfo->abbrev);
  EXPECT_EQ("no buffer 1", Label(text));
  EXPECT_EQ(0, text->length);
}

// One read from the fixture's 16 bytes: where it starts, how long it is, its byte order, and the
// text ItemShow must give. A length of -1 runs to the end of the frame.
struct ReadCase {
  const char* what;
  enum ftenum type;
  gint start;
  gint length;
  guint encoding;
  const char* show;
};

// GoogleTest prints a parameter through this operator, so a failing case is reported by its name
// and not as raw bytes.
std::ostream& operator<<(std::ostream& os, const ReadCase& c) {
  return os << c.what;
}

// TreeTest is a plain fixture without parameters, so the parameter interface is mixed in
// separately.
class ReadTest : public TreeTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadTest, AddItemReadsTheValue) {
  const ReadCase& c = GetParam();
  int hf = AddField("V", "tst.v", c.type, BASE_DEC);
  proto_item* item = proto_tree_add_item(tree(), hf, tvb(), c.start, c.length, c.encoding);
  std::string show;
  EXPECT_TRUE(host::ItemShow(item, &show));
  EXPECT_EQ(c.show, show);
}

// Bytes 00 2a read as 42 in big-endian order and as 0x2a00 = 10752 in little-endian order. The
// int24 cases check sign extension from bit 23: 2a ff fe stays positive, while ff fe 01 is
// 0xfffe01 - 0x1000000 = -511. The last string starts at 'x', takes c0 and a8, and stops at the
// zero byte before the end; those two bytes are not valid UTF-8 and show as escapes.
INSTANTIATE_TEST_SUITE_P(
    Values, ReadTest,
    ::testing::Values(
        ReadCase{"uint8", FT_UINT8, 1, 1, ENC_BIG_ENDIAN, "42"},
        ReadCase{"uint16 big", FT_UINT16, 0, 2, ENC_BIG_ENDIAN, "42"},
        ReadCase{"uint16 little", FT_UINT16, 0, 2, ENC_LITTLE_ENDIAN, "10752"},
        ReadCase{"uint24", FT_UINT24, 4, 3, ENC_BIG_ENDIAN, "66051"},
        ReadCase{"uint32", FT_UINT32, 4, 4, ENC_BIG_ENDIAN, "16909060"},
        ReadCase{"uint32 little", FT_UINT32, 4, 4, ENC_LITTLE_ENDIAN, "67305985"},
        ReadCase{"uint64", FT_UINT64, 0, 8, ENC_BIG_ENDIAN, "12103415425532676"},
        ReadCase{"int8 negative", FT_INT8, 2, 1, ENC_BIG_ENDIAN, "-1"},
        ReadCase{"int16 negative", FT_INT16, 2, 2, ENC_BIG_ENDIAN, "-2"},
        ReadCase{"int24 positive", FT_INT24, 1, 3, ENC_BIG_ENDIAN, "2818046"},
        ReadCase{"int24 negative", FT_INT24, 2, 3, ENC_BIG_ENDIAN, "-511"},
        ReadCase{"int32", FT_INT32, 2, 4, ENC_BIG_ENDIAN, "-130814"},
        ReadCase{"boolean", FT_BOOLEAN, 0, 1, ENC_BIG_ENDIAN, "False"},
        ReadCase{"ipv4", FT_IPv4, 12, 4, ENC_BIG_ENDIAN, "192.168.0.1"},
        ReadCase{"string to nul", FT_STRING, 8, 4, ENC_NA, "hi"},
        ReadCase{"string to end", FT_STRING, 11, -1, ENC_NA, "x\\xc0\\xa8"}));

// The read needs bytes 14 to 17 and the frame ends at 15. The error must come before the item is
// linked in, so the root still has no child afterwards.
TEST_F(TreeTest, AddItemPastTheBufferThrowsAndAddsNothing) {
  int hf = AddField("V", "tst.v", FT_UINT32, BASE_DEC);
  EXPECT_THROW(proto_tree_add_item(tree(), hf, tvb(), 14, 4, ENC_BIG_ENDIAN),
               host::BoundsError);
  EXPECT_EQ(nullptr, packet_.root()->first_child);
  // Items that hold no value read nothing, wherever they lie.
  int proto = host_core_test::TestProtocol();
  EXPECT_NE(nullptr, proto_tree_add_item(tree(), proto, tvb(), 100, 4, ENC_NA));
  int none = AddField("N", "tst.n", FT_NONE);
  EXPECT_NE(nullptr, proto_tree_add_item(tree(), none, tvb(), -100, 4, ENC_NA));
}

// Five bytes are claimed, but the value ends at its embedded zero, so str_len is 2. The buffer is
// a writable array so that it can be changed after the call: the label must still start with 'a'.
TEST_F(TreeTest, StringsStopAtTheirNulAndAreCopied) {
  int hf = AddField("S", "tst.s", FT_STRING);
  char value[] = "ab\0cd";
  proto_item* item = proto_tree_add_string(tree(), hf, tvb(), 0, 5, value);
  value[0] = 'X';
  EXPECT_EQ(2u, item->str_len);
  EXPECT_EQ("S: ab", Label(item));
}

TEST_F(TreeTest, StringsWithALengthKeepEveryByteAndAreCopied) {
  int hf = AddField("S", "tst.s", FT_STRING);
  char value[] = "ab\0cd\0";
  proto_item* item = proto_tree_add_string_len(tree(), hf, tvb(), 0, 5, value, 6);
  value[0] = 'X';
  EXPECT_EQ(6u, item->str_len);
  EXPECT_EQ(std::string("ab\0cd\0", 6), std::string(item->str, item->str_len));
  EXPECT_EQ("S: ab\\x00cd\\x00", Label(item));
  EXPECT_EQ(5, item->length);  // the span, not the value's length
  proto_item* empty = proto_tree_add_string_len(tree(), hf, tvb(), 0, 1, nullptr, 3);
  EXPECT_EQ(0u, empty->str_len);
}

TEST_F(TreeTest, FormatsAndAppendedText) {
  int u = AddField("Count", "tst.count", FT_UINT32, BASE_DEC);
  int i = AddField("Number", "tst.number", FT_INT32, BASE_DEC);
  int s = AddField("Name", "tst.name", FT_STRING);
  int none = AddField("Message", "tst.message", FT_NONE);
  int proto = host_core_test::TestProtocol();

  // The _format calls replace the whole label, field name included, while the typed value is kept
  // apart; ItemShow therefore still gives 7.
  proto_item* whole = proto_tree_add_uint_format(tree(), u, tvb(), 0, 1, 7, "Seven is %u", 7u);
  EXPECT_EQ("Seven is 7", Label(whole));
  std::string show;
  EXPECT_TRUE(host::ItemShow(whole, &show));
  EXPECT_EQ("7", show);

  // The _format_value calls keep the "Count: " prefix and replace only what follows it.
  proto_item* value = proto_tree_add_uint_format_value(tree(), u, tvb(), 0, 1, 7, "%s", "seven");
  EXPECT_EQ("Count: seven", Label(value));
  // The value shows as the text shows it; the typed value stays 7.
  EXPECT_TRUE(host::ItemShow(value, &show));
  EXPECT_EQ("seven", show);
  EXPECT_EQ(7u, value->value.u);
  EXPECT_EQ("Number: -1 ( MINUS_ONE )",
            Label(proto_tree_add_int_format_value(tree(), i, tvb(), 0, 1, -1, "%d ( %s )",
                                                  -1, "MINUS_ONE")));
  EXPECT_EQ("n = -3", Label(proto_tree_add_int_format(tree(), i, tvb(), 0, 1, -3, "n = %d", -3)));
  EXPECT_EQ("Name is bob",
            Label(proto_tree_add_string_format(tree(), s, tvb(), 0, 1, "bob", "Name is %s", "bob")));
  proto_item* sv = proto_tree_add_string_format_value(tree(), s, tvb(), 0, 1, "bob", "'%s'", "bob");
  EXPECT_EQ("Name: 'bob'", Label(sv));
  // Counts the value "bob", not the quoted five-character text made from it.
  EXPECT_EQ(3u, sv->str_len);
  EXPECT_EQ("inner[2]",
            Label(proto_tree_add_none_format(tree(), none, tvb(), 0, 1, "%s[%d]", "inner", 2)));
  EXPECT_EQ("protobuf ",
            Label(proto_tree_add_protocol_format(tree(), proto, tvb(), 0, 4, "%s", "protobuf ")));

  // Appending works on whichever text the item has, and accumulates.
  proto_item* plain = proto_tree_add_uint(tree(), u, tvb(), 0, 1, 5);
  // This item has no custom text yet, so the appended part must follow the label generated from
  // its field and value, and the second call must follow the first.
  proto_item_append_text(plain, ", Length %d", 5);
  proto_item_append_text(plain, "%s", "!");
  EXPECT_EQ("Count: 5, Length 5!", Label(plain));
  proto_item_append_text(whole, " (%s)", "odd");
  EXPECT_EQ("Seven is 7 (odd)", Label(whole));
  proto_item_append_text(value, ".");
  EXPECT_EQ("Count: seven.", Label(value));
  proto_item* top = proto_tree_add_item(tree(), proto, tvb(), 0, 4, ENC_NA);
  proto_item_append_text(top, ", Length %d", 12);
  EXPECT_EQ("Test Protocol, Length 12", Label(top));

  // Setting the text discards everything before it: the field name, the value and the earlier
  // appended parts. The same holds for an item made with _format_value.
  proto_item_set_text(plain, "replaced %d", 1);
  EXPECT_EQ("replaced 1", Label(plain));
  proto_item_set_text(value, "also replaced");
  EXPECT_EQ("also replaced", Label(value));
}

// A string quoted in an item's text reads as its own string item reads:
// every byte, escaped by the strings' rule, after what came before.
TEST_F(TreeTest, AppendedStringTextIsEscapedAsStringValues) {
  int none = AddField("Message", "tst.message", FT_NONE);
  const char value[] = "a\0b\n\xc3\xa9\xff";
  const gsize length = sizeof value - 1;
  proto_item* item = proto_tree_add_none_format(tree(), none, tvb(), 0, 1, "s");
  proto_item_append_text(item, ": ");
  proto_item_append_string_text(item, value, length);
  proto_item_append_string_text(item, "!", 1);
  std::string escaped;
  host::EscapeString(value, length, &escaped);
  EXPECT_EQ("s: " + escaped + "!", Label(item));
  EXPECT_NE(escaped.find("b"), std::string::npos);  // past the zero byte
  proto_item_append_string_text(nullptr, value, length);
}

TEST_F(TreeTest, FormatTextIsMadeAtCallTime) {
  int none = AddField("Message", "tst.message", FT_NONE);
  std::string temporary(300, 'y');  // longer than any stack buffer
  proto_item* item =
      proto_tree_add_none_format(tree(), none, tvb(), 0, 1, "%s", temporary.c_str());
  proto_item_append_text(item, "%s", temporary.c_str());
  temporary.assign(300, 'z');
  // Past the label limit: its first characters and an ellipsis.
  EXPECT_EQ(std::string(ITEM_LABEL_LENGTH - 1, 'y') + "\xe2\x80\xa6",
            Label(item));
}

}  // namespace
