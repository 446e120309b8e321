#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "epan/packet.h"
#include "host/lib/dissector_table.h"
#include "host/lib/packet.h"
#include "host/lib/proto_text.h"
#include "host/lib/settings.h"
#include "tests/support/console_capture.h"
#include "tests/support/scoped_setting.h"

namespace {

// What the test dissectors saw.
std::vector<std::string> calls;
// Reset to null by the fixture, so a non-null value shows that a recording dissector ran in this
// test.
const char* proto_during_call = nullptr;

void dissect_first(tvbuff_t*, packet_info* pinfo, proto_tree*) {
  calls.push_back("first");
  proto_during_call = pinfo->current_proto;
}
void dissect_second(tvbuff_t*, packet_info*, proto_tree*) {
  calls.push_back("second");
}
// Starts a four-byte read two bytes before the reported end, so it overruns the reported length.
// With the fixture's frame of 12 reported bytes it starts at offset 10 and needs bytes 10 to 13.
// Offset 10 is also past the 8 captured bytes, yet the tests expect a malformed packet:
// overrunning the reported length takes precedence over a short capture.
void dissect_past_reported(tvbuff_t* tvb, packet_info* pinfo, proto_tree* tree) {
  proto_during_call = pinfo->current_proto;
  proto_tree_add_text(tree, tvb, 0, 1, "before the error");
  tvb_get_ntohl(tvb, tvb_reported_length(tvb) - 2);
  proto_tree_add_text(tree, tvb, 0, 1, "never added");
}
// Reads the first byte after the captured data. That counts as a short frame, not a malformed one,
// as long as the reported length is larger than the captured length.
void dissect_past_captured(tvbuff_t* tvb, packet_info*, proto_tree*) {
  tvb_get_guint8(tvb, tvb_length(tvb));
}
// Needs a tvbuff of at least five bytes, since item i covers the byte at offset i.
void dissect_five_items(tvbuff_t* tvb, packet_info*, proto_tree* tree) {
  for (int i = 0; i < 5; ++i) proto_tree_add_text(tree, tvb, i, 1, "item %d", i);
}
// Throws something that is no tvbuff error, standing for a programming mistake in a dissector.
void dissect_with_bug(tvbuff_t*, packet_info*, proto_tree*) {
  throw std::logic_error("bug");
}

class TableTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so frame_ has to stay declared before packet_, which
  // is given a pointer to its bytes. The frame has 8 captured bytes out of 12 reported, which
  // keeps the two kinds of overrun apart: offsets 8 to 11 were cut off by the capture, and later
  // ones never existed.
  TableTest() : frame_(8, 0xab), packet_(1, 0, 0, frame_.data(), 8, 12, true) {
    host::RegisterDissectorTable("tcp.port");
    host::RegisterDissectorTable("udp.port");
    proto_ = proto_register_protocol("Table Test", "TBL", "tbl");
    calls.clear();
    proto_during_call = nullptr;
    // Stands for an enclosing protocol, so that tests can tell a restored value from one that was
    // cleared.
    packet_.pinfo()->current_proto = "outer";
  }
  dissector_handle_t Handle(dissector_t fn) {
    return create_dissector_handle(fn, proto_);
  }
  bool Try(const char* table, guint32 a, guint32 b) {
    return host::TryPorts(table, a, b, packet_.frame_tvb(), packet_.pinfo(),
                          packet_.tree());
  }
  // Collects the labels of the root's direct children in tree order; deeper items are not visited.
  std::vector<std::string> Labels() {
    std::vector<std::string> out;
    for (const proto_node* c = packet_.root()->first_child; c; c = c->next) {
      std::string s;
      host::ItemLabel(c, &s);
      out.push_back(s);
    }
    return out;
  }
  const std::string& Info() { return packet_.cinfo()->text[host::kColInfo]; }

  std::vector<guint8> frame_;
  host::Packet packet_;
  int proto_ = -1;
};

// Ports 5000 and 80 reach the dissector of port 80 in either argument order. With 40000
// unregistered, the attempt falls to 5000. When neither port has an entry in the table the result
// is false and nothing is called, so five attempts leave three calls.
TEST_F(TableTest, LowerPortIsTriedFirst) {
  dissector_add_uint("tcp.port", 80, Handle(dissect_first));
  dissector_add_uint("tcp.port", 5000, Handle(dissect_second));
  EXPECT_TRUE(Try("tcp.port", 5000, 80));
  EXPECT_TRUE(Try("tcp.port", 80, 5000));
  EXPECT_TRUE(Try("tcp.port", 5000, 40000));
  EXPECT_FALSE(Try("tcp.port", 40000, 40001));
  EXPECT_FALSE(Try("udp.port", 80, 5000));  // tables are separate
  EXPECT_EQ((std::vector<std::string>{"first", "first", "second"}), calls);
}

