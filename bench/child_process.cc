#include "bench/child_process.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace bench {

namespace {

double Seconds(const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; }

// The first KB of what the child wrote to standard error.
std::string ReadBack(FILE* file) {
  std::rewind(file);
  char text[1024];
  size_t n = std::fread(text, 1, sizeof text - 1, file);
  return std::string(text, n);
}

}  // namespace

ChildCost RunChild(const std::vector<std::string>& argv,
                   const std::string& out_path) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  FILE* err = std::tmpfile();
  if (err == nullptr) throw std::runtime_error("tmpfile");
  std::fflush(nullptr);
  timespec started{};
  clock_gettime(CLOCK_MONOTONIC, &started);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, STDIN_FILENO);
    const int out_fd =
        out_path.empty()
            ? null_fd
            : open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out_fd, STDOUT_FILENO);
    dup2(fileno(err), STDERR_FILENO);
    execv(args[0], args.data());
    _exit(127);
  }
  if (pid < 0) {
    std::fclose(err);
    throw std::runtime_error("fork");
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  timespec ended{};
  clock_gettime(CLOCK_MONOTONIC, &ended);
  const std::string text = ReadBack(err);
  std::fclose(err);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(argv[0] + " failed: " + text);
  }
  return ChildCost{Seconds(usage.ru_utime) + Seconds(usage.ru_stime),
                   usage.ru_maxrss / 1024.0,
                   static_cast<double>(ended.tv_sec - started.tv_sec) +
                       (ended.tv_nsec - started.tv_nsec) / 1e9};
}

void KeepCheapest(ChildCost* best, const ChildCost& other) {
  best->cpu_seconds = std::min(best->cpu_seconds, other.cpu_seconds);
  best->max_rss_mb = std::min(best->max_rss_mb, other.max_rss_mb);
  best->wall_seconds = std::min(best->wall_seconds, other.wall_seconds);
}

ChildCost RunChildBest(const std::vector<std::string>& argv, int runs) {
  ChildCost best = RunChild(argv);
  for (int i = 1; i < runs; ++i) KeepCheapest(&best, RunChild(argv));
  return best;
}

}  // namespace bench
