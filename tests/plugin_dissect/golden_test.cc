// The program's -V and -T json output for captures of canonically encoded
// messages, byte for byte as recorded in tests/plugin_dissect/golden/.
// On such messages the spans of the wire are those that the library's
// sizes give, which is how the output was first recorded; it changed
// only where a value shown lay on the wrong bytes (after a value without
// a handle) or where unknown fields are now shown (the fuzz TCP capture's
// last message). golden/make_capture.py writes canonical.pcap from
// golden/messages.txt; golden/record.sh records the output again when a
// change of it is meant.
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/json_value.h"
#include "tests/support/packet_builder.h"

namespace plugin_dissect {
namespace {

using test_support::RunProcess;
using test_support::SourceDir;

std::string ReadGolden(const std::string& name) {
  std::ifstream in(SourceDir() + "/tests/plugin_dissect/golden/" + name,
                   std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The packets of -V output: the plug-in's start-up lines come first.
std::string FromFirstFrame(const std::string& out) {
  if (out.rfind("Frame ", 0) == 0) return out;
  const size_t first = out.find("\nFrame ");
  return first == std::string::npos ? out : out.substr(first + 1);
}

struct GoldenCase {
  const char* name;     // of the golden files NAME.V.txt and NAME.json
  const char* config;   // config directory, from the source tree
  const char* capture;  // from the source tree
};

const GoldenCase kCases[] = {
    {"canonical", "tests/plugin_dissect/config",
     "tests/plugin_dissect/golden/canonical.pcap"},
    {"examples", "examples/config", "examples/capture.pcap"},
    {"fuzz_tcp", "fuzz/config", "fuzz/corpus/capture_file/tcp.pcap"},
    {"fuzz_udp", "fuzz/config", "fuzz/corpus/capture_file/udp.pcap"},
    {"fuzz_udp_pcapng", "fuzz/config", "fuzz/corpus/capture_file/udp.pcapng"},
    {"orders", "tests/plugin_dissect/orders/config",
     "tests/plugin_dissect/orders/orders.pcap"},
};

void PrintTo(const GoldenCase& c, std::ostream* out) { *out << c.capture; }

class GoldenOutputTest : public testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenOutputTest, VerboseAndJsonAsRecorded) {
  const GoldenCase& c = GetParam();
  const std::string source = SourceDir() + "/";
  const auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"-r", source + c.capture});
    return test_support::RunAnalyserProgram(source + c.config,
                                            source + "nonexistent", args);
  };
  const test_support::ProcessResult text = run({"-V"});
  EXPECT_EQ(text.exit_code, 0) << text.err;
  EXPECT_EQ(FromFirstFrame(text.out), ReadGolden(std::string(c.name) + ".V.txt"));
  const test_support::ProcessResult doc = run({"-T", "json"});
  EXPECT_EQ(doc.exit_code, 0) << doc.err;
  EXPECT_EQ(doc.out, ReadGolden(std::string(c.name) + ".json"));
}

// Summary lines build no tree: each packet's Info column is the one that
// the run with a tree gives, and standard error holds the start-up lines
// alone, as without a capture.
TEST_P(GoldenOutputTest, SummaryInfoIsTheTreesAndSaysNothing) {
  const GoldenCase& c = GetParam();
  const std::string source = SourceDir() + "/";
  const auto run = [&](std::vector<std::string> args) {
    return test_support::RunAnalyserProgram(source + c.config,
                                            source + "nonexistent", args);
  };
  const std::string capture = source + c.capture;
  const test_support::ProcessResult columns =
      run({"-r", capture, "-T", "fields", "-e", "col.Info"});
  EXPECT_EQ(columns.exit_code, 0) << columns.err;
  const test_support::JsonValue doc =
      test_support::ParseJsonOrFail(run({"-r", capture, "-T", "json"}).out);
  std::string infos;
  for (const test_support::JsonValue& packet : doc.items)
    infos += packet["columns"]["info"].text + "\n";
  EXPECT_EQ(columns.out, infos);

  const test_support::ProcessResult summary = run({"-r", capture});
  EXPECT_EQ(summary.exit_code, 0) << summary.err;
  EXPECT_EQ(summary.err, run({"-G", "fields"}).err);
}

INSTANTIATE_TEST_SUITE_P(Captures, GoldenOutputTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<GoldenCase>& case_info) {
                           return std::string(case_info.param.name);
                         });

}  // namespace
}  // namespace plugin_dissect