TEST_F(TableTest, LaterRegistrationReplaces) {
  dissector_handle_t first = Handle(dissect_first);
  dissector_handle_t second = Handle(dissect_second);
  size_t before = host::PortRegistrations().size();
  dissector_add_uint("udp.port", 7000, first);
  dissector_add_uint("udp.port", 7000, first);
  EXPECT_EQ(first, host::LookupDissector("udp.port", 7000));
  dissector_add_uint("udp.port", 7000, second);
  EXPECT_EQ(second, host::LookupDissector("udp.port", 7000));
  EXPECT_EQ(nullptr, host::LookupDissector("tcp.port", 7000));
  EXPECT_EQ(nullptr, host::LookupDissector("no.such", 7000));

  const std::vector<host::PortRegistration>& regs = host::PortRegistrations();
  // The list keeps all three calls, the repeated one included, while a lookup gives the handle
  // registered last.
  ASSERT_EQ(before + 3, regs.size());
  EXPECT_STREQ("udp.port", regs[before].table);
  EXPECT_EQ(7000u, regs[before].port);
  EXPECT_EQ(first, regs[before + 1].handle);
  EXPECT_EQ(second, regs[before + 2].handle);
}

TEST_F(TableTest, UnknownTableWarnsAndIsIgnored) {
  host::RegisterDissectorTable("tcp.port");  // again: harmless
  const test_support::Console console = test_support::CaptureConsole(
      [&] { dissector_add_uint("sctp.port", 9, Handle(dissect_first)); });
  EXPECT_EQ("analyser: warning: no dissector table sctp.port\n", console.err);
  EXPECT_EQ(nullptr, host::LookupDissector("sctp.port", 9));
  EXPECT_FALSE(Try("sctp.port", 9, 9));
  // A registration for an unknown table is still listed, although no lookup can find it.
  EXPECT_STREQ("sctp.port", host::PortRegistrations().back().table);
}

TEST_F(TableTest, CallSetsAndRestoresTheCurrentProtocol) {
  host::CallDissector(Handle(dissect_first), packet_.frame_tvb(),
                      packet_.pinfo(), packet_.tree());
  // The name comes from the protocol behind the handle: it is the second argument given to
  // proto_register_protocol.
  EXPECT_STREQ("TBL", proto_during_call);
  EXPECT_STREQ("outer", packet_.pinfo()->current_proto);
}

TEST_F(TableTest, MalformedPacketBecomesAnItem) {
  host::CallDissector(Handle(dissect_past_reported), packet_.frame_tvb(),
                      packet_.pinfo(), packet_.tree());
  EXPECT_STREQ("TBL", proto_during_call);
  EXPECT_STREQ("outer", packet_.pinfo()->current_proto);
  EXPECT_EQ((std::vector<std::string>{"before the error", "[Malformed Packet: TBL]"}),
            Labels());
  const proto_node* item = packet_.root()->last_child;
  EXPECT_STREQ("_ws.malformed", item->hfinfo->abbrev);
  // The item spans the 8 captured bytes, not the 12 reported ones.
  EXPECT_EQ(0, item->pos);
  EXPECT_EQ(8, item->length);
  EXPECT_EQ(" [Malformed Packet]", Info());

  // The next call is not affected.
  host::CallDissector(Handle(dissect_first), packet_.frame_tvb(),
                      packet_.pinfo(), packet_.tree());
  // The malformed dissector does not write to calls, so the single entry comes from the second,
  // normal call.
  EXPECT_EQ((std::vector<std::string>{"first"}), calls);
}

TEST_F(TableTest, ShortFrameBecomesAnItem) {
  // The subset leaves 5 captured and 9 reported bytes, so the read at offset 5 is past the capture
  // but within the reported length. The resulting item is placed in frame coordinates: position 3,
  // length 5.
  tvbuff_t* sub = tvb_new_subset_remaining(packet_.frame_tvb(), 3);
  host::CallGuarded(dissect_past_captured, "TBL", sub, packet_.pinfo(),
                    packet_.tree());
  EXPECT_EQ((std::vector<std::string>{"[Short Frame]"}), Labels());
  const proto_node* item = packet_.root()->first_child;
  EXPECT_STREQ("_ws.short", item->hfinfo->abbrev);
  EXPECT_EQ(3, item->pos);
  EXPECT_EQ(5, item->length);
  EXPECT_EQ(" [Short Frame]", Info());
}

// The dissector adds a text item before its failing read, so adding to a null tree has to be
// harmless for the error to be reached.
TEST_F(TableTest, WithoutATreeOnlyInfoIsMarked) {
  host::Packet summary(2, 0, 0, frame_.data(), 8, 8, false);
  host::CallGuarded(dissect_past_reported, "TBL", summary.frame_tvb(),
                    summary.pinfo(), summary.tree());
  EXPECT_EQ(" [Malformed Packet]", summary.cinfo()->text[host::kColInfo]);
}

