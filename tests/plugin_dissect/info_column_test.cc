// The Info column of protobuf packets: each message by its type and the
// member of its first oneof that the library keeps, the messages of one
// packet joined, a count past four; the same with a tree and without, and
// without a tree not a word on the console.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <google/protobuf/dynamic_message.h>

#include "tests/plugin_dissect/dissect_fixture.h"

namespace plugin_dissect {
namespace {

using test_support::Concat;
using test_support::Endpoint;
using test_support::LengthPrefixed;
using test_support::TcpConversation;
using test_support::UdpFrame;

const Endpoint kClient{"10.0.0.1", 40000};
// Ports of the test config's bindings (tests/plugin_dissect/config).
const guint16 kOuterPort = 6003;
const guint16 kPresencePort = 6011;
const guint16 kChoicePort = 6015;
const guint16 kOptionalsPort = 6016;
const guint16 kReplyOnlyPort = 6200;  // binds replies from it, not requests

std::string Info(const Frame& f) {
  return f.packet->cinfo()->text[host::kColInfo];
}

struct InfoCase {
  const char* name;
  guint16 port;
  Bytes message;
  const char* info;
};

void PrintTo(const InfoCase& c, std::ostream* out) { *out << c.name; }

class InfoColumnTest : public DissectTest,
                       public testing::WithParamInterface<InfoCase> {};

// A datagram each, dissected with a tree and again without one.
TEST_P(InfoColumnTest, NamesTheMessageWithAndWithoutATree) {
  const InfoCase& c = GetParam();
  const Endpoint server{"10.0.0.2", c.port};
  const Frame with_tree = DissectFrame(UdpFrame(kClient, server, c.message));
  EXPECT_EQ(Info(with_tree), c.info);
  const Frame without = DissectFrame(UdpFrame(kClient, server, c.message), false);
  EXPECT_EQ(Info(without), c.info);
  EXPECT_EQ(without.err, "");
}

// Choice: before (1), oneof pick { num (2), color (3, proto2 Color: RED 0,
// GREEN 1, NEG -1, BIG 300), inner (4, Inner), text (5) }, oneof other
// { second (6) }. Presence (proto3): optional opt (3), oneof choice
// { num (6, sint64), data (7), level (8, open enum), sub (9) }.
INSTANTIATE_TEST_SUITE_P(
    Messages, InfoColumnTest,
    testing::Values(
        InfoCase{"TypeWithoutAOneof", kOuterPort, {0x08, 0x05}, "Outer"},
        InfoCase{"EmptyMessage", kChoicePort, {}, "Choice"},
        InfoCase{"NoBinding", kReplyOnlyPort, {0x08, 0x05},
                 "[Failed to find match]"},
        InfoCase{"MemberSet", kChoicePort, {0x08, 0x01, 0x10, 0x07},
                 "Choice (num)"},
        InfoCase{"MemberSetTwice", kChoicePort, {0x10, 0x07, 0x10, 0x08},
                 "Choice (num)"},
        // The library keeps the member set last.
        InfoCase{"LaterMemberOverrides", kChoicePort,
                 {0x10, 0x07, 0x2a, 0x01, 'a'}, "Choice (text)"},
        InfoCase{"FirstMemberSetAgainLast", kChoicePort,
                 {0x2a, 0x01, 'a', 0x10, 0x07, 0x2a, 0x00}, "Choice (text)"},
        InfoCase{"MessageMemberEmpty", kChoicePort, {0x10, 0x07, 0x22, 0x00},
                 "Choice (inner)"},
        // A closed enum sets a number it lacks aside: num stays set.
        InfoCase{"ClosedEnumNumberItLacks", kChoicePort,
                 {0x10, 0x07, 0x18, 0x05}, "Choice (num)"},
        InfoCase{"ClosedEnumNumberItHas", kChoicePort,
                 {0x10, 0x07, 0x18, 0xac, 0x02}, "Choice (color)"},
        // In a wire type not its own a member is an unknown field.
        InfoCase{"MemberInAnotherWireType", kChoicePort,
                 {0x10, 0x07, 0x20, 0x01}, "Choice (num)"},
        // Only the first oneof counts.
        InfoCase{"SecondOneofOnly", kChoicePort, {0x30, 0x01}, "Choice"},
        InfoCase{"BothOneofs", kChoicePort, {0x30, 0x01, 0x2a, 0x00},
                 "Choice (text)"},
        // Nested and skipped values do not count: a group holding a tag
        // of num, a length-delimited value that looks like one.
        InfoCase{"TagsInsideValuesDoNotCount", kChoicePort,
                 {0x3b, 0x10, 0x01, 0x3c, 0x3a, 0x02, 0x10, 0x01}, "Choice"},
        // A member read before bytes that do not parse.
        InfoCase{"MemberBeforeBrokenBytes", kChoicePort, {0x10, 0x07, 0xff},
                 "Choice (num)"},
        InfoCase{"Proto3OptionalIsNoMember", kPresencePort, {0x18, 0x00},
                 "Presence"},
        InfoCase{"Proto3MemberAtItsDefault", kPresencePort, {0x18, 0x01, 0x30, 0x00},
                 "Presence (num)"},
        InfoCase{"OpenEnumAnyNumber", kPresencePort, {0x40, 0x05},
                 "Presence (level)"},
        InfoCase{"OnlySyntheticOneofs", kOptionalsPort, {0x08, 0x01},
                 "Optionals"}),
    [](const testing::TestParamInfo<InfoCase>& param) {
      return std::string(param.param.name);
    });

using InfoMemberTest = DissectTest;

// Info gives the member that the library's decoded message has set.
TEST_F(InfoMemberTest, MemberIsTheLibrarysOneofCase) {
  const Bytes inputs[] = {
      {0x10, 0x07, 0x2a, 0x01, 'a'},       {0x2a, 0x01, 'a', 0x10, 0x07},
      {0x10, 0x07, 0x18, 0x05},            {0x10, 0x07, 0x18, 0x01},
      {0x22, 0x00, 0x20, 0x01},            {0x18, 0x05, 0x22, 0x02, 0x0a, 0x00},
      {0x30, 0x01},                        {0x08, 0x01},
  };
  const google::protobuf::Descriptor* type = FindType("t.Choice");
  google::protobuf::DynamicMessageFactory factory;
  const Endpoint server{"10.0.0.2", kChoicePort};
  for (const Bytes& input : inputs) {
    std::unique_ptr<google::protobuf::Message> message(
        factory.GetPrototype(type)->New());
    ASSERT_TRUE(message->ParseFromArray(input.data(), static_cast<int>(input.size())));
    const google::protobuf::FieldDescriptor* set =
        message->GetReflection()->GetOneofFieldDescriptor(*message,
                                                          type->oneof_decl(0));
    const std::string expected =
        set ? "Choice (" + set->name() + ")" : std::string("Choice");
    EXPECT_EQ(Info(DissectFrame(UdpFrame(kClient, server, input), false)),
              expected)
        << testing::PrintToString(input);
  }
}

class InfoOfSegmentsTest : public DissectTest {
 protected:
  // A connection to the Choice binding's port whose handshake the host has
  // seen; each on a client port of its own.
  TcpConversation Connect(bool tree) {
    const Endpoint client{kClient.ip, next_client_port_++};
    TcpConversation conversation(client, {"10.0.0.2", kChoicePort});
    for (const Bytes& frame : conversation.Handshake()) DissectFrame(frame, tree);
    return conversation;
  }

