// IP fragments reassembled whatever their order, IPv6 extension headers,
// and UDP's hand-off of one datagram at a time.
#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/host_dissectors/dissector_fixture.h"

namespace dissector_test {
namespace {

using test_support::Concat;
using test_support::LengthPrefixed;
using test_support::UdpFrame;

// A UDP datagram of 72 bytes (8 header, 64 payload) cut into pieces.
const Bytes kDatagramPdu = LengthPrefixed(Message(60));
const Bytes kDatagram = UdpSegment(40000, kTestPort, kDatagramPdu);

Bytes Piece(size_t offset, size_t length) {
  return Bytes(kDatagram.begin() + offset, kDatagram.begin() + offset + length);
}

Bytes Fragment(uint16_t id, size_t offset, size_t length) {
  return Ipv4Fragment(
      "10.0.0.1", "10.0.0.2", 17, id, static_cast<uint16_t>(offset),
      offset + length < kDatagram.size(), Piece(offset, length));
}

struct FragmentCase {
  const char* name;
  std::vector<std::pair<size_t, size_t>> pieces;  // (offset, length), as sent
  size_t completing;  // index of the piece that makes it whole
};

// Failure messages name the case.
std::ostream& operator<<(std::ostream& os, const FragmentCase& c) {
  return os << c.name;
}

const FragmentCase kFragmentCases[] = {
    {"InOrder", {{0, 24}, {24, 24}, {48, 24}}, 2},
    {"Reversed", {{48, 24}, {24, 24}, {0, 24}}, 2},
    {"FirstPieceLast", {{24, 24}, {48, 24}, {0, 24}}, 2},
    {"LastPieceFirst", {{48, 24}, {0, 24}, {24, 24}}, 2},
    {"Overlapping", {{0, 32}, {24, 32}, {48, 24}}, 2},
    {"Duplicated", {{0, 24}, {0, 24}, {48, 24}, {24, 24}}, 3},
    {"ContainedPiece", {{0, 48}, {8, 16}, {48, 24}}, 2},
    {"ShorterRepeatAtSameOffset", {{0, 48}, {0, 16}, {48, 24}}, 2},
    {"PiecesAfterTheWholeAreNew", {{0, 40}, {40, 32}, {0, 40}}, 1},
};

class FragmentTest : public DissectorTest,
                     public ::testing::WithParamInterface<FragmentCase> {};

TEST_P(FragmentTest, DatagramDissectedOnceWhereItCompletes) {
  const FragmentCase& c = GetParam();
  std::vector<FrameResult> frames;
  for (const auto& [offset, length] : c.pieces) {
    frames.push_back(Dissect(Fragment(7, offset, length)));
  }
  ASSERT_EQ(pdus().size(), 1u);
  EXPECT_EQ(pdus()[0].bytes, kDatagramPdu);
  EXPECT_EQ(pdus()[0].frame, c.completing + 1);
  EXPECT_EQ(pdus()[0].source, "Reassembled IPv4");
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i + 1));
    const FrameResult& frame = frames[i];
    std::string fragment = "Fragment (offset " +
                           std::to_string(c.pieces[i].first) + ", " +
                           std::to_string(c.pieces[i].second) + " bytes)";
    EXPECT_EQ(frame.Has(fragment), i != c.completing) << frame.Dump();
    EXPECT_EQ(frame.HasPrefix("User Datagram Protocol"), i == c.completing);
  }
  EXPECT_EQ(frames[c.completing].sources,
            (std::vector<std::string>{"Frame", "Reassembled IPv4"}));
  EXPECT_EQ(frames[0].info, "Fragmented IP protocol (proto=17, off=" +
                                std::to_string(c.pieces[0].first) +
                                ", ID=0007)");
}

INSTANTIATE_TEST_SUITE_P(
    Orders, FragmentTest, ::testing::ValuesIn(kFragmentCases),
    [](const ::testing::TestParamInfo<FragmentCase>& param) {
      return std::string(param.param.name);
    });

