// -j N: the output of every mode, and the per-packet lines on standard
// error, exactly those of -j 1, on every capture of the source tree and
// on one made to spread over workers (many TCP connections, messages
// across segments, IP fragments, undecodable messages); and a worker
// that crashes is reported by frame while the run ends.
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/program/usable_cpus.h"
#include "tests/program/suite_captures.h"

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

// The program on capture, after a command that runs it (taskset ...,
// bash -c ...) when given; args after the capture.
ProcessResult RunArgs(const std::string& config, const std::string& capture,
                      const std::vector<std::string>& args,
                      const std::vector<std::string>& before = {},
                      const std::string& plugin_dir = "") {
  std::vector<std::string> argv = before;
  argv.insert(argv.end(),
              {test_support::AnalyserPath(), "--config-dir", config,
               "--data-dir", SourceDir() + "/nonexistent", "--plugin-dir",
               plugin_dir.empty() ? test_support::PluginDir() : plugin_dir,
               "-r", capture});
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProcess(argv);
}

// Lines of text that match pattern.
size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + part.size())) {
    ++count;
  }
  return count;
}

// The line of text that begins with head, its end included, or "".
std::string LineStarting(const std::string& text, const std::string& head) {
  const size_t at = text.find(head);
  if (at == std::string::npos || (at > 0 && text[at - 1] != '\n')) return "";
  const size_t end = text.find('\n', at);
  return end == std::string::npos ? "" : text.substr(at, end + 1 - at);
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


class SuiteCaptureTest : public testing::TestWithParam<SuiteCapture> {};

TEST_P(SuiteCaptureTest, EveryModeAsWithOneWorker) {
  ExpectSameAsOneWorker(SourceDir() + "/" + GetParam().config,
                        SourceDir() + "/" + GetParam().capture);
}

INSTANTIATE_TEST_SUITE_P(
    Captures, SuiteCaptureTest, testing::ValuesIn(kSuiteCaptures),
    SuiteCaptureName);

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
  // The lists of what reassembled data came from, which the reader's
  // pass gives the workers for IP.
  EXPECT_NE(one.out.find(" IPv4 Fragments ("), std::string::npos);
  EXPECT_NE(one.out.find(" Reassembled TCP Segments ("), std::string::npos);
  ExpectSameAsOneWorker(config, capture);
  // Decoding disagreements (the reference made to refuse every message)
  // told in frame order among the console lines, failing the run alike.
  ExpectSameAsOneWorker(config, capture, {{"--test-reference-refuses"}});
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

// Test limits: a TCP PDU of at most 64 KiB, so that all connections
// together hold at most 256 KiB.
constexpr size_t kTestReassembly = 64 << 10;
const char kSmallReassembly[] = "reassembly=65536";

// The segments of payload at an MSS of 1448 bytes.
std::vector<Bytes> Segments(const Bytes& payload) {
  std::vector<Bytes> pieces;
  for (size_t at = 0; at < payload.size(); at += 1448) {
    const size_t end = std::min(payload.size(), at + 1448);
    pieces.emplace_back(payload.begin() + static_cast<long>(at),
                        payload.begin() + static_cast<long>(end));
  }
  return pieces;
}

// Datagrams to a port nothing is bound to, past the frames the workers
// hold and give out together when they start: what follows is routed as
// it comes.
void PastTheGathering(FrameWriter* write) {
  for (int i = 0; i < 4200; ++i) {
    (*write)(test_support::UdpFrame({"10.0.2.1", 5000}, {"10.0.1.1", 9},
                                    Bytes(8, 'p')));
  }
}

// 40 small connections with a message each, then `large` connections
// each sending one message of nearly the PDU limit, segment by segment in
// turn, while the small ones send whole messages between them; then each
// small one sends one more.
std::string WriteLargeMessagesCapture(const test_support::TempDir& dir,
                                      int large) {
  const std::string path =
      dir.path() + "/large" + std::to_string(large) + ".pcap";
  FrameWriter write(path, 100);
  PastTheGathering(&write);
  std::vector<test_support::TcpConversation> bulk;
  for (int i = 0; i < large; ++i) {
    bulk.emplace_back(Endpoint{"10.0.3.1", static_cast<uint16_t>(42000 + i)},
                      Endpoint{"10.0.1.1", 6001});
  }
  std::vector<test_support::TcpConversation> small;
  for (int i = 0; i < 40; ++i) {
    small.emplace_back(Endpoint{"10.0.0.9", static_cast<uint16_t>(41000 + i)},
                       Endpoint{"10.0.1.1", 6001});
  }
  for (auto& c : small) {
    for (const Bytes& frame : c.Handshake()) write(frame);
    write(c.ClientSends(test_support::LengthPrefixed(Scalars(1))));
  }
  for (auto& c : bulk) {
    for (const Bytes& frame : c.Handshake()) write(frame);
  }
  const std::vector<Bytes> pieces = Segments(
      test_support::LengthPrefixed(BlobMessage(kTestReassembly - 5536)));
  size_t next_small = 0;
  for (const Bytes& piece : pieces) {
    for (auto& c : bulk) write(c.ClientSends(piece));
    for (int k = 0; k < 2; ++k) {
      auto& c = small[next_small++ % small.size()];
      write(c.ClientSends(test_support::LengthPrefixed(
          Scalars(static_cast<uint8_t>(next_small)))));
    }
  }
  for (auto& c : small) {
    write(c.ClientSends(test_support::LengthPrefixed(Scalars(99))));
  }
  write.Close();
  return path;
}

// One message of 60 000 bytes among 40 small connections: inside one
// process's budget of held bytes, though over 1/8 of it. No number of
// workers may lose it, and the default neither.
TEST(ParallelTest, OneBudgetOfHeldBytesForTheWholeRun) {
  test_support::TempDir dir;
  const std::string capture = WriteLargeMessagesCapture(dir, 1);
  const std::string config = SourceDir() + "/tests/plugin_dissect/config";
  const ProcessResult one = RunArgs(
      config, capture,
      {"--test-limits", kSmallReassembly, "-V", "-Y", "tcp", "-j", "1"});
  ASSERT_EQ(one.exit_code, 0) << one.err;
  EXPECT_NE(one.out.find("protobuf , Length 60005\n"), std::string::npos);
  for (const char* jobs : {"2", "3", "8", ""}) {
    std::vector<std::string> args{"--test-limits",
                                  std::string(kSmallReassembly) +
                                      ",parallel-file=0",
                                  "-V", "-Y", "tcp"};
    if (*jobs != '\0') args.insert(args.end(), {"-j", jobs});
    const ProcessResult many = RunArgs(config, capture, args);
    EXPECT_EQ(many.exit_code, 0) << "-j " << jobs << "\n" << many.err;
    EXPECT_EQ(many.out, one.out) << "-j " << jobs;
    EXPECT_EQ(many.err, one.err) << "-j " << jobs;
  }
}

// Six such messages at once pass one process's budget: -j N says where,
// once, and its output is that of -j 1 up to that frame.
TEST(ParallelTest, ReachedLimitsAreToldOnceWithTheirFrame) {
  test_support::TempDir dir;
  const std::string capture = WriteLargeMessagesCapture(dir, 6);
  const std::string config = SourceDir() + "/tests/plugin_dissect/config";
  const ProcessResult one = RunArgs(
      config, capture,
      {"--test-limits", kSmallReassembly, "-V", "-Y", "tcp", "-j", "1"});
  ASSERT_EQ(one.exit_code, 0) << one.err;
  EXPECT_EQ(one.err.find("reassembly limits"), std::string::npos) << one.err;
  for (const char* jobs : {"2", "5"}) {
    const ProcessResult many = RunArgs(
        config, capture,
        {"--test-limits", kSmallReassembly, "-V", "-Y", "tcp", "-j", jobs});
    EXPECT_EQ(many.exit_code, 0) << many.err;
    const std::string head = std::string("analyser: -j ") + jobs +
                             ": the reassembly limits were reached at frame ";
    const std::string tail = "; later output may differ from -j 1\n";
    const std::string told = LineStarting(many.err, head);
    ASSERT_GT(told.size(), head.size() + tail.size()) << many.err;
    EXPECT_EQ(told.substr(told.size() - tail.size()), tail);
    EXPECT_EQ(CountOf(many.err, "reassembly limits"), 1u) << many.err;
    const std::string frame =
        told.substr(head.size(), told.size() - head.size() - tail.size());
    EXPECT_GT(std::stoi(frame), 4400) << "-j " << jobs;
    const ProcessResult before = RunArgs(
        config, capture,
        {"--test-limits", kSmallReassembly, "-V", "-Y", "tcp", "-j", "1",
         "-c", frame});
    EXPECT_EQ(many.out.substr(0, before.out.size()), before.out)
        << "-j " << jobs;
  }
}

// With the limit of 40 connections: one long connection, then 30 that
// each send half a message, all dissected before the workers start; then
// new connections, and the other halves. Each worker keeps only the
// connections given to it: none of the 30 is pushed out where one
// process keeps it, and where one process forgets some (past 40 in all)
// the workers forget the same.
std::string WriteInheritedCapture(const test_support::TempDir& dir,
                                  int new_connections) {
  const std::string path =
      dir.path() + "/inherited" + std::to_string(new_connections) + ".pcap";
  FrameWriter write(path, 100);
  test_support::TcpConversation first({"10.0.0.1", 40000}, {"10.0.1.1", 6001});
  for (const Bytes& frame : first.Handshake()) write(frame);
  for (int i = 0; i < 100; ++i) {
    write(first.ClientSends(test_support::LengthPrefixed(BlobMessage(1390))));
  }
  std::vector<test_support::TcpConversation> halves;
  for (int i = 0; i < 30; ++i) {
    halves.emplace_back(Endpoint{"10.0.0.2", static_cast<uint16_t>(43000 + i)},
                        Endpoint{"10.0.1.1", 6001});
  }
  const Bytes message = test_support::LengthPrefixed(Scalars(5));
  const Bytes head(message.begin(), message.begin() + 3);
  const Bytes tail(message.begin() + 3, message.end());
  for (auto& c : halves) {
    for (const Bytes& frame : c.Handshake()) write(frame);
    write(c.ClientSends(head));
  }
  // Other traffic enough for the workers to start.
  write(test_support::UdpFrame({"10.0.2.1", 5000}, {"10.0.1.1", 9},
                               Bytes(20000, 'u')));
  PastTheGathering(&write);
  for (int i = 0; i < new_connections; ++i) {
    test_support::TcpConversation c({"10.0.0.3", static_cast<uint16_t>(44000 + i)},
                                    {"10.0.1.1", 6001});
    for (const Bytes& frame : c.Handshake()) write(frame);
    write(c.ClientSends(test_support::LengthPrefixed(Scalars(7))));
  }
  // Last first: a half one process forgot does not push out the next.
  for (auto c = halves.rbegin(); c != halves.rend(); ++c) {
    write(c->ClientSends(tail));
  }
  write.Close();
  return path;
}

TEST(ParallelTest, WorkersKeepOnlyTheConnectionsGivenToThem) {
  test_support::TempDir dir;
  const std::string config = SourceDir() + "/tests/plugin_dissect/config";
  const std::vector<std::string> limits{"--test-limits", "connections=40"};
  // The halves ended by one process: all, and all but the two forgotten
  // (after the long connection) when 12 new ones come.
  for (const auto& [new_connections, ended] :
       std::vector<std::pair<int, size_t>>{{10, 30}, {12, 28}}) {
  const std::string capture = WriteInheritedCapture(dir, new_connections);
  std::vector<std::string> args = limits;
  args.insert(args.end(), {"-V", "-Y", "tcp", "-j", "1"});
  const ProcessResult one = RunArgs(config, capture, args);
  ASSERT_EQ(one.exit_code, 0) << one.err;
  EXPECT_EQ(CountOf(one.out, "i32: 5\n"), ended) << new_connections;
  for (const char* jobs : {"2", "5"}) {
    args = limits;
    args.insert(args.end(), {"-V", "-Y", "tcp", "-j", jobs});
    const ProcessResult many = RunArgs(config, capture, args);
    EXPECT_EQ(many.exit_code, 0) << many.err;
    EXPECT_EQ(many.out, one.out) << new_connections << " -j " << jobs;
    EXPECT_EQ(many.err, one.err) << new_connections << " -j " << jobs;
  }
  }
}

// With the limit of 16 connections: two long connections with a message
// in flight while 40 short ones come and go; one of them is touched
// often enough to stay, the other is forgotten (by one process, and so
// by the workers) before its message ends.
std::string WriteForgettingCapture(const test_support::TempDir& dir) {
  const std::string path = dir.path() + "/forgetting.pcap";
  FrameWriter write(path, 100);
  PastTheGathering(&write);
  test_support::TcpConversation kept({"10.0.0.1", 40000}, {"10.0.1.1", 6001});
  test_support::TcpConversation lost({"10.0.0.1", 40001}, {"10.0.1.1", 6001});
  const Bytes message = test_support::LengthPrefixed(BlobMessage(300));
  const std::vector<Bytes> parts{
      Bytes(message.begin(), message.begin() + 100),
      Bytes(message.begin() + 100, message.begin() + 200),
      Bytes(message.begin() + 200, message.end())};
  for (auto* c : {&kept, &lost}) {
    for (const Bytes& frame : c->Handshake()) write(frame);
    write(c->ClientSends(parts[0]));
  }
  size_t kept_part = 1;
  for (int i = 0; i < 40; ++i) {
    test_support::TcpConversation c({"10.0.0.2", static_cast<uint16_t>(45000 + i)},
                                    {"10.0.1.1", 6001});
    for (const Bytes& frame : c.Handshake()) write(frame);
    write(c.ClientSends(test_support::LengthPrefixed(Scalars(static_cast<uint8_t>(i)))));
    if (i % 10 == 9) {
      // Past the last part, whole messages.
      write(kept.ClientSends(kept_part < parts.size()
                                 ? parts[kept_part++]
                                 : test_support::LengthPrefixed(Scalars(1))));
    }
  }
  write(lost.ClientSends(parts[1]));
  write(lost.ClientSends(parts[2]));
  write.Close();
  return path;
}

TEST(ParallelTest, ConnectionsForgottenAsOneProcessForgetsThem) {
  test_support::TempDir dir;
  const std::string capture = WriteForgettingCapture(dir);
  const std::string config = SourceDir() + "/tests/plugin_dissect/config";
  const ProcessResult one = RunArgs(
      config, capture,
      {"--test-limits", "connections=16", "-V", "-Y", "tcp", "-j", "1"});
  ASSERT_EQ(one.exit_code, 0) << one.err;
  // The connection kept ends its message; the one forgotten does not.
  EXPECT_EQ(CountOf(one.out, "protobuf , Length 304\n"), 1u)
      << one.out;
  for (const char* jobs : {"2", "3", "5"}) {
    const ProcessResult many = RunArgs(
        config, capture,
        {"--test-limits", "connections=16", "-V", "-Y", "tcp", "-j", jobs});
    EXPECT_EQ(many.exit_code, 0) << many.err;
    EXPECT_EQ(many.out, one.out) << "-j " << jobs;
    EXPECT_EQ(many.err, one.err) << "-j " << jobs;
  }
}

// The table of cgroup v2 quotas.
TEST(ParallelTest, CpuQuotaInCpus) {
  const struct {
    const char* text;
    int cpus;
  } kCases[] = {{"max 100000", 0},      {"200000 100000", 2},
                {"150000 100000", 2},   {"50000 100000", 1},
                {"100000 100000\n", 1}, {"", 0},
                {"garbage", 0},         {"-1 100000", 0}};
  for (const auto& c : kCases) {
    EXPECT_EQ(host::CpusOfQuota(c.text), c.cpus) << c.text;
  }
  EXPECT_GE(host::UsableCpus(), 1);
}

// By default, workers where packets get a tree, and as many as the CPUs
// the process may use: seen by how a plug-in's crash is told, by a
// worker or as by one process.
TEST(ParallelTest, DefaultStartsWorkersOnlyWhereTheyPay) {
  test_support::TempDir dir;
  const std::string capture = WriteCrashCapture(dir);
  const std::vector<std::string> any_size{"--test-limits", "parallel-file=0"};
  auto run = [&](std::vector<std::string> args,
                 const std::vector<std::string>& before = {}) {
    args.insert(args.begin(), any_size.begin(), any_size.end());
    return RunArgs(dir.path(), capture, args, before, CRASH_PLUGIN_DIR);
  };
  const ProcessResult summary_one = run({"-j", "1"});
  EXPECT_NE(summary_one.exit_code, 0);
  const ProcessResult summary = run({});
  EXPECT_EQ(summary.exit_code, summary_one.exit_code);
  EXPECT_EQ(summary.out, summary_one.out);
  EXPECT_EQ(summary.err, summary_one.err);
  const ProcessResult tree_one = run({"-V", "-j", "1"});
  // On one of the CPUs the test may run on.
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  int cpu = 0;
  while (!CPU_ISSET(cpu, &allowed)) ++cpu;
  const ProcessResult one_cpu =
      run({"-V"}, {"taskset", "-c", std::to_string(cpu)});
  EXPECT_EQ(one_cpu.exit_code, tree_one.exit_code);
  EXPECT_EQ(one_cpu.out, tree_one.out);
  EXPECT_EQ(one_cpu.err, tree_one.err);
  if (host::UsableCpus() < 2) GTEST_SKIP() << "one CPU: no workers by default";
  const ProcessResult tree = run({"-V"});
  EXPECT_NE(tree.err.find("analyser: frame 6: worker process killed"),
            std::string::npos)
      << tree.err;
}

// Too few descriptors for every worker: the default goes on with fewer,
// down to the program's own process, and says so once; -j N fails.
TEST(ParallelTest, DefaultFallsBackToFewerWorkers) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own, "
                  "more than these limits leave";
#endif
  if (host::UsableCpus() < 2) GTEST_SKIP() << "one CPU: no workers by default";
  test_support::TempDir dir;
  const std::string capture = WriteSpreadCapture(dir);
  const std::string config = SourceDir() + "/tests/plugin_dissect/config";
  const ProcessResult one = RunWith(config, capture, {"-V"}, "1");
  ASSERT_EQ(one.exit_code, 0) << one.err;
  const std::vector<std::string> any_size{"--test-limits", "parallel-file=0"};
  // 6: one worker can start, so the program goes on alone; 7 and 11: two
  // and six of eight.
  for (const char* files : {"6", "7", "11"}) {
    if (std::string(files) != "6" && host::UsableCpus() < 8) continue;
    // Descriptors the test inherited (from ctest, say) are closed first,
    // so that the limit leaves the program the same room everywhere.
    const std::vector<std::string> limited{
        "bash", "-c",
        std::string("for fd in /proc/$$/fd/*; do n=${fd##*/}; "
                    "[ \"$n\" -gt 2 ] && eval \"exec $n>&-\"; done; "
                    "ulimit -n ") +
            files + "; exec \"$@\"",
        "bash"};
    std::vector<std::string> args = any_size;
    args.push_back("-V");
    const ProcessResult fewer = RunArgs(config, capture, args, limited);
    EXPECT_EQ(fewer.exit_code, 0) << files << ": " << fewer.err;
    EXPECT_EQ(fewer.out, one.out) << files;
    // "analyser: started K of N worker processes (REASON)"
    const std::string told = LineStarting(fewer.err, "analyser: started ");
    ASSERT_FALSE(told.empty()) << fewer.err;
    int started = -1;
    int wanted = -1;
    char reason[200] = "";
    EXPECT_EQ(std::sscanf(told.c_str(),
                          "analyser: started %d of %d worker processes (%199[^)])",
                          &started, &wanted, reason),
              3)
        << told;
    EXPECT_LT(started, wanted) << told;
    EXPECT_EQ(wanted, std::min(host::UsableCpus(), 8)) << told;
    EXPECT_EQ(told.substr(told.size() - 2), ")\n") << told;
    std::string rest = fewer.err;
    rest.erase(rest.find(told), told.size());
    EXPECT_EQ(rest, one.err) << files;
    args.insert(args.end(), {"-j", "8"});
    const ProcessResult asked = RunArgs(config, capture, args, limited);
    EXPECT_EQ(asked.exit_code, 1) << asked.err;
    EXPECT_NE(asked.err.find("analyser: cannot start worker processes: "),
              std::string::npos)
        << asked.err;
  }
}

