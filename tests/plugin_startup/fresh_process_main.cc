// The plug-in's start-up runs once per process, so every case of this
// suite needs a process of its own. ctest gives it one; run directly, this
// main runs each selected case in a child of its own (in shuffled order
// with --gtest_shuffle) and sums up their verdicts.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr char kChildVariable[] = "PLUGIN_STARTUP_TEST_CHILD";

// Runs this program again with args; returns its exit status and, when
// output is given, what it wrote on standard output.
int RunSelf(const std::vector<std::string>& args, std::string* output) {
  int pipe_fds[2] = {-1, -1};
  if (output != nullptr && pipe(pipe_fds) != 0) return -1;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (output != nullptr) {
      dup2(pipe_fds[1], STDOUT_FILENO);
      close(pipe_fds[0]);
      close(pipe_fds[1]);
    }
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    setenv(kChildVariable, "1", 1);
    execv("/proc/self/exe", argv.data());
    _exit(127);
  }
  if (output != nullptr) {
    close(pipe_fds[1]);
    char chunk[4096];
    ssize_t got;
    while ((got = read(pipe_fds[0], chunk, sizeof chunk)) > 0) {
      output->append(chunk, static_cast<size_t>(got));
    }
    close(pipe_fds[0]);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The full names of the cases that the filter selects, from the
// program's own --gtest_list_tests.
std::vector<std::string> SelectedCases(const std::string& self,
                                       const std::string& filter) {
  std::string listing;
  RunSelf({self, "--gtest_list_tests", "--gtest_filter=" + filter}, &listing);
  std::vector<std::string> names;
  std::istringstream lines(listing);
  std::string line, suite;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    std::string word = line.substr(0, line.find("  #"));
    word.erase(word.find_last_not_of(' ') + 1);
    if (line[0] != ' ') {
      suite = word;
    } else {
      names.push_back(suite + word.substr(word.find_first_not_of(' ')));
    }
  }
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (std::getenv(kChildVariable) != nullptr || GTEST_FLAG_GET(list_tests)) {
    return RUN_ALL_TESTS();
  }
  const std::string self = argv[0];
  std::vector<std::string> cases = SelectedCases(self, GTEST_FLAG_GET(filter));
  if (cases.size() <= 1) return RUN_ALL_TESTS();

  if (GTEST_FLAG_GET(shuffle)) {
    const int seed = GTEST_FLAG_GET(random_seed);
    std::mt19937 random(seed != 0 ? static_cast<unsigned>(seed) : std::random_device{}());
    std::shuffle(cases.begin(), cases.end(), random);
  }
  std::vector<std::string> failed;
  for (const std::string& name : cases) {
    std::vector<std::string> args{self, "--gtest_filter=" + name};
    if (GTEST_FLAG_GET(brief)) args.push_back("--gtest_brief=1");
    if (RunSelf(args, nullptr) != 0) failed.push_back(name);
  }
  std::printf("[==========] %zu tests ran, each in a process of its own.\n",
              cases.size());
  std::printf("[  PASSED  ] %zu tests.\n", cases.size() - failed.size());
  if (failed.empty()) return 0;
  std::printf("[  FAILED  ] %zu tests, listed below:\n", failed.size());
  for (const std::string& name : failed) std::printf("[  FAILED  ] %s\n", name.c_str());
  return 1;
}
