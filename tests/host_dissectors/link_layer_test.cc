// Every supported link type carries IP to the test protocol; the Frame
// item and columns; frames that are cut short, broken or garbage.
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "host/lib/epan.h"
#include "host/lib/packet.h"
#include "tests/host_dissectors/dissector_fixture.h"

namespace dissector_test {
namespace {

using test_support::Concat;
using test_support::LengthPrefixed;
using test_support::UdpFrame;

// Seven bytes: the 4-byte length, then the payload 1, 2, 3. The tests that expect this PDU compare
// the recorded bytes with the prefix included.
const Bytes kPdu = LengthPrefixed(Message(3));

Bytes Ipv4Udp() {
  // The frame is built as Ethernet and its link header taken off again, so that the same IP packet
  // can follow whichever link header a case supplies.
  return IpPacket(UdpFrame({"10.0.0.1", 40000}, {"10.0.0.2", kTestPort}, kPdu));
}

Bytes Ipv6Udp() { return Ipv6Packet(17, UdpSegment(40000, kTestPort, kPdu)); }

// Destination address first, then source, as on the wire; the label below prints them the other
// way round. The EtherType is left out so that each case can append its own, or VLAN tags before
// it.
const Bytes kMacs = {0x02, 0, 0, 0, 0, 2, 0x02, 0, 0, 0, 0, 1};
const char kEthernetLabel[] =
    "Ethernet II, Src: 02:00:00:00:00:01, Dst: 02:00:00:00:00:02";
const char kIpv4Label[] =
    "Internet Protocol Version 4, Src: 10.0.0.1, Dst: 10.0.0.2";
const char kIpv6Label[] =
    "Internet Protocol Version 6, Src: 2001:db8::1, Dst: 2001:db8::2";

struct LinkCase {
  const char* name;
  int linktype;
  Bytes header;
  // Chooses the packet that follows the header and also the IP label and addresses expected, so it
  // must agree with the protocol that the header bytes announce.
  bool ipv6;
  // Empty where the link type has no item of its own: IP then comes straight after the Frame item.
  std::vector<std::string> link_labels;  // top-level items before IP
};

// Failure messages name the case.
std::ostream& operator<<(std::ostream& os, const LinkCase& c) {
  return os << c.name;
}

// A VLAN tag's 16 bits hold the priority in the top three and the ID in the low twelve: 0x6064
// gives PRI 3 and ID 100, 0xa0c8 gives PRI 5 and ID 200. The Null/Loopback headers are a 4-byte
// address family, tried in both byte orders: 2 means IPv4, while 24, 28 and 30 all mean IPv6,
// depending on the system. Raw packets have no header, so the IP version has to come from the
// packet itself.
const LinkCase kLinkCases[] = {
    {"Ethernet", 1, Concat({kMacs, {0x08, 0x00}}), false, {kEthernetLabel}},
    {"EthernetIpv6", 1, Concat({kMacs, {0x86, 0xdd}}), true, {kEthernetLabel}},
    {"Vlan",
     1,
     Concat({kMacs, {0x81, 0x00, 0x60, 0x64, 0x08, 0x00}}),
     false,
     {kEthernetLabel, "802.1Q Virtual LAN, PRI: 3, ID: 100"}},
    {"StackedVlans",
     1,
     Concat(
         {kMacs, {0x88, 0xa8, 0x00, 0x0a, 0x81, 0x00, 0xa0, 0xc8, 0x86, 0xdd}}),
     true,
     {kEthernetLabel, "802.1Q Virtual LAN, PRI: 0, ID: 10",
      "802.1Q Virtual LAN, PRI: 5, ID: 200"}},
    {"LinuxCooked",
     113,
     {0, 0, 0, 1, 0, 6, 2, 0, 0, 0, 0, 1, 0, 0, 0x08, 0x00},
     false,
     {"Linux cooked capture"}},
    {"LinuxCookedV2",
     276,
     {0x86, 0xdd, 0, 0, 0, 0, 0, 3, 0, 1, 0, 6, 2, 0, 0, 0, 0, 1, 0, 0},
     true,
     {"Linux cooked capture v2"}},
    {"NullLittleEndian", 0, {2, 0, 0, 0}, false, {"Null/Loopback"}},
    {"NullBigEndian", 0, {0, 0, 0, 2}, false, {"Null/Loopback"}},
    {"NullIpv6FreeBsd", 0, {28, 0, 0, 0}, true, {"Null/Loopback"}},
    {"NullIpv6Darwin", 0, {0, 0, 0, 30}, true, {"Null/Loopback"}},
    {"NullIpv6OpenBsd", 0, {24, 0, 0, 0}, true, {"Null/Loopback"}},
    {"OpenBsdLoop", 108, {0, 0, 0, 2}, false, {"Null/Loopback"}},
    {"RawIpv4", 101, {}, false, {"Raw packet data"}},
    {"RawIpv6", 101, {}, true, {"Raw packet data"}},
    {"Ipv4", 228, {}, false, {}},
    {"Ipv6", 229, {}, true, {}},
};

class LinkTypeTest : public DissectorTest,
                     public ::testing::WithParamInterface<LinkCase> {};

TEST_P(LinkTypeTest, CarriesIpToThePortTables) {
  const LinkCase& c = GetParam();
  EXPECT_TRUE(host::LinkTypeSupported(c.linktype));
  FrameResult frame =
      Dissect(Concat({c.header, c.ipv6 ? Ipv6Udp() : Ipv4Udp()}), c.linktype);

  std::vector<std::string> top = frame.TopLevel();
  // The 3 stands for the Frame item, the IP item and at least one above IP. It has to be an
  // ASSERT, because the lines below index into the list.
  ASSERT_GE(top.size(), c.link_labels.size() + 3) << frame.Dump();
  EXPECT_EQ(top[0].compare(0, 6, "Frame "), 0);
  for (size_t i = 0; i < c.link_labels.size(); ++i) {
    EXPECT_EQ(top[1 + i], c.link_labels[i]) << frame.Dump();
  }
  EXPECT_EQ(top[1 + c.link_labels.size()], c.ipv6 ? kIpv6Label : kIpv4Label);
  EXPECT_EQ(frame.source, c.ipv6 ? "2001:db8::1" : "10.0.0.1");
  EXPECT_EQ(frame.destination, c.ipv6 ? "2001:db8::2" : "10.0.0.2");
  EXPECT_EQ(frame.protocol, "TESTPDU");
  ASSERT_EQ(pdus().size(), 1u);
  EXPECT_EQ(pdus()[0].bytes, kPdu);
}

INSTANTIATE_TEST_SUITE_P(LinkTypes, LinkTypeTest,
                         ::testing::ValuesIn(kLinkCases),
                         [](const ::testing::TestParamInfo<LinkCase>& param) {
                           // GoogleTest builds the test's name from this, so case names must be
                           // unique within the table and hold only letters, digits and
                           // underscores.
                           return std::string(param.param.name);
                         });

// With no dissector for the link type, the whole frame becomes one Data item directly under Frame,
// with no link or IP layer guessed at.
TEST_F(DissectorTest, UnsupportedLinkTypeIsReportedAndShownAsData) {
  EXPECT_FALSE(host::LinkTypeSupported(147));
  EXPECT_STREQ(host::LinkTypeName(1), "Ethernet");
  EXPECT_STREQ(host::LinkTypeName(113), "Linux cooked");
  FrameResult frame = Dissect(Message(10), 147);
  EXPECT_EQ(
      frame.TopLevel(),
      (std::vector<std::string>{
          "Frame 1: 10 bytes on wire (80 bits), 10 bytes captured (80 bits)",
          "Data (10 bytes)"}));
}

TEST_F(DissectorTest, FrameItemAndColumns) {
  // 14 Ethernet + 20 IPv4 + 8 UDP + 26 payload bytes make the 68 checked next. Port 7000 has no
  // test protocol, so the Protocol column stays at UDP and the payload is shown as Data.
  Bytes frame = UdpFrame({"10.0.0.1", 40000}, {"10.0.0.2", 7000}, Message(26));
  ASSERT_EQ(frame.size(), 68u);
  FrameResult whole = Dissect(frame);
  EXPECT_EQ(
      whole.TopLevel(),
      (std::vector<std::string>{
          "Frame 1: 68 bytes on wire (544 bits), 68 bytes captured (544 bits)",
          kEthernetLabel, kIpv4Label,
          "User Datagram Protocol, Src Port: 40000, Dst Port: 7000",
          "Data (26 bytes)"}))
      << whole.Dump();
  EXPECT_EQ(whole.length, "68");
  EXPECT_EQ(whole.protocol, "UDP");
  EXPECT_EQ(whole.info, "Source port: 40000  Destination port: 7000");
  EXPECT_TRUE(whole.Has("Source Address: 10.0.0.1")) << whole.Dump();
  // The UDP length covers its own header: 8 + 26.
  EXPECT_TRUE(whole.Has("Length: 34"));

  // The second dissection in this test, hence Frame 2. The wire length stays at 68 while only 60
  // bytes (480 bits) are captured.
  FrameResult cut = DissectTruncated(frame, 60);
  EXPECT_EQ(
      cut.TopLevel()[0],
      "Frame 2: 68 bytes on wire (544 bits), 60 bytes captured (480 bits)");
}

TEST_F(DissectorTest, EthernetPaddingIsNoPartOfThePayload) {
  Bytes frame = UdpFrame({"10.0.0.1", 40000}, {"10.0.0.2", kTestPort}, kPdu);
  // The real frame is 14 + 20 + 8 + 7 = 49 bytes, so this adds 11 bytes of padding. They are 0xff
  // rather than zero so that, if they leaked into the payload, they would be framed as a PDU with
  // an absurd length.
  frame.resize(60, 0xff);
  FrameResult result = Dissect(frame);
  ASSERT_EQ(pdus().size(), 1u);
  EXPECT_EQ(pdus()[0].bytes, kPdu);
  EXPECT_FALSE(result.HasPrefix("[Malformed")) << result.Dump();
}

struct TruncationCase {
  const char* name;
  bool tcp;
  // Counted from the start of the Ethernet frame. For TCP cases the IP header is 24 bytes, since
  // the test adds options, which is why their sums use 14 + 24.
  size_t caplen;
  const char* last_whole_layer;  // prefix of the deepest item before the error
};

// Failure messages name the case.
std::ostream& operator<<(std::ostream& os, const TruncationCase& c) {
  return os << c.name;
}

// A layer cut anywhere in its header, options included, gets no item: at 14 + 20 the fixed IPv4
// header is complete but its options are missing, so Ethernet is the last whole layer. In the
// payload cases 6 of the PDU's 24 bytes are captured, yet its label still gives the wire length,
// 24.
const TruncationCase kTruncationCases[] = {
    {"InEthernetHeader", true, 10, "Frame "},
    {"InIpv4Header", true, 14 + 10, "Ethernet II"},
    {"InIpv4Options", true, 14 + 20, "Ethernet II"},
    {"InTcpHeader", true, 14 + 24 + 10, "Internet Protocol Version 4"},
    {"InUdpHeader", false, 14 + 20 + 4, "Internet Protocol Version 4"},
    // The PDU is handed on as far as it was captured; reading it fails.
    {"InUdpPayload", false, 14 + 20 + 8 + 6, "Test PDU (24 bytes)"},
    {"InTcpPayload", true, 14 + 24 + 20 + 6, "Test PDU (24 bytes)"},
};

class TruncationTest : public DissectorTest,
                       public ::testing::WithParamInterface<TruncationCase> {};

TEST_P(TruncationTest, CutFrameEndsInShortFrame) {
  const TruncationCase& c = GetParam();
  Bytes pdu = LengthPrefixed(Message(20));
  Bytes frame =
      c.tcp
          ? test_support::TcpFrame({"10.0.0.1", 40000}, {"10.0.0.2", kTestPort},
                                   1, 1, test_support::kAck, pdu)
          : UdpFrame({"10.0.0.1", 40000}, {"10.0.0.2", kTestPort}, pdu);
  if (c.tcp) {
    // Four bytes of IP options (NOPs), so that a cut can fall into them.
    frame.insert(frame.begin() + 34, {1, 1, 1, 1});
    // Version 4 with a header of 6 words, 24 bytes. This and the total length below must both grow
    // with the inserted options, or the frame would be broken rather than merely cut.
    frame[14] = 0x46;
    // Only the low byte is changed: the total goes from 20 + 20 + 24 = 64 to 68, so nothing
    // carries into the high byte.
    frame[17] = static_cast<uint8_t>(frame[17] + 4);
  }
  FrameResult result = DissectTruncated(frame, c.caplen);
  std::vector<std::string> top = result.TopLevel();
  ASSERT_GE(top.size(), 2u) << result.Dump();
  EXPECT_EQ(top.back(), "[Short Frame]") << result.Dump();
  // The error item must come directly after the last layer that was complete. Only a prefix is
  // compared, as the full labels go on with addresses and sizes.
  EXPECT_EQ(top[top.size() - 2].compare(0, strlen(c.last_whole_layer),
                                        c.last_whole_layer),
            0)
      << result.Dump();
  EXPECT_NE(result.info.find("[Short Frame]"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, TruncationTest, ::testing::ValuesIn(kTruncationCases),
    [](const ::testing::TestParamInfo<TruncationCase>& param) {
      return std::string(param.param.name);
    });

struct BrokenCase {
  const char* name;
  bool tcp;
  // These frames carry no IP options, so IPv4 starts at 14 and TCP or UDP at 34.
  size_t at;  // frame offset of the byte to change
  uint8_t value;
  const char* item;
};

// Failure messages name the case.
std::ostream& operator<<(std::ostream& os, const BrokenCase& c) {
  return os << c.name;
}

// Header lengths count 4-byte words: 0x44 claims 16 bytes, below IPv4's minimum of 20, while 0x55
// keeps a valid length and spoils only the version. For TCP, 0x40 claims 16 bytes and 0xf0 claims
// 60, more than the 27-byte segment. Bytes 17 and 39 are the low bytes of the IPv4 total length
// and the UDP length, whose high bytes are already zero in frames this small.
const BrokenCase kBrokenCases[] = {
    {"Ipv4HeaderLengthBelowMinimum", true, 14, 0x44,
     "[Malformed Packet: IPv4]"},
    {"Ipv4WrongVersion", true, 14, 0x55, "[Malformed Packet: IPv4]"},
    {"Ipv4TotalLengthBelowHeader", true, 17, 10, "[Malformed Packet: IPv4]"},
    {"TcpDataOffsetBelowMinimum", true, 14 + 20 + 12, 0x40,
     "[Malformed Packet: TCP]"},
    {"TcpDataOffsetBeyondSegment", true, 14 + 20 + 12, 0xf0,
     "[Malformed Packet: TCP]"},
    {"UdpLengthBelowHeader", false, 14 + 20 + 5, 4, "[Malformed Packet: UDP]"},
};

class BrokenHeaderTest : public DissectorTest,
                         public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(BrokenHeaderTest, ShowsMalformedAndHandsNothingOn) {
  const BrokenCase& c = GetParam();
  Bytes frame =
      c.tcp
          ? test_support::TcpFrame({"10.0.0.1", 40000}, {"10.0.0.2", kTestPort},
                                   1, 1, test_support::kAck, kPdu)
          : UdpFrame({"10.0.0.1", 40000}, {"10.0.0.2", kTestPort}, kPdu);
  frame[c.at] = c.value;
  // The frame is captured whole, so the error has to show as malformed and not as a short frame.
  FrameResult result = Dissect(frame);
  EXPECT_TRUE(result.Has(c.item)) << result.Dump();
  EXPECT_TRUE(pdus().empty());
}

INSTANTIATE_TEST_SUITE_P(Headers, BrokenHeaderTest,
                         ::testing::ValuesIn(kBrokenCases),
                         [](const ::testing::TestParamInfo<BrokenCase>& param) {
                           return std::string(param.param.name);
                         });

// Random bytes under every link type, and valid frames with random bytes
// changed: dissection never throws and never runs off a buffer (the
// sanitizer build checks the latter).
TEST_F(DissectorTest, GarbageNeverEscapesDissection) {
  // A fixed seed gives the same frames on each run, so a failure can be repeated.
  std::mt19937 random(4242);
  // The link types of kLinkCases, each once. The modulus 8 below must follow the size of this
  // list, as the 3 must follow that of valid.
  const int kLinkTypes[] = {0, 1, 101, 108, 113, 228, 229, 276};
  const Bytes valid[] = {
      test_support::TcpFrame({"10.0.0.1", 40000}, {"10.0.0.2", kTestPort}, 1, 1,
                             test_support::kAck, kPdu),
      UdpFrame({"10.0.0.1", 40000}, {"10.0.0.2", kTestPort}, kPdu),
      Concat({kMacs, {0x86, 0xdd}, Ipv6Udp()})};
  for (int i = 0; i < 4000; ++i) {
    Bytes frame;
    int linktype = 1;
    if (i % 2 == 0) {
      // From 0 to 119 bytes, so empty frames and ones shorter than a link header occur too.
      frame.resize(random() % 120);
      for (uint8_t& b : frame) b = static_cast<uint8_t>(random());
      linktype = kLinkTypes[random() % 8];
    } else {
      // The link type stays 1 here, since all three valid frames are Ethernet.
      frame = valid[random() % 3];
      for (int flips = 1 + random() % 4; flips > 0; --flips) {
        frame[random() % frame.size()] = static_cast<uint8_t>(random());
      }
    }
    // Adds 0, 20 or 40 bytes to the wire length, so that about two thirds of the frames also count
    // as cut short by the capture.
    unsigned wirelen = static_cast<unsigned>(frame.size() + random() % 3 * 20);
    // Every third frame is dissected without a tree. As 3 and 2 share no factor, both random and
    // altered frames take both paths.
    EXPECT_NO_THROW(Dissect(frame, linktype, wirelen, i % 3 != 0));
  }
}

}  // namespace
}  // namespace dissector_test
