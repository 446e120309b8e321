// tcp_dissect_pdus_checked with a varint length: a length field cut by a
// segment's end at any byte, bad lengths, and the protocol's own test of
// a candidate start when framing resumes after lost bytes.
#include <string>
#include <vector>

#include "host/lib/settings.h"
#include "tests/host_dissectors/dissector_fixture.h"
#include "tests/support/scoped_setting.h"

namespace dissector_test {
namespace {

using test_support::Concat;
using test_support::TcpConversation;
using test_support::TcpFrame;
using test_support::VarintPrefixed;

const test_support::Endpoint kClient{"10.0.0.1", 40000};
const test_support::Endpoint kServer{"10.0.0.2", kVarintTestPort};

class TcpVarintFramingTest : public DissectorTest {
 protected:
  void SetUp() override {
    DissectorTest::SetUp();
    for (const Bytes& frame : conversation_.Handshake()) Dissect(frame);
  }
  FrameResult Send(const Bytes& payload) {
    return Dissect(conversation_.ClientSends(payload));
  }
  // On the wire, not in the capture; the server's ACK then says so.
  void Lose(const Bytes& payload) {
    conversation_.ClientSends(payload);
    Dissect(TcpFrame(kServer, kClient, conversation_.server_seq(),
                     conversation_.client_seq(), test_support::kAck, {}));
  }
  std::vector<Bytes> PduBytes() const {
    std::vector<Bytes> out;
    for (const RecordedPdu& pdu : pdus()) out.push_back(pdu.bytes);
    return out;
  }

  // The tests here start over by SetUp() within a case, which would take
  // a changed limit for the one to restore; this keeps the first.
  test_support::ScopedSetting<size_t> limit_{
      host::GlobalSettings().reassembly_limit};
  TcpConversation conversation_{kClient, kServer};
};

// Messages whose length takes one, two and three varint bytes, each
// followed by a small one, the stream cut in two at every byte: every
// PDU is dissected whole, once.
TEST_F(TcpVarintFramingTest, PrefixSplitAtEveryPosition) {
  for (size_t size : {5u, 300u, 20000u}) {
    const Bytes first = VarintPrefixed(Message(size, 3));
    const Bytes second = VarintPrefixed(Message(2, 9));
    const Bytes stream = Concat({first, second});
    for (size_t cut = 1; cut < stream.size(); ++cut) {
      SCOPED_TRACE("message of " + std::to_string(size) + " bytes, cut at " +
                   std::to_string(cut));
      SetUp();
      Send(Bytes(stream.begin(), stream.begin() + cut));
      Send(Bytes(stream.begin() + cut, stream.end()));
      EXPECT_EQ(PduBytes(), (std::vector<Bytes>{first, second}));
    }
  }
}

// A prefix one byte a segment, across all five bytes of a varint.
TEST_F(TcpVarintFramingTest, FiveBytePrefixOneByteASegment) {
  host::GlobalSettings().reassembly_limit = size_t{1} << 30;
  // 2^28: a varint of five bytes; only the prefix is sent, then cut off.
  const Bytes prefix{0x80, 0x80, 0x80, 0x80, 0x01};
  for (uint8_t byte : prefix) {
    const FrameResult frame = Send({byte});
    EXPECT_FALSE(frame.HasPrefix("[Malformed Packet")) << frame.Dump();
    EXPECT_EQ(frame.info.find("[TCP segment of a reassembled PDU]") !=
                  std::string::npos,
              true)
        << frame.Dump();
  }
  EXPECT_TRUE(pdus().empty());
}

// Longer than 5 bytes, or past the reassembly limit: a bad length, as a
// bad 4-byte one is; framing resumes at a later segment.
TEST_F(TcpVarintFramingTest, BadPrefixIsMalformedThenFramingResumes) {
  host::GlobalSettings().reassembly_limit = 1000;
  const struct {
    const char* name;
    Bytes prefix;
  } cases[] = {
      {"six bytes", {0x81, 0x81, 0x81, 0x81, 0x81, 0x01}},
      {"over the limit", {0xe9, 0x07}},  // 1001
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    host::GlobalSettings().reassembly_limit = 1000;
    const FrameResult bad = Send(Concat({c.prefix, Message(4)}));
    EXPECT_EQ(bad.Count("[Malformed Packet: TESTVAR]"), 1) << bad.Dump();
    const Bytes next = VarintPrefixed(Message(6));
    Send(next);
    EXPECT_EQ(PduBytes(), std::vector<Bytes>{next});
  }
}

// After lost bytes, a segment start whose PDU the protocol refuses is
// passed over although its length ends where the segment ends.
TEST_F(TcpVarintFramingTest, ResyncTakesOnlyStartsTheProtocolAccepts) {
  const Bytes lost = VarintPrefixed(Message(10));
  Bytes refused = VarintPrefixed(Message(7));
  refused[1] = kNoStart;
  const Bytes accepted = VarintPrefixed(Message(5, 0x40));
  const Bytes after = VarintPrefixed(Message(3, 0x50));
  Send(VarintPrefixed(Message(4)));
  Lose(lost);
  const FrameResult skipped = Send(refused);
  Send(accepted);
  Send(after);
  EXPECT_TRUE(skipped.Has("[8 bytes skipped: no PDU start]")) << skipped.Dump();
  EXPECT_EQ(PduBytes(),
            (std::vector<Bytes>{VarintPrefixed(Message(4)), accepted, after}));
}

// A candidate's PDU that is still coming holds the search, and is judged
// by the start test once whole, in the frame that completes it.
TEST_F(TcpVarintFramingTest, ResyncJudgesACandidateOnceItsPduIsWhole) {
  Send(VarintPrefixed(Message(4)));
  Lose(VarintPrefixed(Message(10)));
  const Bytes spanning = VarintPrefixed(Message(300, 0x10));
  Send(Bytes(spanning.begin(), spanning.begin() + 100));
  Send(Bytes(spanning.begin() + 100, spanning.end()));
  ASSERT_EQ(pdus().size(), 2u);
  EXPECT_EQ(pdus()[1].bytes, spanning);
  EXPECT_EQ(pdus()[1].source, "Reassembled TCP");
}

}  // namespace
}  // namespace dissector_test
