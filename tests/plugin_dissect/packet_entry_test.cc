// Whole frames through the host: the TCP framing with its reassembly, UDP
// datagrams, the columns, and what happens without a tree.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/lib/dissector_table.h"
#include "host/lib/proto_node.h"
#include "plugins/protobuf/packet_protobuf.h"
#include "plugins/protobuf/plugin.h"
#include "tests/plugin_dissect/dissect_fixture.h"
#include "tests/support/console_capture.h"
#include "tests/support/scoped_setting.h"

namespace plugin_dissect {
namespace {

using test_support::Concat;
using test_support::Endpoint;
using test_support::LengthPrefixed;
using test_support::TcpConversation;
using test_support::UdpFrame;
using test_support::VarintPrefixed;

// Ethernet, IPv4 and TCP or UDP headers before the payload.
const int kTcpPayload = 14 + 20 + 20;
const int kUdpPayload = 14 + 20 + 8;

const Endpoint kClient{"10.0.0.1", 40000};
const Endpoint kOuterServer{"10.0.0.2", 6003};   // binds Outer, both ways
const Endpoint kReplyServer{"10.0.0.2", 6200};   // binds Outer from 6200 only

std::string Column(const Frame& f, host::Column column) {
  return f.packet->cinfo()->text[column];
}

WireItem ProtocolItem(int pos, int length) {
  return {0, "protobuf", pos, 4,
          "protobuf , Length " + std::to_string(length)};
}

// The items of one TCP PDU holding an Outer message at pos.
std::vector<WireItem> OuterPdu(const Bytes& message, int pos) {
  std::vector<WireItem> items{ProtocolItem(pos, static_cast<int>(message.size()))};
  for (const WireItem& item : ExpectedItems("t.Outer", message, pos + 4))
    items.push_back(item);
  return items;
}

bool HasMalformedItem(const Frame& f) {
  for (const Item& item : Flatten(f.packet->root()))
    if (item.text.rfind("[Malformed Packet", 0) == 0) return true;
  return false;
}

class PacketEntryTest : public DissectTest {
 protected:
  // A connection to server whose handshake the host has seen; each from a
  // client port of its own.
  TcpConversation Connect(const Endpoint& server) {
    const Endpoint client{kClient.ip, next_client_port_++};
    TcpConversation conversation(client, server);
    for (const Bytes& frame : conversation.Handshake()) {
      const Frame f = DissectFrame(frame);
      EXPECT_TRUE(f.items.empty());
    }
    return conversation;
  }

