// Running the analyser as a child process on hostile input and reading
// back what it showed: the items of each frame below the host's own
// layers, and how much memory the child took at its peak.
#ifndef TESTS_HOSTILE_HOSTILE_RUN_H_
#define TESTS_HOSTILE_HOSTILE_RUN_H_

#include <string>
#include <vector>

#include "tests/support/console_capture.h"
#include "tests/support/packet_builder.h"

namespace hostile {

// Far above what any case here needs, far below what an unbounded buffer
// (a 4 GB PDU, a copy of every PDU) would take. AddressSanitizer keeps up
// to 256 MB of freed memory in quarantine besides.
#if defined(__SANITIZE_ADDRESS__)
const long kMemoryBoundKb = (300 + 256) * 1024;
#else
const long kMemoryBoundKb = 300 * 1024;
#endif

struct AnalyserRun {
  test_support::ProcessResult result;
  // The child's peak resident set. It counts from the fork, so the test
  // process itself must stay small.
  long max_rss_kb;
};

// The analyser with the plug-in of this build, config_dir as its
// personal configuration directory and no global data directory.
AnalyserRun RunAnalyser(const std::string& config_dir,
                        const std::vector<std::string>& args);

// tests/hostile/config: the bindings of hostile.proto.
std::string HostileConfigDir();

using test_support::SplitLines;

// From -V output: the lines of frame `number` that are not the Frame,
// Ethernet, IP, TCP or UDP items or below them, indentation kept.
std::vector<std::string> PayloadLines(const std::string& verbose_output,
                                      int number);

// A whole file's bytes, and writing them (to cut a capture).
using test_support::ReadFile;
using test_support::WriteFile;

// The plug-in's start-up progress lines in standard error (they begin
// with the fixed texts of its progress messages), in order; and
// standard error without them: the failure lines and the program's own.
std::vector<std::string> ProgressLines(const std::string& err);
std::string WithoutProgressLines(const std::string& err);

// How many lines of text are exactly line.
size_t CountLines(const std::string& text, const std::string& line);

}  // namespace hostile

#endif  // TESTS_HOSTILE_HOSTILE_RUN_H_