// The frame that completes a datagram lists its fragments by offset, each
// that gave bytes once, first on the reassembled data.
TEST_F(DissectorTest, CompletedDatagramNamesItsFragments) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, uint32_t>> pieces;
    std::vector<size_t> listed;  // the pieces named, by their index
  } kCases[] = {
      {"InOrder", {{0, 24}, {24, 24}, {48, 24}}, {0, 1, 2}},
      {"Reversed", {{48, 24}, {24, 24}, {0, 24}}, {2, 1, 0}},
      {"Duplicated", {{0, 24}, {0, 24}, {48, 24}, {24, 24}}, {0, 3, 2}},
      {"Overlapping", {{0, 32}, {24, 32}, {48, 24}}, {0, 1, 2}},
  };
  uint16_t id = 20;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const uint32_t first = next_frame();
    FrameResult last;
    for (const auto& [offset, length] : c.pieces) {
      last = Dissect(Fragment(id, offset, length));
    }
    ++id;
    std::string list = "[" + std::to_string(c.listed.size()) +
                       " IPv4 Fragments (72 bytes): ";
    std::vector<std::string> children;
    for (size_t i : c.listed) {
      const std::string frame = std::to_string(first + i);
      const auto& [offset, length] = c.pieces[i];
      if (i != c.listed.front()) list += ", ";
      list += "#" + frame + "(" + std::to_string(length) + ")";
      children.push_back("Frame: #" + frame + ", payload: " +
                         std::to_string(offset) + "-" +
                         std::to_string(offset + length - 1) + " (" +
                         std::to_string(length) + " bytes)");
    }
    list += "]";
    EXPECT_TRUE(last.Has(list)) << list << "\n" << last.Dump();
    for (const std::string& child : children) {
      EXPECT_TRUE(last.Has(child)) << child << "\n" << last.Dump();
    }
    // It comes first among the items on the reassembled data.
    const std::vector<std::string> top = last.TopLevel();
    const auto at = std::find(top.begin(), top.end(), list);
    ASSERT_NE(at, top.end());
    EXPECT_EQ((at + 1)->rfind("User Datagram Protocol", 0), 0u) << *(at + 1);
  }
}

TEST_F(DissectorTest, InterleavedDatagramsAreKeptApart) {
  Dissect(Fragment(1, 0, 40));
  Dissect(Fragment(2, 0, 40));
  Dissect(Fragment(2, 40, 32));
  Dissect(Fragment(1, 40, 32));
  ASSERT_EQ(pdus().size(), 2u);
  EXPECT_EQ(pdus()[0].frame, 3u);
  EXPECT_EQ(pdus()[1].frame, 4u);
}

TEST_F(DissectorTest, OldestIncompleteDatagramIsDroppedWhenTooManyWait) {
  Dissect(Fragment(1, 0, 40));
  for (uint32_t id = 2; id < 2 + 5000; ++id) {
    Dissect(Fragment(static_cast<uint16_t>(id), 0, 40), 1, 0, false);
  }
  Dissect(Fragment(1, 40, 32));
  EXPECT_TRUE(pdus().empty());
  // A datagram that started recently is still there.
  Dissect(Fragment(5001, 40, 32));
  EXPECT_EQ(pdus().size(), 1u);
}

TEST_F(DissectorTest, PieceBeyondTheLargestDatagramIsOnlyShown) {
  FrameResult frame = Dissect(
      Ipv4Fragment("10.0.0.1", "10.0.0.2", 17, 9, 65528, false, Message(16)));
  EXPECT_TRUE(frame.Has("Fragment (offset 65528, 16 bytes)")) << frame.Dump();
  Dissect(Ipv4Fragment("10.0.0.1", "10.0.0.2", 17, 9, 0, true, Piece(0, 64)));
  EXPECT_TRUE(pdus().empty());
}

