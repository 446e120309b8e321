/*
 * Runs a program to its end and returns its exit code and output. RunProcess makes one pipe each
 * for standard output and standard error, forks, lets Drain collect both streams and only then
 * waits for the child. The analyser helpers build an argument list from compile-time paths and
 * pass it through the same route.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace test_support {

namespace {

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Lets a caller store a descriptor directly. Whatever was held is overwritten without being
  // closed, so the Fd should be empty.
  int* out() { return &fd_; }
  void Reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

void MakePipe(Fd* read_end, Fd* write_end) {
  int fds[2];
  // O_CLOEXEC closes the original pipe ends when the child execs; the copies dup2 makes lack the
  // flag, so its standard streams stay open.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe2");
  }
  *read_end->out() = fds[0];
  *write_end->out() = fds[1];
}

// Reads both pipes until both reach end of file, so that neither can fill
// up and stall the child.
void Drain(Fd* out_fd, Fd* err_fd, std::string* out, std::string* err) {
  char buffer[65536];
  while (out_fd->get() >= 0 || err_fd->get() >= 0) {
    // poll skips a negative descriptor and sets its revents to 0, so a finished pipe can keep its
    // slot while the other is still read.
    pollfd fds[2] = {{out_fd->get(), POLLIN, 0}, {err_fd->get(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "poll");
    }
    Fd* sources[2] = {out_fd, err_fd};
    std::string* sinks[2] = {out, err};
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, not just POLLIN: a hang-up with no data left makes read return
      // 0, which ends that stream.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // An interrupted read keeps the pipe for the next round; other errors count as its end.
        sources[i]->Reset();
      }
    }
  }
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv) {
  if (argv.empty()) throw std::invalid_argument("RunProcess: empty argv");
  std::vector<char*> args;
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  Fd out_read, out_write, err_read, err_write;
  MakePipe(&out_read, &out_write);
  MakePipe(&err_read, &err_write);

  pid_t pid = fork();
  if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid == 0) {
    int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd >= 0) dup2(null_fd, STDIN_FILENO);
    dup2(out_write.get(), STDOUT_FILENO);
    dup2(err_write.get(), STDERR_FILENO);
    execvp(args[0], args.data());
    // Reached only if execvp fails. _exit skips exit handlers and the flushing of stdio buffers
    // copied from the parent.
    _exit(127);
  }
  // While the parent holds a write end, the pipe never reaches end of file and Drain would not
  // return.
  out_write.Reset();
  err_write.Reset();

  ProcessResult result{-1, {}, {}};
  // Draining comes before waitpid, since a child blocked on a full pipe could not exit.
  Drain(&out_read, &err_read, &result.out, &result.err);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string AnalyserPath() { return ANALYSER_BUILD_DIR "/analyser"; }
std::string PluginDir() { return ANALYSER_BUILD_DIR "/plugins"; }
std::string SourceDir() { return ANALYSER_SOURCE_DIR; }

std::vector<std::string> AnalyserArgv(const std::string& config_dir,
                                      const std::string& data_dir,
                                      const std::vector<std::string>& args,
                                      const std::string& plugin_dir) {
  std::vector<std::string> argv = {
      AnalyserPath(), "--plugin-dir", plugin_dir.empty() ? PluginDir() : plugin_dir,
      "--config-dir", config_dir, "--data-dir", data_dir};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

ProcessResult RunAnalyserProgram(const std::string& config_dir,
                                 const std::string& data_dir,
                                 const std::vector<std::string>& args,
                                 const std::string& plugin_dir) {
  return RunProcess(AnalyserArgv(config_dir, data_dir, args, plugin_dir));
}

}  // namespace test_support
