// TCP across frames: relative numbers and the Info column, in-order
// delivery despite retransmissions and reordering, gaps the capture never
// fills, new connections on old ports, the hand-off by port.
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "host/lib/settings.h"
#include "tests/host_dissectors/dissector_fixture.h"

namespace dissector_test {
namespace {

using test_support::Concat;
using test_support::Endpoint;
using test_support::LengthPrefixed;
using test_support::TcpConversation;
using test_support::TcpFrame;

const Endpoint kClient{"10.0.0.1", 40000};
const Endpoint kServer{"10.0.0.2", kTestPort};

class TcpStreamTest : public DissectorTest {
 protected:
  // The sequence number of the client's next byte, relative to its ISN.
  uint32_t ClientOffset() const { return conversation_.client_seq() - 1000; }
  FrameResult ClientAt(uint32_t seq, const Bytes& payload) {
    return Dissect(conversation_.ClientSegmentAt(seq, payload));
  }
  // A bare ACK from the server acknowledging the client's bytes up to ack.
  FrameResult ServerAcks(uint32_t ack) {
    return Dissect(TcpFrame(kServer, kClient, conversation_.server_seq(), ack,
                            test_support::kAck, {}));
  }
  void Handshake() {
    for (const Bytes& frame : conversation_.Handshake()) Dissect(frame);
  }

