// A capture read from a pipe (-r -) is printed packet by packet as it
// is read, output to a pipe too: each packet's line comes before the
// writer sends the next packet.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/packet_builder.h"

extern char** environ;

namespace {

using test_support::Bytes;

// The analyser reading its standard input from one pipe and writing its
// standard output to another.
class PipedAnalyser {
 public:
  explicit PipedAnalyser(const std::vector<std::string>& args) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null",
                                     O_WRONLY, 0);
    for (int fd : {in[0], in[1], out[0], out[1]}) {
      posix_spawn_file_actions_addclose(&actions, fd);
    }
    std::vector<std::string> argv = {test_support::AnalyserPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (std::string& arg : argv) pointers.push_back(&arg[0]);
    pointers.push_back(nullptr);
    if (posix_spawn(&pid_, pointers[0], &actions, nullptr, pointers.data(),
                    environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }

  ~PipedAnalyser() {
    CloseInput();
    if (output_ >= 0) close(output_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  bool started() const { return pid_ > 0; }

  void Send(const std::string& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
      const ssize_t n = write(input_, bytes.data() + at, bytes.size() - at);
      if (n <= 0) return;
      at += static_cast<size_t>(n);
    }
  }

  void CloseInput() {
    if (input_ >= 0) close(input_);
    input_ = -1;
  }

  // Reads the output until it holds lines lines, or the time is up.
  std::string ReadLines(size_t lines, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::count(read_.begin(), read_.end(), '\n') <
           static_cast<std::ptrdiff_t>(lines)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd ready = {output_, POLLIN, 0};
      if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[4096];
      const ssize_t n = read(output_, buffer, sizeof buffer);
      if (n <= 0) break;
      read_.append(buffer, static_cast<size_t>(n));
    }
    return read_;
  }

  // Waits for the end: the exit status, or -1.
  int Wait() {
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string read_;
};

TEST(PipeInputTest, EachPacketIsPrintedAsItIsRead) {
  // A capture of three datagrams, sent one record at a time: the 24-byte
  // file header with the first, then 16 bytes of record header and the
  // frame for each.
  test_support::TempDir dir;
  const std::string path = dir.path() + "/three.pcap";
  std::vector<Bytes> frames;
  {
    test_support::PcapWriter writer(path);
    for (uint16_t i = 0; i < 3; ++i) {
      frames.push_back(test_support::UdpFrame({"10.0.0.1", 40000},
                                              {"10.0.0.2", 9}, {'x'}, i));
      writer.Write(frames.back(), 1700000000, i);
    }
  }
  const std::string capture = test_support::ReadFile(path);
  std::vector<std::string> pieces;
  size_t at = 0;
  for (const Bytes& frame : frames) {
    const size_t end = (at == 0 ? 24 : at) + 16 + frame.size();
    pieces.push_back(capture.substr(at, end - at));
    at = end;
  }
  ASSERT_EQ(at, capture.size());

  test_support::TempDir config;
  PipedAnalyser analyser({"--config-dir", config.path(), "--data-dir",
                          config.path(), "--plugin-dir", config.path(), "-r",
                          "-"});
  ASSERT_TRUE(analyser.started());
  for (size_t i = 0; i < pieces.size(); ++i) {
    analyser.Send(pieces[i]);
    // The line comes while the input is still open.
    const std::string out =
        analyser.ReadLines(i + 1, std::chrono::milliseconds(20000));
    ASSERT_EQ(std::count(out.begin(), out.end(), '\n'),
              static_cast<std::ptrdiff_t>(i + 1))
        << "packet " << i + 1 << " not printed before the next was sent:\n"
        << out;
  }
  analyser.CloseInput();
  EXPECT_EQ(analyser.Wait(), 0);
}

}  // namespace
