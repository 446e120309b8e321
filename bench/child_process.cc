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

// A child started and not yet waited for.
struct Child {
  pid_t pid;
  FILE* err;  // its standard error
  timespec started;
};

Child StartChild(const std::vector<std::string>& argv,
                 const std::string& out_path) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  FILE* err = std::tmpfile();
  if (err == nullptr) throw std::runtime_error("tmpfile");
  std::fflush(nullptr);
  Child child{-1, err, {}};
  clock_gettime(CLOCK_MONOTONIC, &child.started);
  child.pid = fork();
  if (child.pid == 0) {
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
  if (child.pid < 0) {
    std::fclose(err);
    throw std::runtime_error("fork");
  }
  return child;
}

// The cost of the child that ended with status and usage, just now.
ChildCost Ended(const Child& child, int status, const rusage& usage,
                const std::string& name) {
  timespec ended{};
  clock_gettime(CLOCK_MONOTONIC, &ended);
  const std::string text = ReadBack(child.err);
  std::fclose(child.err);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(name + " failed: " + text);
  }
  return ChildCost{Seconds(usage.ru_utime) + Seconds(usage.ru_stime),
                   usage.ru_maxrss / 1024.0,
                   static_cast<double>(ended.tv_sec - child.started.tv_sec) +
                       (ended.tv_nsec - child.started.tv_nsec) / 1e9};
}

}  // namespace

ChildCost RunChild(const std::vector<std::string>& argv,
                   const std::string& out_path) {
  const Child child = StartChild(argv, out_path);
  int status = 0;
  rusage usage{};
  while (wait4(child.pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  return Ended(child, status, usage, argv[0]);
}

std::vector<ChildCost> RunChildrenTogether(
    const std::vector<std::string>& argv, int count) {
  std::vector<Child> children;
  for (int i = 0; i < count; ++i) children.push_back(StartChild(argv, ""));
  std::vector<ChildCost> costs;
  // Each as it ends, so that its wall time is its own.
  while (costs.size() < children.size()) {
    int status = 0;
    rusage usage{};
    const pid_t pid = wait4(-1, &status, 0, &usage);
    if (pid < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("wait4");
    }
    for (const Child& child : children) {
      if (child.pid == pid) costs.push_back(Ended(child, status, usage, argv[0]));
    }
  }
  return costs;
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
