// Every input kept for a fuzz target (its seeds and the inputs of past
// findings, fuzz/corpus/<target> and fuzz/regressions/<target>) replayed
// through that target in a child process: it must end normally, and in
// a sanitizer build without a report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/packet_builder.h"

namespace hostile {
namespace {

struct KeptInput {
  std::string target;
  std::string path;
  std::string name;  // for the test's name
};

std::vector<KeptInput> AllKeptInputs() {
  std::vector<KeptInput> inputs;
  // FUZZ_TARGETS is the build's list of targets, separated by ','.
  std::vector<std::string> targets;
  std::istringstream list(FUZZ_TARGETS);
  for (std::string target; std::getline(list, target, ',');) {
    targets.push_back(target);
  }
  for (const std::string& target : targets) {
    for (const char* kind : {"corpus", "regressions"}) {
      const std::filesystem::path dir =
          std::filesystem::path(FUZZ_SOURCE_DIR) / kind / target;
      if (!std::filesystem::is_directory(dir)) continue;
      for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::string name = target + "_" + kind + "_" +
                           entry.path().filename().string();
        std::replace_if(
            name.begin(), name.end(),
            [](unsigned char c) { return !std::isalnum(c); }, '_');
        inputs.push_back({target, entry.path().string(), name});
      }
    }
  }
  std::sort(
      inputs.begin(), inputs.end(),
      [](const KeptInput& a, const KeptInput& b) { return a.name < b.name; });
  return inputs;
}

void PrintTo(const KeptInput& input, std::ostream* out) { *out << input.path; }

class FuzzReplayTest : public testing::TestWithParam<KeptInput> {};

TEST_P(FuzzReplayTest, EndsCleanly) {
  const test_support::ProcessResult run = test_support::RunProcess(
      {std::string(FUZZ_REPLAY_DIR) + "/" + GetParam().target + "_replay",
       GetParam().path});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("runtime error"), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Kept, FuzzReplayTest,
                         testing::ValuesIn(AllKeptInputs()),
                         [](const testing::TestParamInfo<KeptInput>& param) {
                           return param.param.name;
                         });

}  // namespace
}  // namespace hostile
