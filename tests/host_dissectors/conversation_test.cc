// Conversations: a dissector's data per TCP connection, shared by both
// directions, destroyed when the connection begins anew or is forgotten,
// and what the stream tells of each direction (tcp_get_stream_info).
#include <epan/conversation.h>
#include <epan/dissectors/packet-tcp.h>
#include <epan/packet.h>

#include <gtest/gtest.h>

#include <vector>

#include "host/lib/epan.h"
#include "host/lib/settings.h"
#include "tests/host_dissectors/dissector_fixture.h"

namespace dissector_test {
namespace {

using test_support::Endpoint;
using test_support::TcpConversation;

constexpr uint16_t kConversationPort = 5200;
int proto_conv = -1;

// What the dissector saw of each payload.
struct Seen {
  int data_id;  // which data object the conversation held
  tcp_stream_info info;
};
std::vector<Seen> seen;
int made = 0, destroyed = 0;
gsize held_to_report = 0;

void DestroyCounter(gpointer data) {
  ++destroyed;
  delete static_cast<int*>(data);
}

void DissectConversation(tvbuff_t*, packet_info* pinfo, proto_tree*) {
  conversation_t* conv = find_or_create_conversation(pinfo);
  ASSERT_NE(conv, nullptr);
  auto* id = static_cast<int*>(conversation_get_proto_data(conv, proto_conv));
  if (id == nullptr) {
    id = new int(++made);
    conversation_add_proto_data_full(conv, proto_conv, id, DestroyCounter);
  }
  conversation_set_held_bytes(conv, proto_conv, held_to_report);
  Seen s{*id, {}};
  EXPECT_TRUE(tcp_get_stream_info(pinfo, &s.info));
  seen.push_back(s);
}

void DissectUdpConversation(tvbuff_t*, packet_info* pinfo, proto_tree*) {
  tcp_stream_info info{};
  EXPECT_EQ(find_or_create_conversation(pinfo), nullptr);
  EXPECT_FALSE(tcp_get_stream_info(pinfo, &info));
  seen.push_back(Seen{0, info});
}

class ConversationTest : public DissectorTest {
 protected:
  void SetUp() override {
    DissectorTest::SetUp();
    if (proto_conv < 0) {
      proto_conv = proto_register_protocol("Conversation test", "TESTCONV", "testconv");
      dissector_add_uint("tcp.port", kConversationPort,
                         create_dissector_handle(DissectConversation, proto_conv));
      dissector_add_uint("udp.port", kConversationPort,
                         create_dissector_handle(DissectUdpConversation, proto_conv));
    }
    seen.clear();
    made = destroyed = 0;
    held_to_report = 0;
  }
  void TearDown() override {
    host::ResetCaptureState();
    DissectorTest::TearDown();
  }
};

TEST_F(ConversationTest, BothDirectionsShareOneUntilANewConnection) {
  TcpConversation tcp(Endpoint{"10.0.0.1", 40000}, Endpoint{"10.0.0.2", kConversationPort});
  for (const Bytes& f : tcp.Handshake()) Dissect(f);
  Dissect(tcp.ClientSends({1, 2}));
  Dissect(tcp.ServerSends({3}));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].data_id, seen[1].data_id);
  EXPECT_NE(seen[0].info.direction, seen[1].info.direction);
  EXPECT_TRUE(seen[0].info.from_start);
  EXPECT_EQ(seen[0].info.losses, 0u);
  EXPECT_EQ(destroyed, 0);

  // The same endpoints, a new SYN: a new connection, the old data gone.
  TcpConversation again(Endpoint{"10.0.0.1", 40000}, Endpoint{"10.0.0.2", kConversationPort},
                        90000, 95000);
  for (const Bytes& f : again.Handshake()) Dissect(f);
  Dissect(again.ClientSends({4}));
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(seen.back().data_id, 2);
}

TEST_F(ConversationTest, StreamInfoSaysWhatWasLostAndWhereTheCaptureBegan) {
  TcpConversation tcp(Endpoint{"10.0.0.1", 40001}, Endpoint{"10.0.0.2", kConversationPort});
  tcp.Handshake();  // not captured: the capture begins inside
  Dissect(tcp.ClientSends({1}));
  tcp.ClientSends({2, 3});  // lost
  Dissect(tcp.ClientSends({4}));
  Dissect(tcp.ServerSends({}));  // its ACK shows the loss
  ASSERT_GE(seen.size(), 2u);
  EXPECT_FALSE(seen.front().info.from_start);
  EXPECT_EQ(seen.front().info.losses, 0u);
  EXPECT_EQ(seen.back().info.losses, 1u);
}

TEST_F(ConversationTest, UdpHasNone) {
  Dissect(test_support::UdpFrame(Endpoint{"10.0.0.1", 40002},
                                 Endpoint{"10.0.0.2", kConversationPort}, {1}));
  EXPECT_EQ(seen.size(), 1u);
}

// Held bytes count against the reassembly budget: past it, the least
// recently used connection is forgotten with its data.
TEST_F(ConversationTest, HeldBytesPastTheBudgetForgetOlderConnections) {
  host::GlobalSettings().reassembly_limit = 1000;  // budget: 4000 bytes
  TcpConversation old_one(Endpoint{"10.0.0.1", 40003}, Endpoint{"10.0.0.2", kConversationPort});
  for (const Bytes& f : old_one.Handshake()) Dissect(f);
  Dissect(old_one.ClientSends({1}));
  EXPECT_EQ(destroyed, 0);
  TcpConversation big(Endpoint{"10.0.0.1", 40004}, Endpoint{"10.0.0.2", kConversationPort});
  for (const Bytes& f : big.Handshake()) Dissect(f);
  held_to_report = 5000;
  Dissect(big.ClientSends({2}));
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
}  // namespace dissector_test