  // Info of one segment holding messages, each behind its length.
  std::string SegmentInfo(const std::vector<Bytes>& messages, bool tree) {
    std::vector<Bytes> pdus;
    for (const Bytes& message : messages) pdus.push_back(LengthPrefixed(message));
    TcpConversation c = Connect(tree);
    const Frame f = DissectFrame(c.ClientSends(Concat(pdus)), tree);
    EXPECT_EQ(f.err, tree ? f.err : "");
    return Info(f);
  }

  uint16_t next_client_port_ = 41000;
  const Bytes num_{0x10, 0x01};
  const Bytes text_{0x2a, 0x00};
  const Bytes plain_{0x08, 0x01};
};

TEST_F(InfoOfSegmentsTest, MessagesOfOnePacketInOrderThenTheirCount) {
  struct Case {
    std::vector<Bytes> messages;
    const char* info;
  };
  const Case cases[] = {
      {{num_}, "Choice (num)"},
      {{num_, text_}, "Choice (num), Choice (text)"},
      {{plain_, num_, plain_, text_},
       "Choice, Choice (num), Choice, Choice (text)"},
      {{num_, text_, plain_, num_, text_},
       "Choice (num), Choice (text), Choice, Choice (num), \u2026 (5 messages)"},
      {{num_, num_, num_, num_, text_, text_, plain_},
       "Choice (num), Choice (num), Choice (num), Choice (num), "
       "\u2026 (7 messages)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SegmentInfo(c.messages, true), c.info);
    EXPECT_EQ(SegmentInfo(c.messages, false), c.info);
  }
  // A dozen, past ten in the count.
  const std::vector<Bytes> twelve(12, plain_);
  EXPECT_EQ(SegmentInfo(twelve, false),
            "Choice, Choice, Choice, Choice, \u2026 (12 messages)");
  EXPECT_EQ(SegmentInfo(twelve, true), SegmentInfo(twelve, false));
}

// The host's own marks keep their rules: a segment that completes no
// message keeps TCP's text and the mark, a message cut by the capture is
// still named and marked after it.
TEST_F(InfoOfSegmentsTest, HostMarksStayAsTheyWere) {
  for (const bool tree : {true, false}) {
    SCOPED_TRACE(tree);
    const Bytes pdu = LengthPrefixed(Bytes{0x10, 0x01, 0x08, 0x02});
    TcpConversation c = Connect(tree);
    const Frame first =
        DissectFrame(c.ClientSends(Bytes(pdu.begin(), pdu.begin() + 5)), tree);
    EXPECT_NE(Info(first).find(" [TCP segment of a reassembled PDU]"),
              std::string::npos)
        << Info(first);
    EXPECT_EQ(Info(first).find("Choice"), std::string::npos) << Info(first);
    const Frame rest =
        DissectFrame(c.ClientSends(Bytes(pdu.begin() + 5, pdu.end())), tree);
    EXPECT_EQ(Info(rest), "Choice (num)");

    // Two messages, the capture cut inside the second.
    TcpConversation cut = Connect(tree);
    const Bytes frame = cut.ClientSends(
        Concat({LengthPrefixed(text_), LengthPrefixed({0x10, 0x01, 0x08, 0x02})}));
    const Frame f = DissectTruncatedFrame(frame, frame.size() - 2, tree);
    EXPECT_EQ(Info(f), "Choice (text), Choice (num) [Short Frame]");
  }
}

}  // namespace
}  // namespace plugin_dissect
