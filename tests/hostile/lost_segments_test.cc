// Captures that lost TCP segments or joined a connection in the middle,
// through the analyser with the plug-in: only the message the lost bytes
// belong to is missing, and segments of a message say so in the summary.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/hostile/hostile_run.h"
#include "tests/support/packet_builder.h"

namespace hostile {
namespace {

using test_support::Bytes;
using test_support::Endpoint;
using test_support::TcpConversation;
using Lines = std::vector<std::string>;

const Endpoint kClient{"10.0.0.1", 40000};
const Endpoint kServer{"10.0.0.2", 9004};  // binds h.Named both ways
const char kSegmentNote[] = " [TCP segment of a reassembled PDU]";

// h.Named with this name, behind its length.
Bytes NamedPdu(const std::string& name) {
  Bytes message(2 + name.size());
  message[0] = 0x0a;
  message[1] = static_cast<uint8_t>(name.size());
  std::copy(name.begin(), name.end(), message.begin() + 2);
  return test_support::LengthPrefixed(message);
}

// Ten messages "message 1" ... "message 10", each beginning a segment;
// message 5 is longer and spans two: its 41 bytes are cut after 20.
std::vector<Bytes> TenMessageSegments() {
  std::vector<Bytes> segments;
  for (int i = 1; i <= 10; ++i) {
    std::string name = "message " + std::to_string(i);
    if (i == 5) name += ", which needs two segments";
    Bytes pdu = NamedPdu(name);
    if (i == 5) {
      segments.emplace_back(pdu.begin(), pdu.begin() + 20);
      segments.emplace_back(pdu.begin() + 20, pdu.end());
    } else {
      segments.push_back(pdu);
    }
  }
  return segments;
}

// The names the -V output shows, in order.
Lines ShownNames(const std::string& verbose) {
  Lines names;
  for (const std::string& line : SplitLines(verbose)) {
    const std::string field = "    name: ";
    if (line.rfind(field, 0) == 0) names.push_back(line.substr(field.size()));
  }
  return names;
}

Lines Names(std::vector<int> numbers) {
  Lines names;
  for (int i : numbers) names.push_back("message " + std::to_string(i));
  return names;
}

class LostSegmentsTest : public testing::Test {
 protected:
  // The client's segments, those in `lost` left out of the capture, each
  // followed by the server's ACK of everything sent so far, as a
  // receiver sends them. Without a handshake the capture joins the
  // connection at its first captured segment.
  std::string Capture(const std::vector<Bytes>& segments,
                      const std::vector<size_t>& lost, bool handshake) {
    const std::string path = dir_.path() + "/lost.pcap";
    test_support::PcapWriter writer(path);
    TcpConversation tcp(kClient, kServer);
    if (handshake) {
      for (const Bytes& frame : tcp.Handshake()) writer.Write(frame);
    }
    for (size_t i = 0; i < segments.size(); ++i) {
      Bytes frame = tcp.ClientSends(segments[i]);
      bool is_lost = std::find(lost.begin(), lost.end(), i) != lost.end();
      if (is_lost) continue;
      writer.Write(frame);
      writer.Write(test_support::TcpFrame(kServer, kClient, tcp.server_seq(),
                                          tcp.client_seq(), test_support::kAck,
                                          {}));
    }
    return path;
  }

  AnalyserRun Run(const std::string& capture, bool verbose) {
    std::vector<std::string> args{"-r", capture};
    if (verbose) args.push_back("-V");
    AnalyserRun run = RunAnalyser(HostileConfigDir(), args);
    EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
    EXPECT_EQ(run.result.out.find("Malformed"), std::string::npos)
        << run.result.out;
    return run;
  }

  // The summary lines that end in the note of a segment of a message.
  size_t SegmentNotes(const std::string& summary) {
    size_t n = 0;
    for (const std::string& line : SplitLines(summary)) {
      const std::string note = kSegmentNote;
      n += line.size() > note.size() &&
           line.compare(line.size() - note.size(), note.size(), note) == 0;
    }
    return n;
  }