  uint16_t next_client_port_ = kClient.port;
  const Bytes worked_ = Encode("t.Outer", "id: 150 items { label: 'ab' }");
  const Bytes longer_ = Encode(
      "t.Outer", "id: -3 items { label: 'first' } items { label: 'second' }");
};

TEST_F(PacketEntryTest, UdpDatagramIsOneMessage) {
  const Frame f = DissectFrame(UdpFrame(kClient, kOuterServer, worked_));
  EXPECT_EQ(Column(f, host::kColProtocol), "protobuf-udp");
  EXPECT_EQ(Column(f, host::kColInfo), "Outer");
  EXPECT_EQ(f.err, "");
  // No protocol item: the message's item stands first.
  EXPECT_EQ(AsWireItems(f.items), ExpectedItems("t.Outer", worked_, kUdpPayload));
}

TEST_F(PacketEntryTest, UdpWithoutMatchingBinding) {
  const Frame f = DissectFrame(UdpFrame(kClient, kReplyServer, worked_));
  EXPECT_EQ(f.err, "Failed to find match\n");
  EXPECT_EQ(Column(f, host::kColInfo), "[Failed to find match]");
  EXPECT_EQ(AsWireItems(f.items),
            (std::vector<WireItem>{{0, "protobuf.text", kUdpPayload, 9,
                                    "Failed to find match"}}));
}

// An empty datagram is the encoding of a message whose fields all hold
// their defaults: its item stands alone, as for a TCP PDU of length 0.
TEST_F(PacketEntryTest, EmptyDatagramIsAnEmptyMessage) {
  const Frame f = DissectFrame(UdpFrame(kClient, kOuterServer, {}));
  EXPECT_EQ(Column(f, host::kColProtocol), "protobuf-udp");
  EXPECT_EQ(Column(f, host::kColInfo), "Outer");
  EXPECT_EQ(f.err, "");
  EXPECT_EQ(AsWireItems(f.items),
            (std::vector<WireItem>{{0, "Outer", kUdpPayload, 0, "Outer"}}));

  const Frame unbound = DissectFrame(UdpFrame(kClient, kReplyServer, {}));
  EXPECT_EQ(unbound.err, "Failed to find match\n");
  EXPECT_EQ(AsWireItems(unbound.items),
            (std::vector<WireItem>{{0, "protobuf.text", kUdpPayload, 0,
                                    "Failed to find match"}}));
}

// A datagram cut by the snapshot length: what was captured is decoded as
// far as it goes, and the host marks the cut after it, also where the cut
// falls between fields and the bytes parse.
TEST_F(PacketEntryTest, DatagramCutByTheSnapshotLength) {
  // worked_ is 08 96 01 | 12 04 0a 02 61 62: id, then one Inner.
  struct Case {
    const char* name;
    size_t captured;  // bytes of the message in the capture
    bool parses;
  };
  const Case cases[] = {
      {"between fields", 3, true},
      {"inside a field", 5, false},
      {"nothing of it", 0, true},
  };
  const Bytes frame = UdpFrame(kClient, kOuterServer, worked_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Frame f = DissectTruncatedFrame(frame, kUdpPayload + c.captured);
    const Bytes kept(worked_.begin(), worked_.begin() + c.captured);
    const std::vector<WireItem> decoded =
        c.parses ? ExpectedItems("t.Outer", kept, kUdpPayload)
                 : std::vector<WireItem>{
                       {0, "protobuf.text", kUdpPayload,
                        static_cast<int>(c.captured), "Failed parse message"},
                       // The cut came after the length of items.
                       {1, "protobuf.text", kUdpPayload + 3,
                        static_cast<int>(c.captured) - 3,
                        "Length 4 at offset 3 runs past the end"},
                       {1, "protobuf.text", kUdpPayload, 3,
                        "[Raw decode up to offset 3]"},
                       {2, "protobuf.raw", kUdpPayload, 3,
                        "Field 1 (varint): 150"}};
    EXPECT_EQ(AsWireItems(f.items), decoded);
    EXPECT_EQ(f.err, c.parses ? "" : "Failed to parse message.\n");
    const std::vector<Item> all = Flatten(f.packet->root());
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().depth, 0) << all.back();
    EXPECT_EQ(all.back().text, "[Short Frame]");
    EXPECT_EQ(all.back().pos, kUdpPayload);
    EXPECT_EQ(all.back().length, static_cast<int>(c.captured));
    int short_frames = 0;
    for (const Item& item : all) short_frames += item.text == "[Short Frame]";
    EXPECT_EQ(short_frames, 1);
    EXPECT_EQ(Column(f, host::kColProtocol), "protobuf-udp");
    EXPECT_EQ(Column(f, host::kColInfo), "Outer [Short Frame]");
  }
  // Captured whole, even with the frame itself cut after the datagram.
  Bytes padded = frame;
  padded.resize(frame.size() + 6);
  const Frame whole = DissectTruncatedFrame(padded, frame.size());
  EXPECT_EQ(AsWireItems(whole.items),
            ExpectedItems("t.Outer", worked_, kUdpPayload));
  EXPECT_EQ(Column(whole, host::kColInfo), "Outer");
}

TEST_F(PacketEntryTest, OnePduInOneSegment) {
  TcpConversation c = Connect(kOuterServer);
  const Frame f = DissectFrame(c.ClientSends(LengthPrefixed(worked_)));
  EXPECT_EQ(Column(f, host::kColProtocol), "protobuf-tcp");
  EXPECT_EQ(Column(f, host::kColInfo), "Outer");
  EXPECT_EQ(f.err, "");
  EXPECT_EQ(AsWireItems(f.items), OuterPdu(worked_, kTcpPayload));
  for (const Item& item : f.items) EXPECT_EQ(item.source, 0) << item;
}

TEST_F(PacketEntryTest, TwoPdusInOneSegment) {
  TcpConversation c = Connect(kOuterServer);
  const Frame f = DissectFrame(c.ClientSends(
      Concat({LengthPrefixed(longer_), LengthPrefixed(worked_)})));
  std::vector<WireItem> expected = OuterPdu(longer_, kTcpPayload);
  for (const WireItem& item :
       OuterPdu(worked_, kTcpPayload + 4 + static_cast<int>(longer_.size())))
    expected.push_back(item);
  EXPECT_EQ(AsWireItems(f.items), expected);
  EXPECT_EQ(Column(f, host::kColProtocol), "protobuf-tcp");
  EXPECT_EQ(Column(f, host::kColInfo), "Outer, Outer");
}

// The PDU's bytes are cut at each split point; the PDU shows once, in the
// frame that completes it, on the reassembled data source.
TEST_F(PacketEntryTest, PduOverSeveralSegments) {
  const Bytes pdu = LengthPrefixed(longer_);
  const std::vector<std::vector<size_t>> splits = {
      {10, 20},  // one PDU over three segments
      {2},       // the length prefix split
      {4},       // prefix and message apart
  };
  for (const std::vector<size_t>& cuts : splits) {
    SCOPED_TRACE(testing::PrintToString(cuts));
    TcpConversation c = Connect(kOuterServer);
    size_t begin = 0;
    for (size_t cut : cuts) {
      const Frame f = DissectFrame(c.ClientSends(
          Bytes(pdu.begin() + begin, pdu.begin() + cut)));
      EXPECT_TRUE(f.items.empty());
      EXPECT_EQ(Column(f, host::kColInfo).find("Outer"), std::string::npos);
      begin = cut;
    }
    const Frame last =
        DissectFrame(c.ClientSends(Bytes(pdu.begin() + begin, pdu.end())));
    EXPECT_EQ(AsWireItems(last.items), OuterPdu(longer_, 0));
    ASSERT_FALSE(last.items.empty());
    const int source = last.items[0].source;
    ASSERT_GT(source, 0);
    EXPECT_EQ(last.packet->sources()[source].name, "Reassembled TCP");
    EXPECT_EQ(Column(last, host::kColProtocol), "protobuf-tcp");
    EXPECT_EQ(Column(last, host::kColInfo), "Outer");
  }
}

TEST_F(PacketEntryTest, ZeroLengthPrefix) {
  TcpConversation c = Connect(kOuterServer);
  const Frame f = DissectFrame(c.ClientSends(LengthPrefixed({})));
  EXPECT_EQ(AsWireItems(f.items),
            (std::vector<WireItem>{ProtocolItem(kTcpPayload, 0),
                                   {0, "Outer", kTcpPayload + 4, 0, "Outer"}}));
}

TEST_F(PacketEntryTest, PduLengthIsPrefixPlusFour) {
  struct Case {
    guint32 prefix;
    guint expected;
  };
  // Prefixes whose PDU length does not fit in 32 bits give 0: a bad length.
  const Case cases[] = {{0, 4},
                        {9, 13},
                        {0x7fffffff, 0x80000003u},
                        {0xfffffffbu, 0xffffffffu},
                        {0xfffffffcu, 0},
                        {0xffffffffu, 0}};
  for (const Case& c : cases) {
    const Bytes bytes{0xee, static_cast<uint8_t>(c.prefix >> 24),
                      static_cast<uint8_t>(c.prefix >> 16),
                      static_cast<uint8_t>(c.prefix >> 8),
                      static_cast<uint8_t>(c.prefix)};
    host::Packet packet(1, 0, 0, bytes.data(), 5, 5, true);
    EXPECT_EQ(get_protobuf_pdu_len(packet.pinfo(), packet.frame_tvb(), 1),
              c.expected)
        << c.prefix;
  }
}

TEST_F(PacketEntryTest, HugeLengthPrefixIsMalformed) {
  for (guint32 prefix : {0xfffffffcu, 0xffffffffu, 0x7fffffffu}) {
    SCOPED_TRACE(prefix);
    TcpConversation c = Connect(kOuterServer);
    const Bytes payload{static_cast<uint8_t>(prefix >> 24),
                        static_cast<uint8_t>(prefix >> 16),
                        static_cast<uint8_t>(prefix >> 8),
                        static_cast<uint8_t>(prefix), 0x08, 0x01};
    const Frame f = DissectFrame(c.ClientSends(payload));
    EXPECT_TRUE(f.items.empty());
    EXPECT_TRUE(HasMalformedItem(f));
    EXPECT_EQ(f.err, "");
  }
}

// A prefix claiming more than the PDU buffer holds: the protocol item is
// in the tree before the buffer refuses the range, and the refusal goes
// to the host's guard.
TEST_F(PacketEntryTest, PrefixBeyondThePduBuffer) {
  const Bytes pdu{0, 0, 0, 9, 0x08, 0x01};
  host::Packet packet(1, 0, 0, pdu.data(), 6, 6, true);
  packet.pinfo()->srcport = 40000;
  packet.pinfo()->destport = 6003;
  const test_support::Console console = test_support::CaptureConsole([&] {
    host::CallGuarded(dissect_protobuf_tcp_pdu, "protobuf", packet.frame_tvb(),
                      packet.pinfo(), packet.tree());
  });
  EXPECT_EQ(console.err, "");
  const std::vector<Item> items = Flatten(packet.root());
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].text, "protobuf , Length 9");
  EXPECT_EQ(items[1].text.rfind("[Malformed Packet", 0), 0u) << items[1];
}