// A UDP datagram first, so that the workers start at the second frame;
// then the frames of two TCP connections, held while the connections met
// first are gathered, between datagrams to the crash plug-in; the
// datagram of frame crash_at crashes it.
std::string WriteGatheringCrashCapture(const test_support::TempDir& dir,
                                       int crash_at) {
  const std::string path = dir.path() + "/gathering.pcap";
  FrameWriter write(path, 100);
  int frame = 0;
  auto datagram = [&](const std::string& text) {
    write(test_support::UdpFrame({"10.0.0.1", 5000}, {"10.0.0.2", 9996},
                                 Bytes(text.begin(), text.end())));
    ++frame;
  };
  datagram("fine first");
  test_support::TcpConversation a({"10.0.0.1", 40000}, {"10.0.0.2", 80});
  test_support::TcpConversation b({"10.0.0.3", 40001}, {"10.0.0.2", 80});
  for (auto* c : {&a, &b}) {
    for (const Bytes& f : c->Handshake()) {
      write(f);
      ++frame;
    }
  }
  while (frame < crash_at + 20) {
    write(a.ClientSends(Bytes(100, 'a')));
    write(b.ClientSends(Bytes(100, 'b')));
    frame += 2;
    datagram(frame + 1 == crash_at ? "crash" : "fine " + std::to_string(frame + 1));
  }
  write.Close();
  return path;
}

