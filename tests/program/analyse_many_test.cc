// scripts/analyse-many: -T messages over many captures on a local
// dask.distributed cluster of 4 worker processes, each output file as the
// analyser writes it by hand, the totals, and a capture that fails.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/console_capture.h"
#include "tests/support/json_value.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::ProcessResult;
using test_support::RunProcess;
using test_support::SourceDir;

// Debian's python3, where python3-distributed installs.
const char kPython[] = "/usr/bin/python3";

TEST(AnalyseManyTest, EveryCaptureAsByHandAndTheFailureNamed) {
  if (RunProcess({kPython, "-c", "import distributed"}).exit_code != 0) {
    GTEST_SKIP() << "dask.distributed is not installed for " << kPython
                 << " (make test installs python3-distributed)";
  }
  test_support::TempDir dir;
  const std::string corpus = SourceDir() + "/fuzz/corpus/capture_file/";
  // A second tcp.pcap, whose output must not overwrite the first one's.
  const std::string again =
      dir.WriteFile("again/tcp.pcap", test_support::ReadFile(corpus + "tcp.pcap"));
  const std::vector<std::string> captures = {
      corpus + "tcp.pcap",       corpus + "udp.pcap",
      corpus + "udp.pcapng",     corpus + "fragments.pcap",
      corpus + "snaplen.pcap",   corpus + "times.pcapng",
      corpus + "cut_record.pcap", again};
  const std::vector<std::string> outputs = {
      "tcp.ndjson",      "udp.ndjson",     "udp-2.ndjson",
      "fragments.ndjson", "snaplen.ndjson", "times.ndjson",
      "cut_record.ndjson", "tcp-2.ndjson"};
  const std::string config = SourceDir() + "/fuzz/config";
  std::vector<std::string> command = {
      kPython, SourceDir() + "/scripts/analyse-many", "--output-dir",
      dir.path() + "/out", "--workers", "4", "--analyser",
      test_support::AnalyserPath()};
  command.insert(command.end(), captures.begin(), captures.end());
  const std::vector<std::string> options = {
      "--", "--config-dir", config, "--data-dir", config, "--plugin-dir",
      test_support::PluginDir()};
  command.insert(command.end(), options.begin(), options.end());
  const ProcessResult run = RunProcess(command);
  EXPECT_EQ(run.exit_code, 1) << run.err;

  std::map<std::string, int> totals;
  int messages = 0;
  std::string expected_summary;
  for (size_t i = 0; i < captures.size(); ++i) {
    SCOPED_TRACE(captures[i]);
    const ProcessResult alone = test_support::RunAnalyserProgram(
        config, config, {"-T", "messages", "-j", "1", "-r", captures[i]});
    EXPECT_EQ(test_support::ReadFile(dir.path() + "/out/" + outputs[i]),
              alone.out);
    int failures = 0;
    const std::vector<std::string> lines = test_support::SplitLines(alone.out);
    for (const std::string& line : lines) {
      const test_support::JsonValue record = test_support::ParseJsonOrFail(line);
      ++totals[record["type"].text];
      if (record["message"].kind == test_support::JsonValue::kNull) ++failures;
    }
    messages += static_cast<int>(lines.size());
    expected_summary += captures[i] + ": " + std::to_string(lines.size()) +
                        " messages, " + std::to_string(failures) + " failures";
    if (alone.exit_code != 0) {
      EXPECT_NE(i, 0u);
      expected_summary += " (exit status " + std::to_string(alone.exit_code);
      const std::vector<std::string> error = test_support::SplitLines(alone.err);
      if (!error.empty()) expected_summary += ": " + error.back();
      expected_summary += ")";
    }
    expected_summary += "\n";
  }
  expected_summary += "total: " + std::to_string(messages) + " messages in 8 captures\n";
  for (const auto& total : totals) {
    expected_summary += total.first + ": " + std::to_string(total.second) + "\n";
  }
  EXPECT_GT(messages, 0);
  EXPECT_NE(expected_summary.find("cut_record.pcap: 0 messages, 0 failures (exit status 1: "),
            std::string::npos);
  EXPECT_EQ(run.out, expected_summary);
}

TEST(AnalyseManyTest, UsageErrors) {
  const std::string script = SourceDir() + "/scripts/analyse-many";
  const struct {
    std::vector<std::string> args;
    const char* error;
  } kCases[] = {
      {{}, "the following arguments are required"},
      {{"--output-dir", "/tmp/x", "--workers", "0", "a.pcap"},
       "--workers takes a number of 1 or more"},
      {{"--output-dir", "/tmp/x", "/nonexistent/*.pcap"},
       "analyse-many: no capture matches /nonexistent/*.pcap"},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> command = {kPython, script};
    command.insert(command.end(), c.args.begin(), c.args.end());
    const ProcessResult r = RunProcess(command);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
  }
  const ProcessResult help = RunProcess({kPython, script, "--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("--scheduler tcp://HOST:PORT"), std::string::npos);
}

}  // namespace
