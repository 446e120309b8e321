// tcp_dissect_pdus on a TCP connection: PDUs cut from the byte stream
// however the segments split it, each dissected once, in the frame that
// completes it; bogus lengths and bounds errors inside PDUs.
#include <algorithm>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "host/lib/settings.h"
#include "tests/host_dissectors/dissector_fixture.h"

namespace dissector_test {
namespace {

using test_support::Concat;
using test_support::LengthPrefixed;
using test_support::TcpConversation;

class TcpFramingTest : public DissectorTest {
 protected:
  void SetUp() override {
    DissectorTest::SetUp();
    for (const Bytes& frame : conversation_.Handshake()) Dissect(frame);
    first_data_frame_ = next_frame();
  }

  FrameResult ClientSends(const Bytes& payload, bool build_tree = true) {
    return Dissect(conversation_.ClientSends(payload), 1, 0, build_tree);
  }
  FrameResult ServerSends(const Bytes& payload) {
    return Dissect(conversation_.ServerSends(payload));
  }

  TcpConversation conversation_{{"10.0.0.1", 40000}, {"10.0.0.2", kTestPort}};
  uint32_t first_data_frame_ = 0;
};

// Messages 1, 2, ... of the given sizes, each with different bytes.
std::vector<Bytes> Messages(const std::vector<size_t>& sizes) {
  std::vector<Bytes> messages;
  for (size_t i = 0; i < sizes.size(); ++i) {
    messages.push_back(Message(sizes[i], static_cast<uint8_t>(16 * i + 1)));
  }
  return messages;
}

struct ExpectedPdu {
  size_t message;
  size_t segment;  // index of the data segment it is dissected in
  bool reassembled;
};

struct SplitCase {
  const char* name;
  std::vector<size_t> message_sizes;
  std::vector<size_t> cuts;  // stream offsets where a new segment begins
  std::vector<ExpectedPdu> expected;
};

// Failure messages name the case.
std::ostream& operator<<(std::ostream& os, const SplitCase& c) {
  return os << c.name;
}

const SplitCase kSplitCases[] = {
    {"OnePduInOneSegment", {9}, {}, {{0, 0, false}}},
    {"PduOverThreeSegments", {30}, {10, 22}, {{0, 2, true}}},
    {"TwoPdusInOneSegment", {5, 7}, {}, {{0, 0, false}, {1, 0, false}}},
    {"LengthPrefixSplit", {6}, {2}, {{0, 1, true}}},
    {"LengthPrefixOneByteASegment", {3}, {1, 2, 3, 4}, {{0, 4, true}}},
    {"NextPduBeginsInSameSegment", {5, 8}, {12}, {{0, 0, false}, {1, 1, true}}},
    {"PdusOnSegmentBoundaries", {5, 5}, {9}, {{0, 0, false}, {1, 1, false}}},
    {"EmptyMessage", {0, 3}, {}, {{0, 0, false}, {1, 0, false}}},
    {"PduCompletedThenWholeOne",
     {4, 20, 4},
     {10},
     {{0, 0, false}, {1, 1, true}, {2, 1, false}}},
};

class TcpSplitTest
    : public TcpFramingTest,
      public ::testing::WithParamInterface<std::tuple<SplitCase, bool>> {};

TEST_P(TcpSplitTest, EachPduDissectedOnceWhereItCompletes) {
  const SplitCase& c = std::get<0>(GetParam());
  bool build_tree = std::get<1>(GetParam());
  std::vector<Bytes> messages = Messages(c.message_sizes);
  Bytes stream;
  for (const Bytes& m : messages) stream = Concat({stream, LengthPrefixed(m)});

  std::vector<size_t> bounds = c.cuts;
  bounds.insert(bounds.begin(), 0);
  bounds.push_back(stream.size());
  std::vector<FrameResult> frames;
  for (size_t i = 0; i + 1 < bounds.size(); ++i) {
    frames.push_back(ClientSends(
        Bytes(stream.begin() + bounds[i], stream.begin() + bounds[i + 1]),
        build_tree));
  }

  ASSERT_EQ(pdus().size(), c.expected.size());
  for (size_t i = 0; i < c.expected.size(); ++i) {
    const ExpectedPdu& e = c.expected[i];
    const RecordedPdu& pdu = pdus()[i];
    SCOPED_TRACE("PDU " + std::to_string(i));
    EXPECT_EQ(pdu.bytes, LengthPrefixed(messages[e.message]));
    EXPECT_EQ(pdu.frame, first_data_frame_ + e.segment);
    EXPECT_EQ(pdu.source, e.reassembled ? "Reassembled TCP" : "Frame");
    EXPECT_EQ(pdu.proto, "TESTPDU");
  }
  // A segment that completes no PDU and ends inside one says so.
  std::vector<size_t> pdu_ends;
  size_t at = 0;
  for (const Bytes& m : messages) pdu_ends.push_back(at += m.size() + 4);
  for (size_t s = 0; s < frames.size(); ++s) {
    bool completes = false;
    for (const ExpectedPdu& e : c.expected) completes |= e.segment == s;
    bool inside = std::find(pdu_ends.begin(), pdu_ends.end(), bounds[s + 1]) ==
                  pdu_ends.end();
    const std::string suffix = " [TCP segment of a reassembled PDU]";
    bool marked = frames[s].info.size() > suffix.size() &&
                  frames[s].info.compare(frames[s].info.size() - suffix.size(),
                                         suffix.size(), suffix) == 0;
    EXPECT_EQ(marked, !completes && inside)
        << "segment " << s << ": " << frames[s].info;
  }
  if (!build_tree) return;
  for (size_t s = 0; s < frames.size(); ++s) {
    int expected_items = 0;
    for (const ExpectedPdu& e : c.expected) expected_items += e.segment == s;
    EXPECT_EQ(frames[s].CountPrefix("Test PDU ("), expected_items)
        << frames[s].Dump();
    EXPECT_FALSE(frames[s].HasPrefix("[Malformed")) << frames[s].Dump();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Splits, TcpSplitTest,
    ::testing::Combine(::testing::ValuesIn(kSplitCases), ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<SplitCase, bool>>& param) {
      return std::string(std::get<0>(param.param).name) +
             (std::get<1>(param.param) ? "WithTree" : "WithoutTree");
    });

TEST_F(TcpFramingTest, ReassembledPduGetsItsOwnDataSource) {
  Bytes pdu = LengthPrefixed(Message(30));
  ClientSends(Bytes(pdu.begin(), pdu.begin() + 10));
  FrameResult last = ClientSends(Bytes(pdu.begin() + 10, pdu.end()));
  EXPECT_EQ(last.sources,
            (std::vector<std::string>{"Frame", "Reassembled TCP"}));
  EXPECT_EQ(last.protocol, "TESTPDU");
}

// A megabyte in 1460-byte segments: framing that rescanned the held bytes
// would still pass, but only one PDU with every byte in place does.
TEST_F(TcpFramingTest, LargePduOverHundredsOfSegments) {
  Bytes pdu = LengthPrefixed(Message(1 << 20));
  size_t segments = 0;
  for (size_t at = 0; at < pdu.size(); at += 1460, ++segments) {
    size_t end = std::min(pdu.size(), at + 1460);
    ClientSends(Bytes(pdu.begin() + at, pdu.begin() + end), false);
  }
  EXPECT_GT(segments, 700u);
  ASSERT_EQ(pdus().size(), 1u);
  EXPECT_EQ(pdus()[0].frame, first_data_frame_ + segments - 1);
  EXPECT_TRUE(pdus()[0].bytes == pdu);
}

TEST_F(TcpFramingTest, BoundsErrorInOnePduLeavesTheNextOne) {
  Bytes bad = Message(6, kReadPastEnd);
  Bytes good = Message(5);
  FrameResult frame =
      ClientSends(Concat({LengthPrefixed(bad), LengthPrefixed(good)}));
  ASSERT_EQ(pdus().size(), 2u);
  EXPECT_EQ(pdus()[1].bytes, LengthPrefixed(good));
  EXPECT_EQ(frame.Count("[Malformed Packet: TESTPDU]"), 1) << frame.Dump();
  EXPECT_EQ(frame.CountPrefix("Test PDU ("), 2);
  // The error belongs to the first PDU: its item comes before the second.
  std::vector<std::string> top = frame.TopLevel();
  auto malformed =
      std::find(top.begin(), top.end(), "[Malformed Packet: TESTPDU]");
  auto second = std::find(top.begin(), top.end(), "Test PDU (9 bytes)");
  EXPECT_LT(malformed - top.begin(), second - top.begin()) << frame.Dump();
}

struct BogusCase {
  const char* name;
  uint32_t prefix;
  size_t limit;       // 0: the default reassembly limit
  bool split_prefix;  // the prefix arrives over two segments
};

// Failure messages name the case.
std::ostream& operator<<(std::ostream& os, const BogusCase& c) {
  return os << c.name;
}

const BogusCase kBogusCases[] = {
    {"AllOnes", 0xffffffffu, 0, false},
    {"BelowFixedPart", 0xfffffffdu, 0, false},
    {"FarAboveLimit", 0x7fffffffu, 0, false},
    {"JustAboveLimit", 997, 1000, false},
    {"AllOnesPrefixSplit", 0xffffffffu, 0, true},
    {"AboveLimitPrefixSplit", 997, 1000, true},
};

class TcpBogusLengthTest : public TcpFramingTest,
                           public ::testing::WithParamInterface<BogusCase> {};

// The bad length's segment gets the malformed item; the next segment
// that begins a PDU is framed again.
TEST_P(TcpBogusLengthTest, MalformedThenFramingResumesAtALaterSegment) {
  const BogusCase& c = GetParam();
  if (c.limit != 0) host::GlobalSettings().reassembly_limit = c.limit;
  Bytes prefix = {static_cast<uint8_t>(c.prefix >> 24),
                  static_cast<uint8_t>(c.prefix >> 16),
                  static_cast<uint8_t>(c.prefix >> 8),
                  static_cast<uint8_t>(c.prefix)};
  Bytes data = Concat({prefix, Message(20)});
  FrameResult bad;
  if (c.split_prefix) {
    ClientSends(Bytes(data.begin(), data.begin() + 2));
    bad = ClientSends(Bytes(data.begin() + 2, data.end()));
  } else {
    bad = ClientSends(data);
  }
  EXPECT_EQ(bad.Count("[Malformed Packet: TESTPDU]"), 1) << bad.Dump();
  EXPECT_TRUE(pdus().empty());

  FrameResult later = ClientSends(LengthPrefixed(Message(3)));
  ASSERT_EQ(pdus().size(), 1u);
  EXPECT_EQ(pdus()[0].bytes, LengthPrefixed(Message(3)));
  EXPECT_EQ(pdus()[0].frame, next_frame() - 1);
  EXPECT_FALSE(later.HasPrefix("[Malformed")) << later.Dump();
  EXPECT_FALSE(later.HasPrefix("[Dissection")) << later.Dump();

  // The other direction has framing of its own.
  ServerSends(LengthPrefixed(Message(4)));
  ASSERT_EQ(pdus().size(), 2u);
  EXPECT_EQ(pdus()[1].bytes, LengthPrefixed(Message(4)));
}

INSTANTIATE_TEST_SUITE_P(Lengths, TcpBogusLengthTest,
                         ::testing::ValuesIn(kBogusCases),
                         [](const ::testing::TestParamInfo<BogusCase>& param) {
                           return std::string(param.param.name);
                         });

TEST_F(TcpFramingTest, PduOfExactlyTheLimitIsAccepted) {
  host::GlobalSettings().reassembly_limit = 1000;
  Bytes pdu = LengthPrefixed(Message(996));
  ClientSends(Bytes(pdu.begin(), pdu.begin() + 500));
  FrameResult last = ClientSends(Bytes(pdu.begin() + 500, pdu.end()));
  ASSERT_EQ(pdus().size(), 1u);
  EXPECT_EQ(pdus()[0].bytes.size(), 1000u);
  EXPECT_FALSE(last.HasPrefix("[Malformed")) << last.Dump();
}

TEST_F(TcpFramingTest, WithoutDesegmentingEachSegmentStandsAlone) {
  set_desegment(false);
  Bytes pdu = LengthPrefixed(Message(30));
  FrameResult first = ClientSends(Bytes(pdu.begin(), pdu.begin() + 10));
  ASSERT_EQ(pdus().size(), 1u);
  EXPECT_EQ(pdus()[0].bytes.size(), 10u);
  EXPECT_EQ(pdus()[0].source, "Frame");
  EXPECT_TRUE(first.Has("[Malformed Packet: TESTPDU]")) << first.Dump();

  // Two whole PDUs in a segment are still cut apart.
  ClientSends(Concat({LengthPrefixed(Message(2)), LengthPrefixed(Message(3))}));
  ASSERT_EQ(pdus().size(), 3u);
  EXPECT_EQ(pdus()[1].bytes, LengthPrefixed(Message(2)));
  EXPECT_EQ(pdus()[2].bytes, LengthPrefixed(Message(3)));
}

TEST_F(TcpFramingTest, SegmentCutShortByCaptureThenStreamResumes) {
  Bytes first = LengthPrefixed(Message(100));
  Bytes second = LengthPrefixed(Message(7));
  // The frame holds the whole first PDU on the wire, but only 60 bytes of
  // it were captured; its end comes in the next segment.
  Bytes segment1(first.begin(), first.begin() + 80);
  Bytes segment2 = Concat({Bytes(first.begin() + 80, first.end()), second});
  Bytes frame1 = conversation_.ClientSends(segment1);
  FrameResult cut = DissectTruncated(frame1, 14 + 20 + 20 + 60);
  ASSERT_EQ(pdus().size(), 1u);
  EXPECT_EQ(pdus()[0].bytes.size(), 60u);
  EXPECT_EQ(pdus()[0].reported, first.size());
  EXPECT_TRUE(cut.Has("[Short Frame]")) << cut.Dump();

  // The rest of the cut PDU is passed over; the next one is whole.
  FrameResult next = ClientSends(segment2);
  ASSERT_EQ(pdus().size(), 2u);
  EXPECT_EQ(pdus()[1].bytes, second);
  EXPECT_FALSE(next.HasPrefix("[Malformed")) << next.Dump();
}

// When the bytes the capture cut reach past the end of the PDU they begin
// in, or begin at a PDU boundary, the next PDU's start went with them: the
// rest of that PDU in the next segment is passed over, not read as a
// length, and the segment after it is framed again.
struct CutCase {
  const char* name;
  size_t captured;  // payload bytes of the first segment
  bool first_whole;
};

std::ostream& operator<<(std::ostream& os, const CutCase& c) {
  return os << c.name;
}

class TcpCutPastPduTest : public TcpFramingTest,
                          public ::testing::WithParamInterface<CutCase> {};

TEST_P(TcpCutPastPduTest, OnlyTheNextPduIsLost) {
  const CutCase& c = GetParam();
  const Bytes first = LengthPrefixed(Message(20));
  const Bytes second = LengthPrefixed(Message(16, 0x40));
  const Bytes third = LengthPrefixed(Message(3));
  // The first segment holds the first PDU and 8 bytes of the second.
  Bytes segment1 = Concat({first, Bytes(second.begin(), second.begin() + 8)});
  FrameResult cut = DissectTruncated(conversation_.ClientSends(segment1),
                                     14 + 20 + 20 + c.captured);
  ASSERT_EQ(pdus().size(), 1u);
  EXPECT_EQ(pdus()[0].bytes.size(), c.first_whole ? first.size() : c.captured);
  EXPECT_EQ(cut.Has("[Short Frame]"), !c.first_whole) << cut.Dump();

  FrameResult rest = ClientSends(Bytes(second.begin() + 8, second.end()));
  EXPECT_TRUE(rest.Has("[12 bytes skipped: no PDU start]")) << rest.Dump();
  EXPECT_FALSE(rest.HasPrefix("[Malformed")) << rest.Dump();
  ClientSends(third);
  ASSERT_EQ(pdus().size(), 2u);
  EXPECT_EQ(pdus()[1].bytes, third);
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, TcpCutPastPduTest,
    ::testing::Values(CutCase{"InsideTheFirstPdu", 14, false},
                      CutCase{"AtTheEndOfTheFirstPdu", 24, true}),
    [](const ::testing::TestParamInfo<CutCase>& param) {
      return std::string(param.param.name);
    });

}  // namespace
}  // namespace dissector_test