TEST(ParallelTest, CrashWhileConnectionsAreGatheredPrintsEveryEarlierFrame) {
  test_support::TempDir dir;
  const int crash_at = 40;
  const std::string capture = WriteGatheringCrashCapture(dir, crash_at);
  auto run = [&](const std::vector<std::string>& args) {
    return RunArgs(dir.path(), capture, args, {}, CRASH_PLUGIN_DIR);
  };
  const ProcessResult before =
      run({"-j", "1", "-c", std::to_string(crash_at - 1)});
  ASSERT_EQ(before.exit_code, 0) << before.err;
  for (const char* jobs : {"2", "4"}) {
    for (const std::vector<std::string>& mode :
         std::vector<std::vector<std::string>>{{}, {"-V"}}) {
      std::vector<std::string> args{"-j", jobs};
      args.insert(args.end(), mode.begin(), mode.end());
      std::vector<std::string> before_args{"-j", "1", "-c",
                                           std::to_string(crash_at - 1)};
      before_args.insert(before_args.end(), mode.begin(), mode.end());
      const ProcessResult expected = run(before_args);
      const ProcessResult r = run(args);
      EXPECT_EQ(r.exit_code, 1) << r.err;
      EXPECT_EQ(r.out, expected.out) << "-j " << jobs << Describe(mode);
      EXPECT_EQ(r.err, expected.err + "analyser: frame " +
                           std::to_string(crash_at) +
                           ": worker process killed by signal 6 (Aborted)\n")
          << "-j " << jobs << Describe(mode);
    }
  }
}

