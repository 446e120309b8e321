// -j N: the output of every mode, and the per-packet lines on standard
// error, exactly those of -j 1, on every capture of the source tree and
// on one made to spread over workers (many TCP connections, messages
// across segments, IP fragments, undecodable messages); and a worker
// that crashes is reported by frame while the run ends.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/packet_builder.h"

namespace program_test {
namespace {

using test_support::Bytes;
using test_support::Endpoint;
using test_support::ProcessResult;
using test_support::RunProcess;
using test_support::SourceDir;

const std::vector<std::vector<std::string>> kModes = {
    {},
    {"-V"},
    {"-x"},
    {"-V", "-x"},
    {"-T", "json"},
    {"-T", "ndjson"},
    {"-T", "fields", "-e", "frame.number", "-e", "frame.time_relative", "-e",
     "ip.src", "-e", "tcp.srcport", "-e", "udp.dstport", "-e", "col.Info"},
    {"-T", "html"},
    {"-Y", "tcp"},
    {"-V", "-Y", "udp or ip.fragment"},
    {"-c", "7", "-T", "json"},
    {"-T", "messages"},
    {"-T", "fields", "-e", "frame.number", "-e", "tcp.stream"},
};

std::string Describe(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += " " + arg;
  return text;
}

ProcessResult RunWith(const std::string& config, const std::string& capture,
                      const std::vector<std::string>& mode,
                      const std::string& jobs) {
  std::vector<std::string> argv{test_support::AnalyserPath(),
                                "--config-dir",
                                config,
                                "--data-dir",
                                SourceDir() + "/nonexistent",
                                "--plugin-dir",
                                test_support::PluginDir(),
                                "-r",
                                capture,
                                "-j",
                                jobs};
  argv.insert(argv.end(), mode.begin(), mode.end());
  return RunProcess(argv);
}

// Every mode with several workers against -j 1: standard output, standard
// error and exit status alike.
void ExpectSameAsOneWorker(
    const std::string& config, const std::string& capture,
    const std::vector<std::vector<std::string>>& modes = kModes) {
  for (const std::vector<std::string>& mode : modes) {
    const ProcessResult one = RunWith(config, capture, mode, "1");
    for (const char* jobs : {"2", "5"}) {
      const ProcessResult many = RunWith(config, capture, mode, jobs);
      EXPECT_EQ(many.exit_code, one.exit_code)
          << capture << Describe(mode) << " -j " << jobs << "\n"
          << many.err;
      EXPECT_EQ(many.out, one.out) << capture << Describe(mode) << " -j " << jobs;
      EXPECT_EQ(many.err, one.err) << capture << Describe(mode) << " -j " << jobs;
    }
  }
}

struct SuiteCapture {
  const char* capture;  // from the source tree
  const char* config;
};

const SuiteCapture kSuiteCaptures[] = {
    {"tests/plugin_dissect/golden/canonical.pcap", "tests/plugin_dissect/config"},
    {"examples/capture.pcap", "examples/config"},
    {"fuzz/corpus/capture_file/cut_record.pcap", "fuzz/config"},
    {"fuzz/corpus/capture_file/fragments.pcap", "fuzz/config"},
    {"fuzz/corpus/capture_file/snaplen.pcap", "fuzz/config"},
    {"fuzz/corpus/capture_file/tcp.pcap", "fuzz/config"},
    {"fuzz/corpus/capture_file/times.pcapng", "fuzz/config"},
    {"fuzz/corpus/capture_file/udp.pcap", "fuzz/config"},
    {"fuzz/corpus/capture_file/udp.pcapng", "fuzz/config"},
    {"fuzz/regressions/capture_file/fraction_of_a_second_or_more.pcap",
     "fuzz/config"},
};

void PrintTo(const SuiteCapture& c, std::ostream* out) { *out << c.capture; }

class SuiteCaptureTest : public testing::TestWithParam<SuiteCapture> {};

TEST_P(SuiteCaptureTest, EveryModeAsWithOneWorker) {
  ExpectSameAsOneWorker(SourceDir() + "/" + GetParam().config,
                        SourceDir() + "/" + GetParam().capture);
}

INSTANTIATE_TEST_SUITE_P(
    Captures, SuiteCaptureTest, testing::ValuesIn(kSuiteCaptures),
    [](const testing::TestParamInfo<SuiteCapture>& case_info) {
      std::string name = case_info.param.capture;
      for (char& c : name) {
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

// A Scalars message (port 6001 of the test config) with i32 = value.
Bytes Scalars(uint8_t value) { return {0x08, value}; }
// A message the library refuses: a varint cut short.
const Bytes kUndecodable = {0x08, 0x80};

// Splits the TCP segment of frame (Ethernet, IPv4 without options) into
// IPv4 fragments of at most 16 bytes each, in the order given by order.
std::vector<Bytes> Fragments(const Bytes& frame, const std::string& src,
                             const std::string& dst, uint16_t id,
                             const std::vector<size_t>& order) {
  const Bytes segment(frame.begin() + 34, frame.end());
  std::vector<Bytes> pieces;
  for (size_t at = 0; at < segment.size(); at += 16) {
    const size_t end = std::min(segment.size(), at + 16);
    pieces.push_back(test_support::Ipv4Fragment(
        src, dst, 6, id, static_cast<uint16_t>(at), end < segment.size(),
        Bytes(segment.begin() + static_cast<long>(at),
              segment.begin() + static_cast<long>(end))));
  }
  std::vector<Bytes> ordered;
  for (size_t i : order) ordered.push_back(pieces[i % pieces.size()]);
  return ordered;
}

// Writes frames to a capture file, step microseconds apart.
class FrameWriter {
 public:
  FrameWriter(const std::string& path, int64_t step)
      : writer_(path), step_(step) {}
  void operator()(const Bytes& frame) {
    writer_.Write(frame, 1700000000 + usec_ / 1000000,
                  static_cast<int32_t>(usec_ % 1000000));
    usec_ += step_;
  }
  void Close() { writer_.Close(); }

 private:
  test_support::PcapWriter writer_;
  const int64_t step_;
  int64_t usec_ = 0;
};

// Twelve connections whose frames interleave: messages cut across
// segments, a retransmission, undecodable messages (a line on standard
// error each), one connection's segments sent as IP fragments out of
// order, and UDP datagrams between them.
std::string WriteSpreadCapture(const test_support::TempDir& dir) {
  const std::string path = dir.path() + "/spread.pcap";
  FrameWriter write(path, 1250);
  std::vector<test_support::TcpConversation> conversations;
  for (int i = 0; i < 12; ++i) {
    const std::string client = "10.0.0." + std::to_string(1 + i % 3);
    conversations.emplace_back(
        Endpoint{client, static_cast<uint16_t>(40000 + i)},
        Endpoint{"10.0.1.1", 6001}, 1000u * static_cast<uint32_t>(i + 1),
        7000u * static_cast<uint32_t>(i + 1));
  }
  for (auto& c : conversations) {
    for (const Bytes& frame : c.Handshake()) write(frame);
  }
  uint16_t ip_id = 100;
  for (int round = 0; round < 6; ++round) {
    for (size_t i = 0; i < conversations.size(); ++i) {
      test_support::TcpConversation& c = conversations[i];
      const Bytes message = test_support::LengthPrefixed(
          (round + static_cast<int>(i)) % 5 == 0
              ? kUndecodable
              : Scalars(static_cast<uint8_t>(round * 16 + i)));
      if (i == 3) {
        const Bytes whole =
            c.ClientSends(test_support::Concat({message, message}));
        const std::string client = "10.0.0." + std::to_string(1 + i % 3);
        for (const Bytes& f :
             Fragments(whole, client, "10.0.1.1", ip_id++, {1, 0, 2}))
          write(f);
      } else if (i % 2 == 0) {
        // The prefix in one segment, the message in the next.
        const Bytes head(message.begin(), message.begin() + 3);
        const Bytes tail(message.begin() + 3, message.end());
        write(c.ClientSends(head));
        const uint32_t seq = c.client_seq();
        write(c.ClientSends(tail));
        if (round == 2) write(c.ClientSegmentAt(seq, tail));
      } else {
        write(c.ClientSends(message));
      }
      write(c.ServerSends({}));
    }
    write(test_support::UdpFrame({"10.0.2.1", 5000}, {"10.0.1.1", 6001},
                                 round % 2 == 0 ? Scalars(7) : kUndecodable));
  }
  write.Close();
  return path;
}

TEST(ParallelTest, SpreadCaptureEveryModeAsWithOneWorker) {
  test_support::TempDir dir;
  const std::string capture = WriteSpreadCapture(dir);
  const std::string config = SourceDir() + "/tests/plugin_dissect/config";
  // The capture reaches what the comparison is about.
  const ProcessResult one = RunWith(config, capture, {"-V", "-x"}, "1");
  ASSERT_EQ(one.exit_code, 0) << one.err;
  EXPECT_NE(one.err.find("Failed to parse message."), std::string::npos);
  EXPECT_NE(one.out.find("Reassembled IPv4"), std::string::npos);
  EXPECT_NE(one.out.find("Reassembled TCP"), std::string::npos);
  ExpectSameAsOneWorker(config, capture);
}

// A regular expression that the engine gives up on (its backtracking
// limit) on two frames: the reader tells the first and the count as -j 1
// does, whichever worker met them.
TEST(ParallelTest, RegexGivingUpIsToldAsWithOneWorker) {
  test_support::TempDir dir;
  const std::string capture = WriteSpreadCapture(dir);
  const std::string config = SourceDir() + "/tests/plugin_dissect/config";
  const std::vector<std::string> mode = {
      "-T", "fields", "-e", "frame.number", "-Y",
      "(frame.number == 25 or frame.number == 40) and "
      "eth.src matches \"^(?:((.+)+)+x|.*1)\" or frame.number == 26"};
  const ProcessResult one = RunWith(config, capture, mode, "1");
  ASSERT_EQ(one.exit_code, 0) << one.err;
  EXPECT_EQ(one.out, "26\n");
  EXPECT_NE(one.err.find("\nanalyser: -Y: matches gave up on frame 25: backtracking "
                         "limit reached; such packets do not match\n"),
            std::string::npos)
      << one.err;
  const std::string count = "analyser: -Y: matches gave up on 2 packets\n";
  ASSERT_GE(one.err.size(), count.size());
  EXPECT_EQ(one.err.substr(one.err.size() - count.size()), count);
  ExpectSameAsOneWorker(config, capture, {mode});
}

// A Scalars message whose blob has size bytes.
Bytes BlobMessage(size_t size) {
  Bytes message{0x8a, 0x01};  // field 17, length-delimited
  for (size_t rest = size; ; rest >>= 7) {
    message.push_back(static_cast<uint8_t>(rest < 0x80 ? rest : (rest & 0x7f) | 0x80));
    if (rest < 0x80) break;
  }
  for (size_t i = 0; i < size; ++i) message.push_back(static_cast<uint8_t>(i * 13));
  return message;
}

// Results larger than a worker's share of the reader's memory: one
// connection's message of 1 MiB, whose hex dump alone is larger than the
// ring a worker writes its results to, cut at the MSS; its segments
// interleave with full segments of another connection, whose texts
// pile up in the other worker while the reader waits for the large one.
std::string WriteBulkyCapture(const test_support::TempDir& dir) {
  const std::string path = dir.path() + "/bulky.pcap";
  FrameWriter write(path, 100);
  test_support::TcpConversation large({"10.0.0.1", 40000},
                                      {"10.0.1.1", 6001}, 1000, 7000);
  test_support::TcpConversation many({"10.0.0.2", 40001},
                                     {"10.0.1.1", 6001}, 5000, 9000);
  for (auto* c : {&large, &many}) {
    for (const Bytes& frame : c->Handshake()) write(frame);
  }
  const Bytes whole = test_support::LengthPrefixed(BlobMessage(1 << 20));
  const Bytes segment_message = test_support::LengthPrefixed(BlobMessage(1400));
  constexpr size_t kMss = 1448;
  for (size_t at = 0; at < whole.size(); at += kMss) {
    const size_t end = std::min(whole.size(), at + kMss);
    write(large.ClientSends(Bytes(whole.begin() + static_cast<long>(at),
                                  whole.begin() + static_cast<long>(end))));
    write(many.ClientSends(segment_message));
  }
  for (int i = 0; i < 3000; ++i) write(many.ClientSends(segment_message));
  write.Close();
  return path;
}

TEST(ParallelTest, ResultsLargerThanAWorkersRingAsWithOneWorker) {
  test_support::TempDir dir;
  const std::string capture = WriteBulkyCapture(dir);
  const std::string config = SourceDir() + "/tests/plugin_dissect/config";
  const ProcessResult one = RunWith(config, capture, {"-x"}, "1");
  ASSERT_EQ(one.exit_code, 0) << one.err;
  // The large frame's text (up to the blank line that ends it) is larger
  // than a worker's ring of 4 MiB.
  const size_t large = one.out.find("Reassembled TCP (1048");
  ASSERT_NE(large, std::string::npos);
  const size_t begin = one.out.rfind("\n\n", large);
  const size_t end = one.out.find("\n\n", large);
  ASSERT_NE(begin, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  EXPECT_GT(end - begin, 4u << 20);
  ExpectSameAsOneWorker(config, capture,
                        {{"-x"}, {"-V", "-x"}, {"-T", "json"}});
}

// The workers start only once frames of other flows come; they go on
// with what the reading process dissected until then: here a PDU whose
// first segment, and a datagram whose first fragment, came before.
std::string WriteLateStartCapture(const test_support::TempDir& dir) {
  const std::string path = dir.path() + "/late.pcap";
  FrameWriter write(path, 1000);
  test_support::TcpConversation first({"10.0.0.1", 40000},
                                      {"10.0.1.1", 6001}, 1000, 7000);
  test_support::TcpConversation other({"10.0.0.3", 40002},
                                      {"10.0.1.1", 6001}, 3000, 9000);
  for (const Bytes& frame : first.Handshake()) write(frame);
  const Bytes pdu = test_support::LengthPrefixed(BlobMessage(300));
  const Bytes head(pdu.begin(), pdu.begin() + 150);
  const Bytes tail(pdu.begin() + 150, pdu.end());
  write(first.ClientSends(head));
  const std::vector<Bytes> pieces =
      Fragments(other.ClientSends(test_support::LengthPrefixed(BlobMessage(20))),
                "10.0.0.3", "10.0.1.1", 77, {0, 1, 2});
  write(pieces[0]);  // the first frame of another flow: the workers start
  write(pieces[1]);
  write(pieces[2]);
  write(first.ClientSends(tail));
  write(first.ServerSends({}));
  for (int i = 0; i < 4; ++i) {
    write(other.ClientSends(test_support::LengthPrefixed(Scalars(
        static_cast<uint8_t>(i)))));
    write(first.ClientSends(test_support::LengthPrefixed(BlobMessage(50))));
  }
  write.Close();
  return path;
}

TEST(ParallelTest, WorkersStartedLateGoOnFromTheReadersState) {
  test_support::TempDir dir;
  const std::string capture = WriteLateStartCapture(dir);
  const std::string config = SourceDir() + "/tests/plugin_dissect/config";
  const ProcessResult one = RunWith(config, capture, {"-V", "-x"}, "1");
  ASSERT_EQ(one.exit_code, 0) << one.err;
  EXPECT_NE(one.out.find("Reassembled IPv4 (47 bytes)"), std::string::npos)
      << one.out;
  EXPECT_NE(one.out.find("Reassembled TCP (308 bytes)"), std::string::npos)
      << one.out;
  ExpectSameAsOneWorker(config, capture);
}

// Ten datagrams to the crash plug-in's port; the sixth crashes it, the
// others it names on standard output and error.
// After tcp_frames segments of 1000 bytes of one connection.
std::string WriteCrashCapture(const test_support::TempDir& dir,
                              int tcp_frames = 0) {
  const std::string path = dir.path() + "/crash.pcap";
  test_support::PcapWriter writer(path);
  test_support::TcpConversation bulk({"10.0.0.1", 40000}, {"10.0.0.2", 80});
  for (int i = 0; i < tcp_frames; ++i) {
    writer.Write(bulk.ClientSends(Bytes(1000, 'x')), 1700000000, i);
  }
  for (int i = 1; i <= 10; ++i) {
    const std::string text = i == 6 ? "crash" : "fine " + std::to_string(i);
    writer.Write(test_support::UdpFrame({"10.0.0.1", 5000}, {"10.0.0.2", 9996},
                                        Bytes(text.begin(), text.end())),
                 1700000000, i);
  }
  writer.Close();
  return path;
}

TEST(ParallelTest, CrashingWorkerIsReportedByFrameAndFailsTheRun) {
  test_support::TempDir dir;
  const std::string capture = WriteCrashCapture(dir);
  auto run = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv{test_support::AnalyserPath(), "--config-dir",
                                  dir.path(), "--data-dir", dir.path(),
                                  "--plugin-dir", CRASH_PLUGIN_DIR, "-r",
                                  capture};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(argv);
  };
  const ProcessResult before = run({"-c", "5"});
  ASSERT_EQ(before.exit_code, 0) << before.err;
  for (const char* jobs : {"2", "4"}) {
    for (const char* format : {"text", "json"}) {
      const ProcessResult r = run({"-j", jobs, "-T", format});
      EXPECT_NE(r.exit_code, 0) << "-j " << jobs;
      EXPECT_NE(r.err.find("analyser: frame 6: worker process "),
                std::string::npos)
          << r.err;
      if (std::string(format) == "text") {
        // Everything before the crash, in order, and nothing after it:
        // the plug-in's lines too.
        EXPECT_EQ(r.out, before.out) << "-j " << jobs;
        EXPECT_EQ(r.err.substr(0, before.err.size()), before.err);
      } else {
        EXPECT_EQ(r.out.find("\"frame\": 6"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\"frame\": 5"), std::string::npos) << r.out;
      }
    }
  }
}

// While one connection has nearly all the bytes, the reading process
// dissects alone, as -j 1 does: a plug-in's crash there ends the program
// as it ends -j 1.
TEST(ParallelTest, CrashBeforeTheWorkersStartIsAsWithOneWorker) {
  test_support::TempDir dir;
  const std::string capture = WriteCrashCapture(dir, 40);
  auto run = [&](const char* jobs) {
    return RunProcess({test_support::AnalyserPath(), "--config-dir",
                       dir.path(), "--data-dir", dir.path(), "--plugin-dir",
                       CRASH_PLUGIN_DIR, "-r", capture, "-j", jobs});
  };
  const ProcessResult one = run("1");
  EXPECT_NE(one.exit_code, 0);
  const ProcessResult many = run("4");
  EXPECT_EQ(many.exit_code, one.exit_code);
  EXPECT_EQ(many.out, one.out);
  EXPECT_EQ(many.err, one.err);
  EXPECT_EQ(many.err.find("worker process"), std::string::npos) << many.err;
}

}  // namespace
}  // namespace program_test