TEST_F(DissectorTest, Ipv6ExtensionHeadersAreSkipped) {
  Bytes udp = UdpSegment(40000, kTestPort, kDatagramPdu);
  Bytes hop_by_hop = {60, 0, 1, 4, 0, 0, 0, 0};  // next: destination options
  Bytes destination = {51, 1, 1, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Bytes authentication = {17, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2};  // 12 bytes
  FrameResult frame = Dissect(
      Ipv6Packet(0, Concat({hop_by_hop, destination, authentication, udp})),
      229);
  EXPECT_TRUE(frame.HasPrefix("User Datagram Protocol")) << frame.Dump();
  ASSERT_EQ(pdus().size(), 1u);
  EXPECT_EQ(pdus()[0].bytes, kDatagramPdu);
}

TEST_F(DissectorTest, Ipv6FragmentsAreReassembled) {
  Bytes udp = UdpSegment(40000, kTestPort, kDatagramPdu);
  auto fragment = [&](uint16_t offset, bool more, size_t length) {
    Bytes header = {17,
                    0,
                    static_cast<uint8_t>(offset >> 8),
                    static_cast<uint8_t>((offset & 0xf8) | (more ? 1 : 0)),
                    0,
                    0,
                    0x12,
                    0x34};
    return Ipv6Packet(44,
                      Concat({header, Bytes(udp.begin() + offset,
                                            udp.begin() + offset + length)}));
  };
  FrameResult first = Dissect(fragment(32, false, udp.size() - 32), 229);
  EXPECT_TRUE(first.Has("Fragment (offset 32, 40 bytes)")) << first.Dump();
  FrameResult second = Dissect(fragment(0, true, 32), 229);
  ASSERT_EQ(pdus().size(), 1u);
  EXPECT_EQ(pdus()[0].source, "Reassembled IPv6");
  EXPECT_EQ(pdus()[0].bytes, kDatagramPdu);
  EXPECT_TRUE(second.HasPrefix("User Datagram Protocol")) << second.Dump();
  EXPECT_TRUE(second.Has("[2 IPv6 Fragments (72 bytes): #2(32), #1(40)]"))
      << second.Dump();
  EXPECT_TRUE(second.Has("Frame: #1, payload: 32-71 (40 bytes)"))
      << second.Dump();
}

class UdpTest : public DissectorTest {
 protected:
  FrameResult Send(const Bytes& payload) {
    return Dissect(
        UdpFrame({"10.0.0.1", 40000}, {"10.0.0.2", kTestPort}, payload));
  }
};

TEST_F(UdpTest, DatagramGoesToThePortTable) {
  FrameResult frame = Send(LengthPrefixed(Message(5)));
  EXPECT_TRUE(
      frame.Has("User Datagram Protocol, Src Port: 40000, Dst Port: 5000"));
  EXPECT_EQ(frame.protocol, "TESTPDU");
  ASSERT_EQ(pdus().size(), 1u);
  EXPECT_EQ(pdus()[0].source, "Frame");
  EXPECT_EQ(pdus()[0].bytes, LengthPrefixed(Message(5)));
}

// The address columns and the IPv4 label as "%u.%u.%u.%u" writes them:
// one, two and three digits, and the edges between them.
TEST_F(UdpTest, Ipv4AddressesInEveryWidth) {
  const std::pair<const char*, const char*> kAddresses[] = {
      {"0.0.0.0", "255.255.255.255"},
      {"9.10.99.100", "199.200.201.250"},
      {"100.9.0.255", "1.22.109.90"},
  };
  for (const auto& [src, dst] : kAddresses) {
    FrameResult frame =
        Dissect(UdpFrame({src, 40000}, {dst, kTestPort}, Message(1)));
    EXPECT_EQ(frame.source, src);
    EXPECT_EQ(frame.destination, dst);
    EXPECT_TRUE(frame.Has(std::string("Internet Protocol Version 4, Src: ") +
                          src + ", Dst: " + dst))
        << frame.Dump();
    // The summary line is made without a tree.
    FrameResult summary = Dissect(
        UdpFrame({dst, 40001}, {src, kTestPort}, Message(1)), 1, 0, false);
    EXPECT_EQ(summary.source, dst);
    EXPECT_EQ(summary.destination, src);
  }
}

TEST_F(UdpTest, TwoPdusInOneDatagram) {
  Send(Concat({LengthPrefixed(Message(2)), LengthPrefixed(Message(3))}));
  ASSERT_EQ(pdus().size(), 2u);
  EXPECT_EQ(pdus()[1].bytes, LengthPrefixed(Message(3)));
}

// Without a TCP flow there is nothing to carry a PDU into the next
// datagram: each is framed on its own.
TEST_F(UdpTest, PduLongerThanTheDatagramIsNotHeld) {
  Bytes pdu = LengthPrefixed(Message(30));
  FrameResult first = Send(Bytes(pdu.begin(), pdu.begin() + 10));
  EXPECT_TRUE(first.Has("[Malformed Packet: TESTPDU]")) << first.Dump();
  Send(LengthPrefixed(Message(1)));
  ASSERT_EQ(pdus().size(), 2u);
  EXPECT_EQ(pdus()[1].bytes, LengthPrefixed(Message(1)));
}

// An empty datagram reaches the port's dissector like any other; on a
// port without one there is nothing to show beyond the UDP header.
TEST_F(UdpTest, EmptyPayloadGoesToThePortTable) {
  FrameResult bound = Send({});
  EXPECT_EQ(bound.protocol, "TESTPDU");
  EXPECT_TRUE(pdus().empty());  // no PDU in no bytes
  EXPECT_FALSE(bound.HasPrefix("Data")) << bound.Dump();
  EXPECT_FALSE(bound.HasPrefix("[")) << bound.Dump();

  FrameResult unbound =
      Dissect(UdpFrame({"10.0.0.1", 40000}, {"10.0.0.2", 7000}, {}));
  EXPECT_EQ(unbound.protocol, "UDP");
  EXPECT_EQ(unbound.TopLevel().size(), 4u) << unbound.Dump();
  EXPECT_FALSE(unbound.HasPrefix("Data")) << unbound.Dump();
}

// A payload the capture cut short is marked once after its dissector has
// run: by the host when the dissector made do with the captured bytes,
// by the guard when the dissector itself reached for a missing byte.
TEST_F(UdpTest, PayloadCutByTheSnapshotLengthIsMarkedOnce) {
  struct Case {
    const char* name;
    Bytes payload;
    size_t captured;  // bytes of the payload in the capture
    size_t recorded;  // PDUs the test dissector saw
  };
  const Case cases[] = {
      {"cut inside a PDU", LengthPrefixed(Message(20)), 10, 1},
      {"cut after the first of two PDUs",
       Concat({LengthPrefixed(Message(4)), LengthPrefixed(Message(4))}), 8, 1},
      {"nothing captured", LengthPrefixed(Message(4)), 0, 0},
  };
  const size_t headers = 14 + 20 + 8;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    FrameResult frame = DissectTruncated(
        UdpFrame({"10.0.0.1", 40000}, {"10.0.0.2", kTestPort}, c.payload),
        headers + c.captured);
    EXPECT_EQ(frame.Count("[Short Frame]"), 1) << frame.Dump();
    EXPECT_EQ(frame.TopLevel().back(), "[Short Frame]") << frame.Dump();
    EXPECT_EQ(frame.protocol, "TESTPDU");
    EXPECT_EQ(frame.info, "Source port: 40000  Destination port: 5000"
                          " [Short Frame]");
    EXPECT_EQ(pdus().size(), c.recorded);
  }
  // Without a tree, as for a summary line, the Info column says it still.
  const Bytes whole = UdpFrame({"10.0.0.1", 40000}, {"10.0.0.2", kTestPort},
                               LengthPrefixed(Message(20)));
  FrameResult summary =
      Dissect(Bytes(whole.begin(), whole.begin() + headers + 10), 1,
              static_cast<unsigned>(whole.size()), false);
  EXPECT_EQ(summary.info,
            "Source port: 40000  Destination port: 5000 [Short Frame]");
}

TEST_F(UdpTest, UdpLengthEndsThePayload) {
  Bytes frame =
      UdpFrame({"10.0.0.1", 40000}, {"10.0.0.2", kTestPort},
               Concat({LengthPrefixed(Message(3)), {0xff, 0xff, 0xff}}));
  frame[14 + 20 + 5] = 8 + 7;  // the UDP length leaves the last bytes out
  FrameResult result = Dissect(frame);
  ASSERT_EQ(pdus().size(), 1u);
  EXPECT_EQ(pdus()[0].bytes, LengthPrefixed(Message(3)));
  EXPECT_FALSE(result.HasPrefix("[Malformed")) << result.Dump();
}

TEST_F(UdpTest, PortWithoutDissectorShowsData) {
  FrameResult frame =
      Dissect(UdpFrame({"10.0.0.1", 40000}, {"10.0.0.2", 7000}, Message(12)));
  EXPECT_TRUE(frame.Has("Data (12 bytes)")) << frame.Dump();
}

}  // namespace
}  // namespace dissector_test
