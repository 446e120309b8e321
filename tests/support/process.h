// Child processes of tests, and where the build put the programs they run.
#ifndef TESTS_SUPPORT_PROCESS_H_
#define TESTS_SUPPORT_PROCESS_H_

#include <string>
#include <vector>

namespace test_support {

// Runs argv as a child process and collects what it prints.
struct ProcessResult {
  int exit_code;  // -1 when it died of a signal
  std::string out;
  std::string err;
};
ProcessResult RunProcess(const std::vector<std::string>& argv);

// Paths of the build tree, from the compile definitions the test
// targets get: build/analyser and build/plugins.
std::string AnalyserPath();

// build/analyser with these directories and the build's plug-ins (or
// plugin_dir), then args: its argv, or the program run.
std::vector<std::string> AnalyserArgv(const std::string& config_dir,
                                      const std::string& data_dir,
                                      const std::vector<std::string>& args,
                                      const std::string& plugin_dir = "");
ProcessResult RunAnalyserProgram(const std::string& config_dir,
                                 const std::string& data_dir,
                                 const std::vector<std::string>& args,
                                 const std::string& plugin_dir = "");
std::string PluginDir();
std::string SourceDir();

}  // namespace test_support

#endif  // TESTS_SUPPORT_PROCESS_H_