  TcpConversation conversation_{kClient, kServer};
};

TEST_F(TcpStreamTest, InfoAndItemShowRelativeNumbers) {
  std::vector<Bytes> handshake = conversation_.Handshake();
  FrameResult syn = Dissect(handshake[0]);
  FrameResult syn_ack = Dissect(handshake[1]);
  FrameResult ack = Dissect(handshake[2]);
  EXPECT_EQ(syn.info, "40000 > 5000 [SYN] Seq=0 Win=65535 Len=0");
  EXPECT_EQ(syn_ack.info,
            "5000 > 40000 [SYN, ACK] Seq=0 Ack=1 Win=65535 Len=0");
  EXPECT_EQ(ack.info, "40000 > 5000 [ACK] Seq=1 Ack=1 Win=65535 Len=0");
  EXPECT_EQ(syn.protocol, "TCP");

  // Data goes to the test protocol, which leaves the Info column as TCP
  // set it.
  FrameResult data =
      Dissect(conversation_.ClientSends(LengthPrefixed(Message(5))));
  EXPECT_EQ(data.info, "40000 > 5000 [PSH, ACK] Seq=1 Ack=1 Win=65535 Len=9");
  EXPECT_TRUE(
      data.Has("Transmission Control Protocol, Src Port: 40000, Dst "
               "Port: 5000, Seq: 1, Ack: 1, Len: 9"))
      << data.Dump();
  EXPECT_TRUE(data.Has("Sequence number: 1"));
  EXPECT_EQ(data.protocol, "TESTPDU");

  // Three bytes are not even a length: a segment of a PDU to come.
  FrameResult reply = Dissect(conversation_.ServerSends(Message(3)));
  EXPECT_EQ(reply.info,
            "5000 > 40000 [PSH, ACK] Seq=1 Ack=10 Win=65535 Len=3 [TCP segment "
            "of a reassembled PDU]");
}

TEST_F(TcpStreamTest, CaptureJoiningMidStreamCountsFromOne) {
  FrameResult data =
      Dissect(conversation_.ClientSends(LengthPrefixed(Message(5))));
  // No SYN of the server was seen: its numbers stay raw.
  EXPECT_EQ(data.info,
            "40000 > 5000 [PSH, ACK] Seq=1 Ack=5000 Win=65535 Len=9");
  ASSERT_EQ(pdus().size(), 1u);
  EXPECT_EQ(pdus()[0].bytes, LengthPrefixed(Message(5)));
}

TEST_F(TcpStreamTest, RetransmittedSegmentIsNotHandedOnAgain) {
  Handshake();
  uint32_t seq = conversation_.client_seq();
  Bytes pdu = LengthPrefixed(Message(5));
  Dissect(conversation_.ClientSends(pdu));
  FrameResult again = ClientAt(seq, pdu);
  EXPECT_TRUE(again.Has("[Retransmitted data: 9 bytes]")) << again.Dump();
  EXPECT_FALSE(again.HasPrefix("Test PDU"));
  EXPECT_EQ(pdus().size(), 1u);
}

TEST_F(TcpStreamTest, OverlappingRetransmissionIsTrimmed) {
  Handshake();
  Bytes first = LengthPrefixed(Message(5));
  Bytes second = LengthPrefixed(Message(6, 0x40));
  uint32_t seq = conversation_.client_seq();
  Dissect(conversation_.ClientSends(first));
  // The last three bytes of the first PDU again, then the second PDU.
  Bytes overlap = Concat({Bytes(first.end() - 3, first.end()), second});
  ClientAt(seq + static_cast<uint32_t>(first.size()) - 3, overlap);
  ASSERT_EQ(pdus().size(), 2u);
  EXPECT_EQ(pdus()[1].bytes, second);
}

TEST_F(TcpStreamTest, OutOfOrderSegmentIsHeldUntilTheGapCloses) {
  Handshake();
  Bytes stream =
      Concat({LengthPrefixed(Message(10)), LengthPrefixed(Message(4))});
  Bytes early(stream.begin(), stream.begin() + 8);
  Bytes late(stream.begin() + 8, stream.end());
  uint32_t seq = conversation_.client_seq();

  FrameResult held = ClientAt(seq + 8, late);
  EXPECT_TRUE(held.Has("[Out-of-order segment: held]")) << held.Dump();
  EXPECT_TRUE(pdus().empty());

  FrameResult closing = ClientAt(seq, early);
  ASSERT_EQ(pdus().size(), 2u);
  for (const RecordedPdu& pdu : pdus()) {
    EXPECT_EQ(pdu.frame, next_frame() - 1);
    EXPECT_EQ(pdu.source, "Reassembled TCP");
  }
  EXPECT_EQ(pdus()[0].bytes, LengthPrefixed(Message(10)));
  EXPECT_EQ(pdus()[1].bytes, LengthPrefixed(Message(4)));
  EXPECT_FALSE(closing.HasPrefix("[Previous segment not captured"));
}

TEST_F(TcpStreamTest, OverlappingHeldSegmentsAreJoinedOnce) {
  Handshake();
  Bytes stream =
      Concat({LengthPrefixed(Message(10)), LengthPrefixed(Message(4))});
  uint32_t seq = conversation_.client_seq();
  auto part = [&](size_t from, size_t to) {
    return Bytes(stream.begin() + from, stream.begin() + to);
  };
  ClientAt(seq + 12, part(12, 22));
  ClientAt(seq + 8, part(8, 16));
  EXPECT_TRUE(pdus().empty());
  ClientAt(seq, part(0, 8));
  ASSERT_EQ(pdus().size(), 2u);
  EXPECT_EQ(pdus()[0].bytes, LengthPrefixed(Message(10)));
  EXPECT_EQ(pdus()[1].bytes, LengthPrefixed(Message(4)));
}

// The capture lost the middle of the first PDU; the second PDU follows in
// a segment of its own.
class TcpGapTest : public TcpStreamTest {
 protected:
  void SetUp() override {
    TcpStreamTest::SetUp();
    Handshake();
    Bytes lost_pdu = LengthPrefixed(Message(20));
    start_ = conversation_.client_seq();
    Dissect(conversation_.ClientSends(
        Bytes(lost_pdu.begin(), lost_pdu.begin() + 10)));
    // Bytes 10..24 are sent but not captured.
    after_gap_ = start_ + static_cast<uint32_t>(lost_pdu.size());
    missing_ = lost_pdu.size() - 10;
  }

