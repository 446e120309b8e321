/*
 * Starts the analyser as a child process and picks apart the text it printed. Output is handled as
 * lines matched by how they begin, so the helpers depend on the exact wording and indentation of
 * that text. One prefix test splits standard error into two complementary parts, progress lines
 * and the rest.
 */
#include "tests/hostile/hostile_run.h"

#include <sys/resource.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace hostile {

namespace {

const char* const kHostLayers[] = {
    "Frame ", "Ethernet II", "Internet Protocol Version",
    "Transmission Control Protocol", "User Datagram Protocol"};

bool IsHostLayer(const std::string& line) {
  for (const char* layer : kHostLayers) {
    if (line.rfind(layer, 0) == 0) return true;
  }
  return false;
}

}  // namespace

AnalyserRun RunAnalyser(const std::string& config_dir,
                        const std::vector<std::string>& args) {
  AnalyserRun run{
      test_support::RunAnalyserProgram(config_dir, "/nonexistent", args), 0};
  // Each case runs in a process of its own, so the largest child waited
  // for is the one just run, or one as large.
  struct rusage usage;
  // If the call fails, max_rss_kb keeps the 0 set above.
  if (getrusage(RUSAGE_CHILDREN, &usage) == 0) run.max_rss_kb = usage.ru_maxrss;
  return run;
}

std::string HostileConfigDir() {
  return test_support::SourceDir() + "/tests/hostile/config";
}


std::vector<std::string> PayloadLines(const std::string& verbose_output,
                                      int number) {
  // The colon ends the number, so asking for frame 1 does not also match "Frame 10:".
  const std::string heading = "Frame " + std::to_string(number) + ":";
  std::vector<std::string> lines;
  bool in_frame = false;
  bool in_host_layer = false;
  for (const std::string& line : SplitLines(verbose_output)) {
    if (line.rfind("Frame ", 0) == 0) in_frame = line.rfind(heading, 0) == 0;
    if (!in_frame || line.empty()) continue;
    // Only an unindented line opens a new item; indented lines inherit its verdict, so a host
    // layer's details go with it. The "Frame " line is itself a host layer, which resets the flag
    // for each frame.
    if (line[0] != ' ') in_host_layer = IsHostLayer(line);
    if (!in_host_layer) lines.push_back(line);
  }
  return lines;
}

namespace {

bool IsProgressLine(const std::string& line) {
  static const char* const kBeginnings[] = {
      "Register message ( ", "Register field ( ", "filename to import ",
      "searching for message ", "Error in file "};
  for (const char* beginning : kBeginnings) {
    if (line.rfind(beginning, 0) == 0) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> ProgressLines(const std::string& err) {
  std::vector<std::string> lines;
  for (const std::string& line : SplitLines(err)) {
    if (IsProgressLine(line)) lines.push_back(line);
  }
  return lines;
}

std::string WithoutProgressLines(const std::string& err) {
  std::string rest;
  for (const std::string& line : SplitLines(err)) {
    if (!IsProgressLine(line)) rest += line + "\n";
  }
  return rest;
}

size_t CountLines(const std::string& text, const std::string& line) {
  size_t count = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a newline still counts, while a final newline adds no empty line:
    // "a\n\n" holds one empty line, "a\n" none.
    if (end == std::string::npos) end = text.size();
    if (text.compare(start, end - start, line) == 0) ++count;
    start = end + 1;
  }
  return count;
}

}  // namespace hostile
