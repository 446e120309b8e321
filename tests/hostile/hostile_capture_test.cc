// Captures whose packets lie: impossible lengths, floods of tiny PDUs,
// nesting without end, files and frames cut short. For each, what the
// analyser shows, that it exits normally, and that its memory stays
// bounded.
#include <google/protobuf/io/coded_stream.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "host/lib/settings.h"
#include "tests/hostile/hostile_run.h"
#include "tests/support/json_value.h"
#include "tests/support/packet_builder.h"

namespace hostile {
namespace {

using test_support::Bytes;
using test_support::Endpoint;
using test_support::JsonValue;
using test_support::TcpConversation;
using test_support::Varint;
using Lines = std::vector<std::string>;

const Endpoint kClient{"10.0.0.1", 40000};
// The ports of tests/hostile/config/protobuf/*.conf.
const uint16_t kEmptyPort = 9001;
const uint16_t kChainPort = 9002;
const uint16_t kNumbersPort = 9003;
const uint16_t kNamedPort = 9004;
const uint16_t kFloodPort = 9005;
const uint16_t kUnboundPort = 9999;

// The three handshake frames come first in every TCP capture here.
const int kFirstDataFrame = 4;

Endpoint Server(uint16_t port) { return {"10.0.0.2", port}; }

Bytes BigEndian32(uint32_t value) {
  return {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

// h.Named with name "hello".
Bytes NamedHello() { return {0x0a, 0x05, 'h', 'e', 'l', 'l', 'o'}; }

// h.Chain holding `depth` Chain messages, each in the `next` of the one
// around it. Built back to front, each level's tag and length before
// the bytes it holds, so that deep chains cost no quadratic copying.
Bytes Chain(int depth) {
  Bytes reversed;
  for (int i = 0; i < depth; ++i) {
    const Bytes length = Varint(reversed.size());
    reversed.insert(reversed.end(), length.rbegin(), length.rend());
    reversed.push_back(0x0a);
  }
  return Bytes(reversed.rbegin(), reversed.rend());
}

class HostileCaptureTest : public testing::Test {
 protected:
  std::string Capture(const std::string& name) const {
    return dir_.path() + "/" + name;
  }

  // A capture of the handshake and then one client segment per payload.
  std::string TcpCapture(uint16_t port, const std::vector<Bytes>& segments,
                         int snaplen = 262144) {
    const std::string path = Capture("tcp.pcap");
    test_support::PcapWriter writer(path, 1, snaplen);
    TcpConversation tcp(kClient, Server(port));
    for (const Bytes& frame : tcp.Handshake()) writer.Write(frame);
    for (const Bytes& segment : segments)
      writer.Write(tcp.ClientSends(segment));
    return path;
  }

  std::string UdpCapture(
      const std::vector<std::pair<uint16_t, Bytes>>& datagrams,
      int snaplen = 262144) {
    const std::string path = Capture("udp.pcap");
    test_support::PcapWriter writer(path, 1, snaplen);
    for (const auto& datagram : datagrams) {
      writer.Write(test_support::UdpFrame(kClient, Server(datagram.first),
                                          datagram.second));
    }
    return path;
  }

  AnalyserRun Verbose(const std::string& capture) {
    AnalyserRun run = RunAnalyser(HostileConfigDir(), {"-r", capture, "-V"});
    EXPECT_LT(run.max_rss_kb, kMemoryBoundKb);
    return run;
  }

  test_support::TempDir dir_;
};

struct BadPrefix {
  const char* name;
  uint32_t prefix;
};

void PrintTo(const BadPrefix& bad, std::ostream* out) { *out << bad.prefix; }

class LengthPrefixTest : public HostileCaptureTest,
                         public testing::WithParamInterface<BadPrefix> {};

// No PDU of that length can be held: its segment gets a malformed item,
// with nothing allocated for the PDU. Framing resumes at the next segment
// that begins a PDU; the bytes before it are passed over and counted.
TEST_P(LengthPrefixTest, MalformedItemThenFramingResumes) {
  const Bytes first =
      test_support::Concat({BigEndian32(GetParam().prefix), {1, 2, 3, 4}});
  AnalyserRun run = Verbose(TcpCapture(
      kEmptyPort, {first, {5, 6, 7, 8}, test_support::LengthPrefixed({})}));
  EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
  EXPECT_EQ(PayloadLines(run.result.out, kFirstDataFrame),
            Lines{"[Malformed Packet: protobuf]"});
  EXPECT_EQ(PayloadLines(run.result.out, kFirstDataFrame + 1),
            Lines{"[4 bytes skipped: no PDU start]"});
  EXPECT_EQ(PayloadLines(run.result.out, kFirstDataFrame + 2),
            (Lines{"protobuf , Length 0", "Empty"}));
}

INSTANTIATE_TEST_SUITE_P(
    Prefixes, LengthPrefixTest,
    testing::Values(
        BadPrefix{"AllOnes", 0xFFFFFFFFu},
        // With its 4 prefix bytes the PDU would be exactly 2^32 bytes.
        BadPrefix{"WrapsToZero", 0xFFFFFFFCu},
        BadPrefix{
            "OneAboveTheReassemblyLimit",
            static_cast<uint32_t>(host::Settings().reassembly_limit - 4 + 1)}),
    [](const testing::TestParamInfo<BadPrefix>& param) {
      return param.param.name;
    });

// A million PDUs of length 0 in 4 MB of stream, a few large segments:
// every one is shown, and only one segment's worth is held at a time.
TEST_F(HostileCaptureTest, MillionEmptyPdusAreEachShown) {
  const size_t kPdus = 1000000;
  const size_t kPdusPerSegment = 10000;
  const Bytes segment(4 * kPdusPerSegment, 0);
  std::vector<Bytes> segments(kPdus / kPdusPerSegment, segment);
  AnalyserRun run = Verbose(TcpCapture(kEmptyPort, segments));
  EXPECT_EQ(run.result.exit_code, 0);
  EXPECT_EQ(CountLines(run.result.out, "protobuf , Length 0"), kPdus);
  EXPECT_EQ(CountLines(run.result.out, "Empty"), kPdus);
  EXPECT_EQ(run.result.err.find("Failed"), std::string::npos);
}

// One PDU whose values would make far more items than a tree may hold:
// the items stop at the host's limit, a note says so, memory stays
// bounded and the program goes on.
TEST_F(HostileCaptureTest, PduOfMoreValuesThanATreeHolds) {
  const size_t kValues = 1500000;
  Bytes message;
  message.reserve(2 * kValues);
  for (size_t i = 0; i < kValues; ++i) message.insert(message.end(), {0x08, 1});
  const Bytes stream = test_support::LengthPrefixed(message);
  std::vector<Bytes> segments;
  for (size_t at = 0; at < stream.size(); at += 60000) {
    segments.emplace_back(stream.begin() + at,
                          stream.begin() + std::min(stream.size(), at + 60000));
  }
  AnalyserRun run = Verbose(TcpCapture(kNumbersPort, segments));
  EXPECT_EQ(run.result.exit_code, 0);
  EXPECT_EQ(CountLines(run.result.out,
                       "[Too many items: the tree of this packet stops at " +
                           std::to_string(host::Settings().max_tree_items) +
                           " items]"),
            1u);
  const size_t shown = CountLines(run.result.out, "    values: 1");
  EXPECT_GT(shown, host::Settings().max_tree_items - 100);
  EXPECT_LT(shown, host::Settings().max_tree_items);
}

// One 16 MiB PDU of empty elements of a repeated message with many
// fields would take gigabytes once decoded. It is shown as not decoded,
// the analyser's memory stays low, and the PDU after it decodes.
TEST_F(HostileCaptureTest, PduOverTheDecodeBoundIsNotDecoded) {
  std::string capture;
  {
    Bytes flood;
    flood.reserve(16u << 20);
    while (flood.size() < (16u << 20)) flood.insert(flood.end(), {0x0a, 0x00});
    const Bytes stream = test_support::LengthPrefixed(flood);
    std::vector<Bytes> segments;
    for (size_t at = 0; at < stream.size(); at += 60000) {
      segments.emplace_back(
          stream.begin() + at,
          stream.begin() + std::min(stream.size(), at + 60000));
    }
    // Flood with one element whose f1 is 7.
    segments.push_back(test_support::LengthPrefixed({0x0a, 0x02, 0x08, 0x07}));
    capture = TcpCapture(kFloodPort, segments);
  }
  AnalyserRun run = RunAnalyser(HostileConfigDir(), {"-r", capture, "-V"});
  EXPECT_EQ(run.result.exit_code, 0);
  const Lines lines = SplitLines(run.result.out);
  const auto shown = std::find(lines.begin(), lines.end(),
                               "protobuf , Length " + std::to_string(16u << 20));
  ASSERT_NE(shown, lines.end());
  ASSERT_LT(shown + 1, lines.end());
  const std::string item = *(shown + 1);
  const std::string head = "[Message not decoded: about ";
  const std::string tail = " MiB needed, limit 256 MiB]";
  ASSERT_EQ(item.rfind(head, 0), 0u) << item;
  ASSERT_GT(item.size(), head.size() + tail.size());
  ASSERT_EQ(item.substr(item.size() - tail.size()), tail) << item;
  // Eight million instances of a message of 48 fields.
  const std::string needed =
      item.substr(head.size(), item.size() - head.size() - tail.size());
  EXPECT_GT(std::stoul(needed), 1024u) << item;
  EXPECT_EQ(WithoutProgressLines(run.result.err),
            item.substr(1, item.size() - 2) + "\n");
  const Lines last = PayloadLines(run.result.out,
                                  kFirstDataFrame + static_cast<int>((
                                      (16u << 20) + 4 + 59999) / 60000));
  EXPECT_EQ(last, (Lines{"protobuf , Length 4", "Flood", "    items[0]",
                         "        f1: 7"}));
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "peak memory is not checked under the sanitizers, whose "
                  "own bookkeeping takes hundreds of MB";
#endif
  EXPECT_LT(run.max_rss_kb, 512 * 1024);
}

// The library refuses messages nested deeper than its recursion limit;
// up to the limit every level gets its item.
TEST_F(HostileCaptureTest, NestingBeyondTheRecursionLimitFailsToParse) {
  const int limit =
      google::protobuf::io::CodedInputStream::GetDefaultRecursionLimit();
  AnalyserRun run = Verbose(UdpCapture({{kChainPort, Chain(limit)},
                                        {kChainPort, Chain(limit + 1)},
                                        {kChainPort, Chain(10000)}}));
  EXPECT_EQ(run.result.exit_code, 0);
  const Lines at_limit = PayloadLines(run.result.out, 1);
  ASSERT_EQ(at_limit.size(), static_cast<size_t>(limit) + 1);
  EXPECT_EQ(at_limit.front(), "Chain");
  EXPECT_EQ(at_limit.back(), std::string(4 * limit, ' ') + "next");
  // The level one too deep comes after 100 tags and 100 length prefixes,
  // the 37 outermost prefixes 2 bytes long (their bodies hold 128 bytes
  // or more).
  // The raw decode of the bytes before it follows, a level per message
  // down to its own nesting limit.
  const Lines too_deep = PayloadLines(run.result.out, 2);
  ASSERT_GE(too_deep.size(), 4u);
  EXPECT_EQ(Lines(too_deep.begin(), too_deep.begin() + 4),
            (Lines{"Failed parse message",
                   "    Nesting deeper than 100 at offset 237",
                   "    [Raw decode up to offset 237]",
                   "        Field 1 (length-delimited): 236 bytes"}));
  EXPECT_EQ(PayloadLines(run.result.out, 3).at(1).rfind(
                "    Nesting deeper than 100 at offset ", 0),
            0u);
  EXPECT_EQ(WithoutProgressLines(run.result.err),
            "Failed to parse message.\nFailed to parse message.\n");
}

// What a file cut inside its last record shows: every record before it,
// in a complete document, and the cut on standard error with status 1.
TEST_F(HostileCaptureTest, CaptureCutInsideARecord) {
  const std::string whole =
      UdpCapture({{kNamedPort, NamedHello()}, {kNamedPort, NamedHello()}});
  const std::string bytes = ReadFile(whole);
  // The file header, then the first record: its header and its frame.
  const size_t second_record = 24 + 16 + 14 + 20 + 8 + NamedHello().size();
  struct Cut {
    const char* where;
    size_t keep;
  } cuts[] = {
      {"in the data", bytes.size() - 3},
      {"in the header", second_record + 5},
  };
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.where);
    const std::string path = Capture("cut.pcap");
    WriteFile(path, bytes.substr(0, cut.keep));
    AnalyserRun text = Verbose(path);
    EXPECT_EQ(text.result.exit_code, 1);
    EXPECT_EQ(PayloadLines(text.result.out, 1),
              (Lines{"Named", "    name: hello"}));
    EXPECT_EQ(PayloadLines(text.result.out, 2), Lines{});
    EXPECT_EQ(
        WithoutProgressLines(text.result.err)
            .rfind("analyser: " + path + ": capture cut short after packet 1: ",
                   0),
        0u)
        << text.result.err;

    AnalyserRun json =
        RunAnalyser(HostileConfigDir(), {"-r", path, "-T", "json"});
    EXPECT_EQ(json.result.exit_code, 1);
    JsonValue document;
    std::string error;
    ASSERT_TRUE(test_support::ParseJson(json.result.out, &document, &error))
        << error;
    EXPECT_EQ(document.items.size(), 1u);
  }
}

// A PDU cut by the snapshot length is shown up to the cut and marked a
// short frame; the stream goes on with the next segment.
TEST_F(HostileCaptureTest, TcpPduCutBySnapshotLength) {
  const Bytes pdu = test_support::LengthPrefixed(NamedHello());
  const int headers = 14 + 20 + 20;
  AnalyserRun run =
      Verbose(TcpCapture(kNamedPort, {test_support::Concat({pdu, pdu}), pdu},
                         headers + static_cast<int>(pdu.size()) + 6));
  EXPECT_EQ(run.result.exit_code, 0);
  EXPECT_EQ(PayloadLines(run.result.out, kFirstDataFrame),
            (Lines{"protobuf , Length 7", "Named", "    name: hello",
                   "protobuf , Length 7", "[Short Frame]"}));
  EXPECT_EQ(PayloadLines(run.result.out, kFirstDataFrame + 1),
            (Lines{"protobuf , Length 7", "Named", "    name: hello"}));
}

// A datagram is decoded from the bytes captured: cut short, it fails to
// parse, and the host marks the cut after it; a frame cut inside the TCP
// header never reaches the plug-in.
TEST_F(HostileCaptureTest, UdpAndTcpHeadersCutBySnapshotLength) {
  const std::string path = Capture("snap.pcap");
  {
    test_support::PcapWriter writer(path, 1, 14 + 20 + 8 + 3);
    writer.Write(
        test_support::UdpFrame(kClient, Server(kNamedPort), NamedHello()));
    TcpConversation tcp(kClient, Server(kNamedPort));
    writer.Write(tcp.ClientSends(test_support::LengthPrefixed(NamedHello())));
  }
  AnalyserRun run = Verbose(path);
  EXPECT_EQ(run.result.exit_code, 0);
  // The 3 bytes captured of "name": its tag and the length 5.
  EXPECT_EQ(PayloadLines(run.result.out, 1),
            (Lines{"Failed parse message",
                   "    Length 5 at offset 0 runs past the end",
                   "    [Raw decode up to offset 0]", "[Short Frame]"}));
  EXPECT_EQ(PayloadLines(run.result.out, 2), Lines{"[Short Frame]"});
  EXPECT_EQ(WithoutProgressLines(run.result.err), "Failed to parse message.\n");
}

// An empty datagram is the encoding of a message whose fields all hold
// their defaults: on a bound port it shows as the bound type's item with
// nothing below it, or fails to parse as a type with a required field
// does; on an unbound port the packet stays a UDP packet.
TEST_F(HostileCaptureTest, ZeroLengthUdpPayloadsAreEmptyMessages) {
  const std::string path =
      UdpCapture({{kEmptyPort, {}}, {kNamedPort, {}}, {kUnboundPort, {}}});
  AnalyserRun verbose = Verbose(path);
  EXPECT_EQ(verbose.result.exit_code, 0);
  EXPECT_EQ(PayloadLines(verbose.result.out, 1), Lines{"Empty"});
  EXPECT_EQ(PayloadLines(verbose.result.out, 2),
            (Lines{"Failed parse message",
                   "    Missing required fields: name",
                   "    [Raw decode up to offset 0]"}));
  EXPECT_EQ(PayloadLines(verbose.result.out, 3), Lines{});
  AnalyserRun summary = RunAnalyser(HostileConfigDir(), {"-r", path});
  std::vector<std::string> protocols;
  for (const std::string& line : SplitLines(summary.result.out)) {
    protocols.push_back(line.find(" protobuf-udp ") != std::string::npos
                            ? "protobuf-udp"
                        : line.find(" UDP ") != std::string::npos ? "UDP"
                                                                  : line);
  }
  EXPECT_EQ(protocols, (Lines{"protobuf-udp", "protobuf-udp", "UDP"}));
  EXPECT_EQ(WithoutProgressLines(verbose.result.err),
            "Failed to parse message.\n");
}

// A damaged record header can give a fraction of a second or more; the
// whole seconds in it count, as a reader of the file would take them.
TEST_F(HostileCaptureTest, TimestampFractionOfMoreThanASecond) {
  const std::string path = Capture("time.pcap");
  {
    test_support::PcapWriter writer(path);
    const Bytes frame =
        test_support::UdpFrame(kClient, Server(kNamedPort), NamedHello());
    writer.Write(frame, 1700000000, 0);
    writer.Write(frame, 1700000000, 2000000000);  // 2000 s in microseconds
  }
  AnalyserRun run = RunAnalyser(HostileConfigDir(), {"-r", path});
  EXPECT_EQ(run.result.exit_code, 0);
  EXPECT_NE(run.result.out.find(
                "    2 2000.000000 10.0.0.1 -> 10.0.0.2 protobuf-udp"),
            std::string::npos)
      << run.result.out;
}

// values is declared unpacked; sent packed it decodes all the same, and
// each element's item covers its varint in the run, the run's tag and
// length none: nothing reaches past the 9-byte message.
TEST_F(HostileCaptureTest, UnpackedFieldArrivingPackedLiesOnItsBytes) {
  const Bytes packed_values = {1, 2, 0xac, 0x02, 5};  // 1, 2, 300, 5
  const Bytes message =
      test_support::Concat({{0x0a, static_cast<uint8_t>(packed_values.size())},
                            packed_values,
                            {0x10, 7}});
  AnalyserRun run =
      RunAnalyser(HostileConfigDir(),
                  {"-r", UdpCapture({{kNumbersPort, message}}), "-T", "json"});
  EXPECT_EQ(run.result.exit_code, 0);
  JsonValue document;
  std::string error;
  ASSERT_TRUE(test_support::ParseJson(run.result.out, &document, &error))
      << error;
  const JsonValue& packet = document[0];
  const int frame_length = 14 + 20 + 8 + static_cast<int>(message.size());
  EXPECT_EQ(packet["sources"][0]["length"].number(), frame_length);
  const JsonValue& root = packet["tree"][packet["tree"].items.size() - 1];
  EXPECT_EQ(root["text"].text, "Numbers");
  EXPECT_EQ(root["pos"].number(), 42);
  EXPECT_EQ(root["size"].number(), static_cast<double>(message.size()));
  struct Expected {
    const char* text;
    int pos;
    int size;
  } expected[] = {{"values: 1", 44, 1},
                  {"values: 2", 45, 1},
                  {"values: 300", 46, 2},
                  {"values: 5", 48, 1},
                  {"after: 7", 49, 2}};
  const JsonValue& children = root["children"];
  ASSERT_EQ(children.items.size(), 5u);
  for (size_t i = 0; i < children.items.size(); ++i) {
    SCOPED_TRACE(expected[i].text);
    EXPECT_EQ(children[i]["text"].text, expected[i].text);
    EXPECT_EQ(children[i]["pos"].number(), expected[i].pos);
    EXPECT_EQ(children[i]["size"].number(), expected[i].size);
  }
  EXPECT_EQ(children[4]["pos"].number() + children[4]["size"].number(),
            frame_length);
}

}  // namespace
}  // namespace hostile