// Datagrams for far more than the program's output buffer, then one that
// crashes the plug-in: a run that stops at its first failed write never
// gets to it.
std::string WriteLongCrashCapture(const test_support::TempDir& dir) {
  const std::string path = dir.path() + "/long.pcap";
  test_support::PcapWriter writer(path);
  for (int i = 1; i <= 40000; ++i) {
    const std::string text = i == 40000 ? "crash" : "fine " + std::to_string(i);
    writer.Write(test_support::UdpFrame({"10.0.0.1", 5000}, {"10.0.0.2", 9996},
                                        Bytes(text.begin(), text.end())),
                 1700000000, i);
  }
  writer.Close();
  return path;
}

TEST(ParallelTest, FailedWriteIsToldOnceAndStopsTheRun) {
  test_support::TempDir dir;
  const std::string capture = WriteLongCrashCapture(dir);
  const struct {
    const char* redirect;
    const char* reason;
  } kOutputs[] = {{"> /dev/full", "No space left on device"},
                  {">&-", "Bad file descriptor"}};
  const std::vector<std::vector<std::string>> modes = {
      {},
      {"-V"},
      {"-x"},
      {"-T", "json"},
      {"-T", "ndjson"},
      {"-T", "html"},
      {"-T", "fields", "-e", "frame.number", "-e", "col.Info", "-e",
       "frame.time_relative"}};
  for (const auto& output : kOutputs) {
    const std::vector<std::string> redirected{
        "bash", "-c", std::string("exec \"$@\" ") + output.redirect, "bash"};
    for (const std::vector<std::string>& mode : modes) {
      for (const char* jobs : {"1", "2"}) {
        std::vector<std::string> args{"-j", jobs};
        args.insert(args.end(), mode.begin(), mode.end());
        const ProcessResult r =
            RunArgs(dir.path(), capture, args, redirected, CRASH_PLUGIN_DIR);
        const std::string what =
            std::string(output.redirect) + Describe(mode) + " -j " + jobs;
        EXPECT_EQ(r.exit_code, 1) << what << "\n" << r.err.substr(r.err.size() > 500 ? r.err.size() - 500 : 0);
        EXPECT_EQ(CountOf(r.err, "error writing"), 1u) << what;
        EXPECT_NE(r.err.find(std::string("analyser: error writing standard "
                                         "output: ") +
                             output.reason + "\n"),
                  std::string::npos)
            << what;
        EXPECT_EQ(r.err.find("worker process"), std::string::npos) << what;
        EXPECT_EQ(r.err.find("err: fine 39999"), std::string::npos) << what;
      }
    }
  }
}