// Without a tree only the columns: the message is named, not decoded,
// and nothing goes to the console.
TEST_F(PacketEntryTest, WithoutTreeOnlyTheColumns) {
  // Bytes that would print "Failed to parse message." if decoded.
  const Bytes bad{0x08};
  const Frame udp = DissectFrame(UdpFrame(kClient, kOuterServer, bad), false);
  EXPECT_EQ(Column(udp, host::kColProtocol), "protobuf-udp");
  EXPECT_EQ(Column(udp, host::kColInfo), "Outer");
  EXPECT_EQ(udp.err, "");
  const Frame unbound = DissectFrame(UdpFrame(kClient, kReplyServer, bad), false);
  EXPECT_EQ(Column(unbound, host::kColInfo), "[Failed to find match]");
  EXPECT_EQ(unbound.err, "");

  TcpConversation c(kClient, kOuterServer);
  for (const Bytes& frame : c.Handshake()) DissectFrame(frame, false);
  const Frame tcp = DissectFrame(c.ClientSends(LengthPrefixed(bad)), false);
  EXPECT_EQ(Column(tcp, host::kColProtocol), "protobuf-tcp");
  EXPECT_EQ(Column(tcp, host::kColInfo), "Outer");
  EXPECT_EQ(tcp.err, "");
}

