// A program running beside a test: started, watched through what it
// writes, signalled and waited for. Its standard output and error go to
// files of its own, or its output to a pipe the test may close.
#ifndef TESTS_SUPPORT_BACKGROUND_PROCESS_H_
#define TESTS_SUPPORT_BACKGROUND_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace test_support {

class BackgroundProcess {
 public:
  enum class Output { kFile, kPipe };
  // Wait()'s result for a program that had to be killed.
  static constexpr int kTimedOut = -2;

  explicit BackgroundProcess(const std::vector<std::string>& argv,
                             Output output = Output::kFile);
  // Kills the program if it still runs.
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  // Waits until its standard error holds text; false when it ended, or
  // the time ran out, first.
  bool WaitForError(const std::string& text, std::chrono::milliseconds limit);
  void Signal(int signal);
  // Closes the reading end of the output pipe (Output::kPipe).
  void CloseOutput();
  // Waits for the end: the exit status, -1 after a signal, kTimedOut
  // (killed) when it did not end within limit.
  int Wait(std::chrono::milliseconds limit);

  std::string out() const;  // Output::kFile only
  std::string err() const;

 private:
  // Reaps the program if it has ended; true when it has.
  bool Ended();

  TempDir dir_;
  pid_t pid_ = -1;
  int exit_code_ = -1;
  int pipe_read_ = -1;
};

}  // namespace test_support

#endif  // TESTS_SUPPORT_BACKGROUND_PROCESS_H_