// Two connections' full segments of bytes to a port nothing is bound
// to, megabytes in all.
std::string WriteBulkCapture(const test_support::TempDir& dir, int megabytes) {
  const std::string path =
      dir.path() + "/bulk" + std::to_string(megabytes) + ".pcap";
  FrameWriter write(path, 10);
  test_support::TcpConversation a({"10.0.0.1", 40000}, {"10.0.0.2", 80});
  test_support::TcpConversation b({"10.0.0.3", 40001}, {"10.0.0.2", 80});
  for (auto* c : {&a, &b}) {
    for (const Bytes& frame : c->Handshake()) write(frame);
  }
  for (int i = 0; i < megabytes * 1024 * 1024 / 2 / 1448; ++i) {
    write(a.ClientSends(Bytes(1448, 'a')));
    write(b.ClientSends(Bytes(1448, 'b')));
  }
  write.Close();
  return path;
}

// The program's own peak resident set in KiB (VmHWM), read while it runs;
// its output to /dev/null. It must exit 0.
long PeakRssKib(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, STDIN_FILENO);
    dup2(null_fd, STDOUT_FILENO);
    dup2(null_fd, STDERR_FILENO);
    execv(args[0], args.data());
    _exit(127);
  }
  long peak = 0;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.compare(0, 6, "VmHWM:") == 0) peak = std::max(peak, std::stol(line.substr(6)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return peak;
}

// The reading process holds what it routes for as long as it is not in
// a worker's ring, never more: ten times the capture takes it no more
// memory, where the workers cannot keep up with it.
TEST(ParallelTest, ReaderMemoryStaysWithinItsBoundsAsTheCaptureGrows) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "peak memory is not checked under the sanitizers, whose "
                  "own bookkeeping keeps what is freed";
#endif
  test_support::TempDir dir;
  const std::string config = SourceDir() + "/tests/plugin_dissect/config";
  auto peak = [&](int megabytes) {
    const std::string capture = WriteBulkCapture(dir, megabytes);
    return PeakRssKib(
        {test_support::AnalyserPath(), "--config-dir", config, "--data-dir",
         SourceDir() + "/nonexistent", "--plugin-dir",
         test_support::PluginDir(), "-r", capture, "-V", "-j", "2",
         "--test-limits", "in-flight=262144,ring=65536"});
  };
  const long small = peak(3);
  const long large = peak(30);
  EXPECT_LT(large - small, 6 * 1024) << small << " KiB, then " << large;
}

// A reader that goes away ends the program by SIGPIPE, silently.
TEST(ParallelTest, ReaderThatWentAwayEndsTheRunBySigpipe) {
  test_support::TempDir dir;
  const std::string capture = WriteLongCrashCapture(dir);
  const std::vector<std::string> piped{
      "bash", "-c",
      "\"$@\" | head -c 100 > /dev/null; exit ${PIPESTATUS[0]}", "bash"};
  for (const char* jobs : {"1", "2"}) {
    const ProcessResult r =
        RunArgs(dir.path(), capture, {"-V", "-x", "-c", "39999", "-j", jobs},
                piped, CRASH_PLUGIN_DIR);
    EXPECT_EQ(r.exit_code, 141) << "-j " << jobs << "\n" << r.err;
    EXPECT_EQ(r.err.find("error writing"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace program_test