TEST_F(PacketEntryTest, ReplyDirectionOfSourcePortBinding) {
  TcpConversation c = Connect(kReplyServer);
  const Frame reply = DissectFrame(c.ServerSends(LengthPrefixed(worked_)));
  EXPECT_EQ(AsWireItems(reply.items), OuterPdu(worked_, kTcpPayload));

  const Frame request = DissectFrame(c.ClientSends(LengthPrefixed(worked_)));
  EXPECT_EQ(request.err, "Failed to find match\n");
  EXPECT_EQ(Column(request, host::kColInfo), "[Failed to find match]");
  EXPECT_EQ(AsWireItems(request.items),
            (std::vector<WireItem>{ProtocolItem(kTcpPayload, 9),
                                   {0, "protobuf.text", kTcpPayload + 4, 9,
                                    "Failed to find match"}}));
}

}  // namespace
}  // namespace plugin_dissect

namespace plugin_dissect {
namespace {

const Endpoint kVarintServer{"10.0.0.2", 6097};  // no binding file has it

// Outer bound to TCP port 6097 behind varint lengths, as -d
// tcp.port==6097,t.Outer,varint binds it, for the test's length.
class VarintEntryTest : public PacketEntryTest {
 protected:
  VarintEntryTest()
      : keep_(message_bindings),
        binding_(FindType("t.Outer"), Decoding::kTyped, Transport::kTcp,
                 Framing::kVarint) {
    binding_.src_ports.push_back(kVarintServer.port);
    binding_.dst_ports.push_back(kVarintServer.port);
    message_bindings.insert(message_bindings.begin(), &binding_);
    binding_.register_ports();
  }

  test_support::ScopedSetting<std::vector<MessageBinding*>> keep_;
  MessageBinding binding_;
};

// Two messages, the second with a 2-byte prefix, the stream cut in two at
// every byte: each message is shown once, whole, behind its prefix.
TEST_F(VarintEntryTest, PrefixSplitAtEveryPosition) {
  Bytes big = Encode("t.Outer", "id: 7 items { label: '" + std::string(150, 'x') + "' }");
  const Bytes stream = Concat({VarintPrefixed(worked_), VarintPrefixed(big)});
  for (size_t cut = 1; cut < stream.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    TcpConversation c = Connect(kVarintServer);
    const Frame first = DissectFrame(c.ClientSends(Bytes(stream.begin(), stream.begin() + cut)));
    const Frame second = DissectFrame(c.ClientSends(Bytes(stream.begin() + cut, stream.end())));
    std::vector<std::string> shown;
    for (const Frame* f : {&first, &second}) {
      EXPECT_EQ(f->err, "");
      for (const Item& item : f->items) {
        if (item.depth == 0) shown.push_back(item.text + "/" + std::to_string(item.length));
      }
    }
    EXPECT_EQ(shown, (std::vector<std::string>{
                         "protobuf , Length " + std::to_string(worked_.size()) + "/1",
                         "Outer/" + std::to_string(worked_.size()),
                         "protobuf , Length " + std::to_string(big.size()) + "/2",
                         "Outer/" + std::to_string(big.size())}));
  }
}

// A -d binding on TCP takes no datagram to its port.
TEST_F(VarintEntryTest, TcpBindingTakesNoDatagram) {
  const Frame f = DissectFrame(UdpFrame(kClient, kVarintServer, worked_));
  EXPECT_TRUE(f.items.empty());
  EXPECT_EQ(Column(f, host::kColProtocol), "UDP");
}

}  // namespace
}  // namespace plugin_dissect