  uint32_t start_ = 0;
  uint32_t after_gap_ = 0;
  size_t missing_ = 0;
  const Bytes next_pdu_ = LengthPrefixed(Message(6, 0x30));
};

TEST_F(TcpGapTest, AckPastTheGapReleasesHeldData) {
  FrameResult held = ClientAt(after_gap_, next_pdu_);
  EXPECT_TRUE(held.Has("[Out-of-order segment: held]"));
  EXPECT_TRUE(pdus().empty());

  FrameResult ack =
      ServerAcks(after_gap_ + static_cast<uint32_t>(next_pdu_.size()));
  EXPECT_TRUE(ack.Has("[Previous segment not captured: " +
                      std::to_string(missing_) + " bytes missing]"))
      << ack.Dump();
  ASSERT_EQ(pdus().size(), 1u);
  EXPECT_EQ(pdus()[0].bytes, next_pdu_);
  EXPECT_EQ(pdus()[0].source, "Reassembled TCP");
  EXPECT_EQ(pdus()[0].frame, next_frame() - 1);
  // Handed on as the client's bytes, to the client's ports.
  EXPECT_EQ(pdus()[0].proto, "TESTPDU");

  // The stream goes on from there.
  ClientAt(after_gap_ + static_cast<uint32_t>(next_pdu_.size()),
           LengthPrefixed(Message(2)));
  ASSERT_EQ(pdus().size(), 2u);
  EXPECT_EQ(pdus()[1].bytes, LengthPrefixed(Message(2)));
}

TEST_F(TcpGapTest, SegmentAfterAnAckPastTheGapStartsNewData) {
  ServerAcks(after_gap_);
  FrameResult next = ClientAt(after_gap_, next_pdu_);
  EXPECT_TRUE(next.Has("[Previous segment not captured: " +
                       std::to_string(missing_) + " bytes missing]"))
      << next.Dump();
  ASSERT_EQ(pdus().size(), 1u);
  EXPECT_EQ(pdus()[0].bytes, next_pdu_);
  EXPECT_EQ(pdus()[0].source, "Frame");
}

TEST_F(TcpGapTest, HeldBytesBeyondTheLimitEndTheWait) {
  host::GlobalSettings().reassembly_limit = 64;
  uint32_t seq = after_gap_;
  std::vector<Bytes> sent;
  FrameResult last;
  for (int i = 0; i < 8 && pdus().empty(); ++i) {
    sent.push_back(LengthPrefixed(Message(12, static_cast<uint8_t>(i * 20))));
    last = ClientAt(seq, sent.back());
    seq += static_cast<uint32_t>(sent.back().size());
  }
  EXPECT_TRUE(last.HasPrefix("[Previous segment not captured: "))
      << last.Dump();
  ASSERT_FALSE(pdus().empty());
  for (size_t i = 0; i < pdus().size(); ++i)
    EXPECT_EQ(pdus()[i].bytes, sent[i]);
}

TEST_F(TcpGapTest, GapThatNeverClosesLeavesLaterDirectionsAlone) {
  // Nothing acknowledges past the gap and nothing fills it: the client's
  // bytes wait, the server's flow on.
  ClientAt(after_gap_, next_pdu_);
  Dissect(conversation_.ServerSends(LengthPrefixed(Message(3))));
  ASSERT_EQ(pdus().size(), 1u);
  EXPECT_EQ(pdus()[0].bytes, LengthPrefixed(Message(3)));
}

TEST_F(TcpStreamTest, NewSynAfterFinStartsANewConnection) {
  Handshake();
  Bytes pdu = LengthPrefixed(Message(10));
  // A partial PDU, then the connection ends.
  Dissect(conversation_.ClientSends(Bytes(pdu.begin(), pdu.begin() + 5)));
  Dissect(TcpFrame(kClient, kServer, conversation_.client_seq(),
                   conversation_.server_seq(),
                   test_support::kFin | test_support::kAck, {}));

  TcpConversation second(kClient, kServer, 777777, 888888);
  std::vector<Bytes> handshake = second.Handshake();
  FrameResult syn = Dissect(handshake[0]);
  EXPECT_EQ(syn.info, "40000 > 5000 [SYN] Seq=0 Win=65535 Len=0");
  Dissect(handshake[1]);
  Dissect(handshake[2]);
  FrameResult data = Dissect(second.ClientSends(pdu));
  EXPECT_EQ(data.info, "40000 > 5000 [PSH, ACK] Seq=1 Ack=1 Win=65535 Len=14");
  ASSERT_EQ(pdus().size(), 1u);
  EXPECT_EQ(pdus()[0].bytes, pdu);
}

TEST_F(TcpStreamTest, FinTakesOneSequenceNumber) {
  Handshake();
  Dissect(TcpFrame(kClient, kServer, conversation_.client_seq(),
                   conversation_.server_seq(),
                   test_support::kFin | test_support::kAck, {}));
  // Whatever follows the FIN is in order, not beyond a gap.
  FrameResult after =
      ClientAt(conversation_.client_seq() + 1, LengthPrefixed(Message(2)));
  EXPECT_FALSE(after.Has("[Out-of-order segment: held]")) << after.Dump();
  EXPECT_EQ(pdus().size(), 1u);
}

// Connections holding more than a few reassembly limits in all cost the
// least recently used ones their state, so memory stays bounded.
TEST_F(TcpStreamTest, OldestConnectionsForgottenWhenTooMuchIsHeld) {
  host::GlobalSettings().reassembly_limit = 1000;
  Bytes pdu = LengthPrefixed(Message(900));
  Bytes head(pdu.begin(), pdu.begin() + 800);
  Bytes tail(pdu.begin() + 800, pdu.end());
  std::vector<TcpConversation> conversations;
  for (uint16_t i = 0; i < 6; ++i) {
    conversations.emplace_back(Endpoint{"10.0.0.1", uint16_t(41000 + i)},
                               kServer);
    for (const Bytes& frame : conversations.back().Handshake()) Dissect(frame);
    Dissect(conversations.back().ClientSends(head));
  }
  Dissect(conversations.front().ClientSends(tail));
  EXPECT_TRUE(pdus().empty());
  Dissect(conversations.back().ClientSends(tail));
  ASSERT_EQ(pdus().size(), 1u);
  EXPECT_EQ(pdus()[0].bytes, pdu);
}

struct PortCase {
  const char* name;
  uint16_t client_port;
  uint16_t server_port;
  const char* proto;  // the dissector that gets the bytes; "" for none
};

// Failure messages name the case.
std::ostream& operator<<(std::ostream& os, const PortCase& c) {
  return os << c.name;
}

const PortCase kPortCases[] = {
    {"ServerPortTable", 40000, kTestPort, "TESTPDU"},
    {"LowerPortFirst", kOtherTestPort, kTestPort, "TESTB"},
    {"LowerPortFirstOtherWay", kTestPort, kOtherTestPort, "TESTB"},
    {"HigherPortWhenLowerHasNone", 3000, kTestPort, "TESTPDU"},
    {"NoDissectorForEitherPort", 7000, 40000, ""},
};

class TcpPortTest : public DissectorTest,
                    public ::testing::WithParamInterface<PortCase> {};

TEST_P(TcpPortTest, BothDirectionsGoToTheSameDissector) {
  const PortCase& c = GetParam();
  TcpConversation conversation({"10.0.0.1", c.client_port},
                               {"10.0.0.2", c.server_port});
  for (const Bytes& frame : conversation.Handshake()) Dissect(frame);
  FrameResult request =
      Dissect(conversation.ClientSends(LengthPrefixed(Message(1))));
  FrameResult reply =
      Dissect(conversation.ServerSends(LengthPrefixed(Message(2))));
  if (c.proto[0] == '\0') {
    EXPECT_TRUE(request.Has("Data (5 bytes)")) << request.Dump();
    EXPECT_TRUE(reply.Has("Data (6 bytes)")) << reply.Dump();
    EXPECT_TRUE(pdus().empty());
    return;
  }
  ASSERT_EQ(pdus().size(), 2u);
  EXPECT_EQ(pdus()[0].proto, c.proto);
  EXPECT_EQ(pdus()[1].proto, c.proto);
  EXPECT_EQ(pdus()[1].bytes, LengthPrefixed(Message(2)));
}

INSTANTIATE_TEST_SUITE_P(Ports, TcpPortTest, ::testing::ValuesIn(kPortCases),
                         [](const ::testing::TestParamInfo<PortCase>& param) {
                           return std::string(param.param.name);
                         });

// Segments with random numbers, flags and lengths on one connection and a
// small reassembly limit: whatever they claim, dissection goes on and
// every PDU handed on is whole and well framed.
TEST_F(TcpStreamTest, HostileSegmentsNeitherCrashNorHandOnBrokenPdus) {
  host::GlobalSettings().reassembly_limit = 4096;
  std::mt19937 random(12345);
  Handshake();
  uint32_t base = conversation_.client_seq();
  for (int i = 0; i < 3000; ++i) {
    // Mostly zeros, so that many length prefixes are small and valid.
    Bytes payload(random() % 1500);
    for (uint8_t& b : payload) {
      b = random() % 16 == 0 ? static_cast<uint8_t>(random() % 8) : 0;
    }
    uint32_t seq = random() % 4 == 0 ? static_cast<uint32_t>(random())
                                     : base + random() % 20000;
    uint8_t flags = static_cast<uint8_t>(random() % 32);
    bool from_client = random() % 3 != 0;
    Dissect(from_client
                ? TcpFrame(kClient, kServer, seq,
                           static_cast<uint32_t>(random()), flags, payload)
                : TcpFrame(kServer, kClient, static_cast<uint32_t>(random()),
                           base + random() % 20000, flags, payload),
            1, 0, random() % 2 == 0);
  }
  for (const RecordedPdu& pdu : pdus()) {
    ASSERT_EQ(pdu.bytes.size(), pdu.reported);
    ASSERT_GE(pdu.bytes.size(), 4u);
    size_t length = size_t{pdu.bytes[0]} << 24 | size_t{pdu.bytes[1]} << 16 |
                    size_t{pdu.bytes[2]} << 8 | pdu.bytes[3];
    ASSERT_EQ(length + 4, pdu.bytes.size());
  }
}

}  // namespace
}  // namespace dissector_test