  test_support::TempDir dir_;
};

TEST_F(LostSegmentsTest, LosingTheFirstSegmentOfAMessageLosesOnlyIt) {
  const std::string capture = Capture(TenMessageSegments(), {4}, true);
  AnalyserRun verbose = Run(capture, true);
  EXPECT_EQ(ShownNames(verbose.result.out),
            Names({1, 2, 3, 4, 6, 7, 8, 9, 10}));
  EXPECT_NE(verbose.result.out.find(
                "[Previous segment not captured: 20 bytes missing]"),
            std::string::npos);
  // The second segment of message 5 is held until the server's ACK after
  // it proves the loss; then it is passed over, as it begins no message.
  const int ack = 3 + 2 * 4 + 2;  // the handshake, 4 segments and ACKs
  EXPECT_EQ(PayloadLines(verbose.result.out, ack),
            Lines{"[21 bytes skipped: no PDU start]"});
}

TEST_F(LostSegmentsTest, LosingTheSecondSegmentOfAMessageLosesOnlyIt) {
  const std::string capture = Capture(TenMessageSegments(), {5}, true);
  AnalyserRun verbose = Run(capture, true);
  EXPECT_EQ(ShownNames(verbose.result.out),
            Names({1, 2, 3, 4, 6, 7, 8, 9, 10}));
  EXPECT_EQ(verbose.result.out.find("skipped"), std::string::npos);
  // The first segment of message 5 waited for the rest, and said so.
  AnalyserRun summary = Run(capture, false);
  EXPECT_EQ(SegmentNotes(summary.result.out), 1u) << summary.result.out;
}

TEST_F(LostSegmentsTest, CaptureJoiningInsideAMessageShowsEveryLaterOne) {
  std::vector<Bytes> segments = TenMessageSegments();
  // It begins with the second segment of message 5.
  segments.erase(segments.begin(), segments.begin() + 5);
  AnalyserRun verbose = Run(Capture(segments, {}, false), true);
  EXPECT_EQ(ShownNames(verbose.result.out), Names({6, 7, 8, 9, 10}));
  EXPECT_EQ(PayloadLines(verbose.result.out, 1),
            Lines{"[21 bytes skipped: no PDU start]"});
}

// Of the segments of one message each but the last says so in the
// summary; the last shows the message as a whole, after the list of the
// segments it came in.
TEST_F(LostSegmentsTest, SegmentsOfAMessageSaySoAndTheLastShowsIt) {
  const std::string name(120, 'x');
  Bytes pdu = NamedPdu(name);
  std::vector<Bytes> segments;
  for (size_t at = 0; at < pdu.size(); at += 40) {
    segments.emplace_back(pdu.begin() + at,
                          pdu.begin() + std::min(pdu.size(), at + 40));
  }
  const std::string capture = Capture(segments, {}, true);
  AnalyserRun summary = Run(capture, false);
  EXPECT_EQ(SegmentNotes(summary.result.out), segments.size() - 1)
      << summary.result.out;
  AnalyserRun verbose = Run(capture, true);
  const int last = 3 + 2 * static_cast<int>(segments.size() - 1) + 1;
  EXPECT_EQ(PayloadLines(verbose.result.out, last),
            (Lines{"[4 Reassembled TCP Segments (126 bytes): #4(40), #6(40), "
                   "#8(40), #10(6)]",
                   "    Frame: #4, payload: 0-39 (40 bytes)",
                   "    Frame: #6, payload: 40-79 (40 bytes)",
                   "    Frame: #8, payload: 80-119 (40 bytes)",
                   "    Frame: #10, payload: 120-125 (6 bytes)",
                   "protobuf , Length 122", "Named", "    name: " + name}));
}

}  // namespace
}  // namespace hostile