TEST_F(TableTest, OtherExceptionsAreNotCaught) {
  EXPECT_THROW(host::CallDissector(Handle(dissect_with_bug), packet_.frame_tvb(),
                                   packet_.pinfo(), packet_.tree()),
               std::logic_error);
  // The protocol name is put back even when the exception passes through to the caller, but no
  // item is added for it.
  EXPECT_STREQ("outer", packet_.pinfo()->current_proto);
  EXPECT_EQ(nullptr, packet_.root()->first_child);
}

TEST_F(TableTest, MalformedItemWithoutAnException) {
  host::AddMalformedItem(packet_.frame_tvb(), packet_.pinfo(), packet_.tree(),
                         "protobuf");
  // The label uses the name passed in, not current_proto, which is still "outer" here.
  EXPECT_EQ((std::vector<std::string>{"[Malformed Packet: protobuf]"}), Labels());
  EXPECT_EQ(" [Malformed Packet]", Info());
}

// A tree stops growing at the item limit: the dissector's call ends
// there, a note says so, and a later call (the next PDU) gets a note of
// its own instead of items.
TEST_F(TableTest, TreeStopsAtTheItemLimit) {
  // With a limit of 3, the first call adds items 0 to 2 and ends at the fourth; the second call
  // adds no item of its own.
  const test_support::ScopedSetting<size_t> limit(
      host::GlobalSettings().max_tree_items, 3);
  host::Packet packet(2, 0, 0, frame_.data(), 8, 8, true);
  for (int call = 0; call < 2; ++call) {
    host::CallGuarded(dissect_five_items, "TBL", packet.frame_tvb(),
                      packet.pinfo(), packet.tree());
  }
  std::vector<std::string> labels;
  for (const proto_node* c = packet.root()->first_child; c; c = c->next) {
    labels.emplace_back();
    host::ItemLabel(c, &labels.back());
  }
  const std::string note =
      "[Too many items: the tree of this packet stops at 3 items]";
  // The notes are not held back by the limit: three items and two notes make five children.
  EXPECT_EQ((std::vector<std::string>{"item 0", "item 1", "item 2", note, note}),
            labels);
  EXPECT_STREQ("_ws.too_many_items", packet.root()->last_child->hfinfo->abbrev);
  EXPECT_EQ(" [Too many items] [Too many items]",
            packet.cinfo()->text[host::kColInfo]);
}

}  // namespace

// A dissector whose protocol's fields nothing reads gets no tree, and
// still runs; a bounds error it raises is marked in the caller's tree
// and the Info column.
bool saw_tree = false;
void dissect_noting_tree(tvbuff_t* tvb, packet_info*, proto_tree* tree) {
  saw_tree = tree != nullptr;
  tvb_get_ntohl(tvb, tvb_reported_length(tvb) - 2);
}

TEST_F(TableTest, DissectorsNothingReadsGetNoTree) {
  const int other = proto_register_protocol("Other Test", "OTH", "oth");
  struct Case {
    const char* what;
    std::vector<int> read;
    bool all;
    bool tree;
  };
  const int added = proto_register_protocol("Added Test", "ADD", "add");
  const Case kCases[] = {
      {"another protocol read", {other}, false, false},
      {"its protocol read", {proto_}, false, true},
      {"a protocol it adds fields of read", {added}, false, true},
      {"nothing read", {}, false, false},
      {"everything read", {}, true, true},
  };
  dissector_handle_t handle = Handle(dissect_noting_tree);
  dissector_handle_add_protocol(handle, added);
  dissector_add_uint("udp.port", 4321, handle);
  for (const Case& c : kCases) {
    host::Packet packet(1, 0, 0, frame_.data(), 8, 12, true);
    host::TreeNeeds needs(c.read);
    if (c.all) needs.AddAll();
    packet.set_tree_needs(&needs);
    saw_tree = !c.tree;
    EXPECT_TRUE(host::TryPorts("udp.port", 4321, 9, packet.frame_tvb(),
                               packet.pinfo(), packet.tree()));
    EXPECT_EQ(saw_tree, c.tree) << c.what;
    // Where only some fields are read, no label is shown or made.
    ASSERT_NE(packet.root()->first_child, nullptr) << c.what;
    EXPECT_STREQ(packet.root()->first_child->hfinfo->abbrev, "_ws.malformed");
    std::string label;
    host::ItemLabel(packet.root()->first_child, &label);
    EXPECT_EQ(label, c.all ? "[Malformed Packet: TBL]" : "Malformed Packet") << c.what;
    EXPECT_NE(packet.cinfo()->text[host::kColInfo].find("[Malformed Packet"),
              std::string::npos);
  }
}
