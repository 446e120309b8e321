// --verify-decoding: on every capture of the source tree the dissector's
// verdicts are the protobuf library's, and the option changes nothing
// else; a disagreement is told with its frame, its message and both
// verdicts, in frame order also with workers, and fails the run.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/program/suite_captures.h"
#include "tests/support/packet_builder.h"
#include "tests/support/pcap_writer.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace program_test {
namespace {

using test_support::Bytes;
using test_support::ProcessResult;
using test_support::SourceDir;

ProcessResult RunAnalyser(const std::string& config, const std::string& capture,
                  const std::vector<std::string>& args) {
  std::vector<std::string> argv{test_support::AnalyserPath(), "--config-dir",
                                config, "--data-dir", SourceDir() + "/nonexistent",
                                "--plugin-dir", test_support::PluginDir(),
                                "-r", capture};
  argv.insert(argv.end(), args.begin(), args.end());
  return test_support::RunProcess(argv);
}

class VerifyCaptureTest : public testing::TestWithParam<SuiteCapture> {};

// No disagreement, and the output, the console and the exit status those
// of the same run without the check (the summary builds no tree without
// it, so its console lines may differ).
TEST_P(VerifyCaptureTest, AgreesWithTheLibraryOnEveryMessage) {
  const std::string config = SourceDir() + "/" + GetParam().config;
  const std::string capture = SourceDir() + "/" + GetParam().capture;
  for (const std::vector<std::string>& mode :
       std::vector<std::vector<std::string>>{{}, {"-V"}, {"-T", "messages"}}) {
    const ProcessResult plain = RunAnalyser(config, capture, mode);
    std::vector<std::string> args = mode;
    args.push_back("--verify-decoding");
    for (const char* jobs : {"1", "3"}) {
      std::vector<std::string> with_jobs = args;
      with_jobs.insert(with_jobs.end(), {"-j", jobs});
      const ProcessResult checked = RunAnalyser(config, capture, with_jobs);
      EXPECT_EQ(checked.err.find("decoding disagreement"), std::string::npos)
          << checked.err;
      EXPECT_EQ(checked.exit_code, plain.exit_code) << checked.err;
      EXPECT_EQ(checked.out, plain.out);
      if (!mode.empty()) {
        EXPECT_EQ(checked.err, plain.err);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Captures, VerifyCaptureTest,
                         testing::ValuesIn(kSuiteCaptures), SuiteCaptureName);

// Datagrams of t.Req (port 6006 of the test config) from several clients,
// and a TCP segment of two messages: accepted ones, ones missing the
// required field and broken ones.
std::string WriteRequiredCapture(const test_support::TempDir& dir) {
  const std::string path = dir.path() + "/required.pcap";
  test_support::PcapWriter writer(path);
  const Bytes valid = {0x08, 0x01};
  const Bytes missing = {0x12, 0x00};
  const Bytes broken = {0x08, 0x80};
  const std::vector<Bytes> messages = {valid, missing, broken, valid};
  int64_t usec = 0;
  auto write = [&](const Bytes& frame) {
    writer.Write(frame, 1700000000, static_cast<int32_t>(usec));
    usec += 1000;
  };
  for (size_t i = 0; i < messages.size(); ++i)
    write(test_support::UdpFrame(
        {"10.0.0." + std::to_string(1 + i), static_cast<uint16_t>(5000 + i)},
        {"10.0.1.1", 6006}, messages[i]));
  test_support::TcpConversation tcp({"10.0.0.9", 41000}, {"10.0.1.1", 6006}, 100,
                                    900);
  for (const Bytes& frame : tcp.Handshake()) write(frame);
  write(tcp.ClientSends(test_support::Concat(
      {test_support::LengthPrefixed(broken), test_support::LengthPrefixed(missing)})));
  writer.Close();
  return path;
}

// The reference decoder made to refuse everything (a hidden test option):
// each message the walk accepts, or refuses only for a missing required
// field, is a disagreement; one it refuses for its bytes is not.
TEST(VerifyDecodingTest, DisagreementIsToldByFrameAndFailsTheRun) {
  test_support::TempDir dir;
  const std::string capture = WriteRequiredCapture(dir);
  const std::string config = SourceDir() + "/tests/plugin_dissect/config";
  const ProcessResult honest = RunAnalyser(config, capture, {"--verify-decoding"});
  EXPECT_EQ(honest.exit_code, 0) << honest.err;
  EXPECT_EQ(honest.err.find("decoding disagreement"), std::string::npos);

  const ProcessResult one =
      RunAnalyser(config, capture, {"--test-reference-refuses", "-j", "1"});
  EXPECT_EQ(one.exit_code, 1);
  const std::string head = "analyser: frame ";
  const std::string line = ": decoding disagreement: message ";
  std::string told;
  for (size_t at = one.err.find(head); at != std::string::npos;
       at = one.err.find(head, at + 1))
    told += one.err.substr(at, one.err.find('\n', at) + 1 - at);
  EXPECT_EQ(told,
            head + "1" + line + "1 (t.Req): the wire walk says \"accepted\", "
                "the library \"refused\"\n" +
            head + "2" + line + "1 (t.Req): the wire walk says \"Missing "
                "required fields: must\", the library \"refused\"\n" +
            head + "4" + line + "1 (t.Req): the wire walk says \"accepted\", "
                "the library \"refused\"\n" +
            head + "8" + line + "2 (t.Req): the wire walk says \"Missing "
                "required fields: must\", the library \"refused\"\n");
  // With workers, the same lines in the same place among the others.
  for (const char* jobs : {"2", "4"}) {
    const ProcessResult many =
        RunAnalyser(config, capture, {"--test-reference-refuses", "-j", jobs});
    EXPECT_EQ(many.exit_code, 1) << jobs;
    EXPECT_EQ(many.err, one.err) << jobs;
    EXPECT_EQ(many.out, one.out) << jobs;
  }
}

}  // namespace
}  // namespace program_test
