/*
 * The constructor forks and execs a program with its output and error sent to files in a temporary
 * directory, or its output to a pipe, and the other methods then poll it. pid_ carries the state:
 * positive until the child is reaped, then -1, so that no later signal can hit a process that
 * reused the number. Both waiting loops go through Ended(), which reaps the child and keeps its
 * status, so Wait() still gives the result after WaitForError() has seen the end.
 */
#include "tests/support/background_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace test_support {

namespace {

constexpr std::chrono::milliseconds kPollInterval(20);

}  // namespace

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv,
                                     Output output) {
  if (argv.empty()) throw std::invalid_argument("BackgroundProcess: no argv");
  std::vector<char*> args;
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  int fds[2] = {-1, -1};
  // The exec'd program keeps only the copy that dup2 puts on its standard output, since dup2
  // clears the close-on-exec flag there.
  if (output == Output::kPipe && pipe2(fds, O_CLOEXEC) != 0)
    throw std::system_error(errno, std::generic_category(), "pipe2");
  // Made here, so that they can be read before the program writes.
  const std::string out_path = dir_.WriteFile("out", "");
  const std::string err_path = dir_.WriteFile("err", "");
  pid_ = fork();
  if (pid_ < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid_ == 0) {
    // A signal mask survives fork and exec; without this, signals blocked in the test would stay
    // blocked in the program.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int in = open("/dev/null", O_RDONLY);
    const int out = output == Output::kPipe
                        ? fds[1]
                        : open(out_path.c_str(), O_WRONLY);
    const int err = open(err_path.c_str(), O_WRONLY);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    execvp(args[0], args.data());
    // _exit skips the exit handlers and stdio buffers copied from the test process.
    _exit(127);
  }
  if (output == Output::kPipe) {
    // While this copy stays open, a reader of the pipe would never see its end.
    close(fds[1]);
    pipe_read_ = fds[0];
  }
}

BackgroundProcess::~BackgroundProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  CloseOutput();
}

bool BackgroundProcess::Ended() {
  if (pid_ < 0) return true;
  int status;
  if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
  pid_ = -1;
  exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return true;
}

bool BackgroundProcess::WaitForError(const std::string& text,
                                     std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Taken before the file is read, so that text written just before the end is still found.
    const bool ended = Ended();
    if (err().find(text) != std::string::npos) return true;
    if (ended || std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
}

void BackgroundProcess::Signal(int signal) {
  if (pid_ > 0) kill(pid_, signal);
}

void BackgroundProcess::CloseOutput() {
  if (pipe_read_ >= 0) close(pipe_read_);
  pipe_read_ = -1;
}

int BackgroundProcess::Wait(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!Ended()) {
    if (std::chrono::steady_clock::now() >= end) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
      exit_code_ = kTimedOut;
      break;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  return exit_code_;
}

std::string BackgroundProcess::out() const {
  return ReadFile(dir_.path() + "/out");
}

std::string BackgroundProcess::err() const {
  return ReadFile(dir_.path() + "/err");
}

}  // namespace test_support
