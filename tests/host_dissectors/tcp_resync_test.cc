// Framing after lost bytes: where the search for a PDU start stops, and
// what a connection shows when the capture lost one of its segments or
// joined it in the middle of a PDU.
#include <algorithm>
#include <ostream>
#include <utility>
#include <string>
#include <tuple>
#include <vector>

#include "host/lib/dissectors/tcp_pdu_search.h"
#include "host/lib/settings.h"
#include "tests/host_dissectors/dissector_fixture.h"

namespace dissector_test {
namespace {

using test_support::Concat;
using test_support::Endpoint;
using test_support::LengthPrefixed;
using test_support::TcpConversation;
using test_support::TcpFrame;

// --- The search on its own -------------------------------------------

struct SearchCase {
  const char* name;
  std::vector<Bytes> segments;  // in order, without a hole
  size_t lost;                  // bytes the capture cut from the last one
  size_t first;                 // candidates before this one are rejected
  host::PduSearchResult::Kind kind;
  size_t index;
};

std::ostream& operator<<(std::ostream& os, const SearchCase& c) {
  return os << c.name;
}

Bytes Prefix(uint32_t n) {
  return {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
          static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
}

Bytes Pdu(size_t n, uint8_t first = 0x41) {
  return LengthPrefixed(Message(n, first));
}

// The first n bytes of bytes, and what follows them.
Bytes Head(const Bytes& bytes, size_t n) {
  return Bytes(bytes.begin(), bytes.begin() + n);
}
Bytes Tail(const Bytes& bytes, size_t n) {
  return Bytes(bytes.begin() + n, bytes.end());
}

using Kind = host::PduSearchResult::Kind;

const SearchCase kSearchCases[] = {
    {"PduEndsWithItsSegment", {Pdu(3), Pdu(2)}, 0, 0, Kind::kFound, 0},
    {"PduEndsWithALaterSegment",
     {Head(Pdu(10), 6), Tail(Pdu(10), 6)},
     0,
     0,
     Kind::kFound,
     0},
    {"PduEndsAtTheLastByteAtHand",
     {Concat({Prefix(10), Message(6)}), Message(4)},
     0,
     0,
     Kind::kFound,
     0},
    {"FollowedByAValidLengthInsideTheSegment",
     {Concat({Pdu(2), Head(Pdu(3), 4)})},
     0,
     0,
     Kind::kFound,
     0},
    {"ImpossibleLengthRejected",
     {Concat({Prefix(0xffffffff), Message(3)}), Pdu(1)},
     0,
     0,
     Kind::kFound,
     1},
    {"LengthAboveTheLimitRejected",
     {Concat({Prefix(997), Message(3)}), Pdu(1)},
     0,
     0,
     Kind::kFound,
     1},
    {"EndingInsideASegmentBeforeNoValidLength",
     {Concat({Pdu(2), Prefix(0xfffffff0), Message(2)}), Pdu(1)},
     0,
     0,
     Kind::kFound,
     1},
    {"EmptyPduIsAPdu", {Pdu(0)}, 0, 0, Kind::kFound, 0},
    {"WaitsForTheAnnouncedEnd", {Head(Pdu(30), 10)}, 0, 0, Kind::kUndecided, 0},
    {"WaitsForTheLengthAfterIt",
     {Concat({Pdu(2), Head(Pdu(1), 2)})},
     0,
     0,
     Kind::kUndecided,
     0},
    {"WaitsForALengthToRead", {{0, 0}}, 0, 0, Kind::kUndecided, 0},
    {"LaterCandidatesWaitForAnUndecidedOne",
     {Head(Pdu(40), 8), Pdu(1)},
     0,
     0,
     Kind::kUndecided,
     0},
    {"NoCandidateLeft",
     {Concat({Prefix(0xffffffff), Message(2)}), Concat({Prefix(5000), {1}})},
     0,
     0,
     Kind::kNone,
     2},
    {"EndOfASegmentTheCaptureCut", {Head(Pdu(20), 10)}, 14, 0, Kind::kFound, 0},
    {"RejectedCandidatesStayRejected", {Pdu(1), Pdu(2)}, 0, 1, Kind::kFound, 1},
};

class PduSearchTest : public ::testing::TestWithParam<SearchCase> {};

TEST_P(PduSearchTest, FindsTheFirstCandidateThatFits) {
  const SearchCase& c = GetParam();
  Bytes bytes;
  std::vector<size_t> starts;
  for (const Bytes& segment : c.segments) {
    starts.push_back(bytes.size());
    bytes = Concat({bytes, segment});
  }
  host::PduSearchBytes in{bytes.size(), &starts, bytes.size() + c.lost, 4};
  // A 1000-byte reassembly limit.
  std::vector<size_t> asked;
  host::PduSearchResult result =
      host::FindPduStart(in, c.first, [&](size_t at) -> size_t {
        EXPECT_LE(at + 4, bytes.size());
        asked.push_back(at);
        size_t n = size_t{bytes[at]} << 24 | size_t{bytes[at + 1]} << 16 |
                   size_t{bytes[at + 2]} << 8 | bytes[at + 3];
        return n + 4 <= 1000 ? n + 4 : 0;
      });
  EXPECT_EQ(result.kind, c.kind);
  EXPECT_EQ(result.index, c.index);
  for (size_t at : asked) {
    EXPECT_GE(at, starts[c.first]) << "judged a rejected candidate again";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PduSearchTest, ::testing::ValuesIn(kSearchCases),
                         [](const ::testing::TestParamInfo<SearchCase>& param) {
                           return std::string(param.param.name);
                         });

// --- A connection that lost bytes ------------------------------------

const Endpoint kClient{"10.0.0.1", 40000};
const Endpoint kServer{"10.0.0.2", kTestPort};

class TcpResyncTest : public DissectorTest {
 protected:
  FrameResult Send(const Bytes& payload) {
    return Dissect(conversation_.ClientSends(payload));
  }
  // The segment goes on the wire but not into the capture.
  void Lose(const Bytes& payload) { conversation_.ClientSends(payload); }
  // A bare ACK from the server for everything the client sent so far.
  FrameResult ServerAcks() {
    return Dissect(TcpFrame(kServer, kClient, conversation_.server_seq(),
                            conversation_.client_seq(), test_support::kAck,
                            {}));
  }
  void Handshake() {
    for (const Bytes& frame : conversation_.Handshake()) Dissect(frame);
  }
  // Keeps a frame's result for Notes.
  void Keep(const FrameResult& frame) { frames_.push_back(frame); }
  // The notes of all kept frames, "[...]" items at any depth, but for
  // the ones about held segments.
  std::vector<std::string> Notes() const {
    std::vector<std::string> found;
    for (const FrameResult& frame : frames_) {
      for (const std::string& label : frame.labels) {
        std::string text = label.substr(label.find_first_not_of(' '));
        // The gap notes: not the list of a reassembled PDU's segments.
        if (text[0] == '[' && text != "[Out-of-order segment: held]" &&
            text.find(" Reassembled TCP Segments (") == std::string::npos) {
          found.push_back(text);
        }
      }
    }
    return found;
  }
  void ExpectPdus(const std::vector<Bytes>& expected) {
    ASSERT_EQ(pdus().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(pdus()[i].bytes, expected[i]) << "PDU " << i;
    }
  }

  TcpConversation conversation_{kClient, kServer};
  std::vector<FrameResult> frames_;
};

// A connection's PDUs, each split into segments of its own, and which
// of those segments the capture lost.
struct GapCase {
  const char* name;
  std::vector<std::pair<size_t, size_t>> pdus;  // message size, segments
  std::vector<size_t> lost;                     // segment indices
  bool handshake;  // false: the capture joins after the lost segments
  // Later segments of a PDU begin with what reads as a PDU that ends
  // with them; otherwise as one that ends inside them, before bytes that
  // are no length.
  bool decoy;
  std::vector<size_t> shown;  // the PDUs dissected
  std::vector<std::string> notes;
};

std::ostream& operator<<(std::ostream& os, const GapCase& c) {
  return os << c.name;
}

// The ten PDUs of the lost-segment fixtures: each begins a segment, and
// PDU 5 (index 4) spans two.
std::vector<std::pair<size_t, size_t>> TenPdus() {
  std::vector<std::pair<size_t, size_t>> pdus;
  for (size_t i = 0; i < 10; ++i) {
    pdus.push_back({i == 4 ? 40 : 6 + i, i == 4 ? 2 : 1});
  }
  return pdus;
}

std::vector<size_t> AllBut(size_t n, std::vector<size_t> missing) {
  std::vector<size_t> all;
  for (size_t i = 0; i < n; ++i) {
    if (std::find(missing.begin(), missing.end(), i) == missing.end())
      all.push_back(i);
  }
  return all;
}

std::string Missing(size_t n) {
  return "[Previous segment not captured: " + std::to_string(n) +
         " bytes missing]";
}
std::string Skipped(size_t n) {
  return "[" + std::to_string(n) + " bytes skipped: no PDU start]";
}

const GapCase kGapCases[] = {
    // PDU 5 is 44 bytes: 22 in each segment.
    {"FirstSegmentOfPdu5", TenPdus(), {4}, true, false, AllBut(10, {4}),
     {Missing(22), Skipped(22)}},
    {"SecondSegmentOfPdu5", TenPdus(), {5}, true, false, AllBut(10, {4}),
     {Missing(22)}},
    // 34 bytes in segments of 11, 11 and 12: the last is passed over, by
    // the length read before the gap, even where it looks like a PDU.
    {"MiddleOfAPduInThreeSegments", {{30, 3}, {5, 1}}, {1}, true, false, {1},
     {Missing(11), Skipped(12)}},
    {"MiddleOfAPduWhoseEndLooksLikeAPdu", {{30, 3}, {5, 1}}, {1}, true, true,
     {1}, {Missing(11), Skipped(12)}},
    {"EndOfOnePduAndStartOfTheNext", {{30, 2}, {20, 2}, {3, 1}}, {1, 2}, true,
     false, {2}, {Missing(17 + 12), Skipped(12)}},
    {"PduOfItsOwnAfterAGapAtAPduStart", {{5, 1}, {6, 1}, {7, 1}}, {1}, true,
     false, {0, 2}, {Missing(10)}},
    {"JoinInTheMiddleOfAPdu", {{30, 3}, {5, 1}, {9, 2}, {1, 1}}, {0}, false,
     false, {1, 2, 3}, {Skipped(11), Skipped(12)}},
    {"JoinAtAPduStart", {{30, 3}, {5, 1}}, {}, false, false, {0, 1}, {}},
};

class TcpGapResyncTest
    : public TcpResyncTest,
      public ::testing::WithParamInterface<std::tuple<GapCase, bool>> {};

// With ack_first, the server's ACK that proves the loss comes right after
// it, and each later segment is framed as it comes; otherwise the later
// segments are held, and framed as one stretch when the ACK comes.
TEST_P(TcpGapResyncTest, OnlyThePduOfTheLostBytesIsLost) {
  const GapCase& c = std::get<0>(GetParam());
  bool ack_first = std::get<1>(GetParam());
  std::vector<Bytes> pdus;
  std::vector<Bytes> segments;
  for (size_t i = 0; i < c.pdus.size(); ++i) {
    Bytes message = Message(c.pdus[i].first, static_cast<uint8_t>(0x40 + i));
    pdus.push_back(LengthPrefixed(message));
    size_t pieces = c.pdus[i].second;
    size_t piece = pdus.back().size() / pieces;
    for (size_t k = 0; k < pieces; ++k) {
      size_t from = k * piece;
      size_t to = k + 1 == pieces ? pdus.back().size() : from + piece;
      Bytes bytes(pdus.back().begin() + from, pdus.back().begin() + to);
      if (k > 0) {
        Bytes fake = Prefix(c.decoy ? static_cast<uint32_t>(bytes.size() - 4)
                                    : 2);
        std::copy(fake.begin(), fake.end(), bytes.begin());
      }
      segments.push_back(bytes);
    }
    if (pieces > 1) {
      // Keep the PDU as sent.
      Bytes whole;
      for (size_t k = segments.size() - pieces; k < segments.size(); ++k)
        whole = Concat({whole, segments[k]});
      pdus.back() = whole;
    }
  }
  if (c.handshake) Handshake();
  bool captured_one = false;
  for (size_t s = 0; s < segments.size(); ++s) {
    bool lost = std::find(c.lost.begin(), c.lost.end(), s) != c.lost.end();
    if (lost) {
      Lose(segments[s]);
      continue;
    }
    bool after_gap = s > 0 && std::find(c.lost.begin(), c.lost.end(), s - 1) !=
                                  c.lost.end();
    if (ack_first && after_gap && captured_one) Keep(ServerAcks());
    Keep(Send(segments[s]));
    captured_one = true;
  }
  if (!ack_first) Keep(ServerAcks());

  std::vector<Bytes> shown;
  for (size_t i : c.shown) shown.push_back(pdus[i]);
  ExpectPdus(shown);
  EXPECT_EQ(Notes(), c.notes);
  for (const FrameResult& frame : frames_) {
    EXPECT_FALSE(frame.HasPrefix("[Malformed")) << frame.Dump();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Gaps, TcpGapResyncTest,
    ::testing::Combine(::testing::ValuesIn(kGapCases), ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<GapCase, bool>>& param) {
      return std::string(std::get<0>(param.param).name) +
             (std::get<1>(param.param) ? "AckedAtOnce" : "AckedAfterwards");
    });

// A capture of the client's direction alone holds no ACK that could prove
// a gap lost: the wait for the lost bytes ends after a reordering window,
// and the PDUs held after them are shown.
TEST_F(TcpResyncTest, OneWayCaptureEndsTheWaitForLostBytes) {
  std::vector<Bytes> sent;
  for (size_t i = 0; i < 80; ++i) {
    sent.push_back(Pdu(996, static_cast<uint8_t>(i)));
    if (i == 3) {
      Lose(sent.back());
    } else {
      Keep(Send(sent.back()));
    }
  }
  sent.erase(sent.begin() + 3);
  ExpectPdus(sent);
  EXPECT_EQ(Notes(), std::vector<std::string>{Missing(1000)});
  // Frame n carries segment n - 1 up to the lost one, segment n after it.
  // 64 KiB are exceeded with the 66th segment held, in frame 69; the
  // ones after it go on in order as they come.
  EXPECT_EQ(pdus()[2].frame, 3u);
  EXPECT_EQ(pdus()[3].frame, 69u);
  EXPECT_EQ(pdus()[68].frame, 69u);
  EXPECT_EQ(pdus()[69].frame, 70u);
}

}  // namespace
}  // namespace dissector_test
