#include "bench/child_process.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

namespace bench {

namespace {

double Seconds(const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; }

// The first KB of what the child wrote to standard error.
std::string ReadBack(FILE* file) {
  // The child wrote through a duplicate of this descriptor, which shares its file offset, so
  // reading must first go back to the start.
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
  double own_rss_mb = 0;  // VmHWM, as last read
};

// The process's own peak resident set in MB (VmHWM), 0 once it is gone:
// wait4's figure takes its children's too.
double PeakRssMb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 6, "VmHWM:") == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// execv does no PATH search, so argv[0] must be a path. The caller owns the returned err stream
// until Ended closes it.
Child StartChild(const std::vector<std::string>& argv,
                 const std::string& out_path) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  FILE* err = std::tmpfile();
  if (err == nullptr) throw std::runtime_error("tmpfile");
  std::fflush(nullptr);
  Child child{-1, err, {}};
  // Taken before the fork, so the wall time includes fork and exec.
  clock_gettime(CLOCK_MONOTONIC, &child.started);
  child.pid = fork();
  if (child.pid == 0) {
    // Opened for reading and writing, as it may serve as both input and output.
    const int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, STDIN_FILENO);
    const int out_fd =
        out_path.empty()
            ? null_fd
            : open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out_fd, STDOUT_FILENO);
    dup2(fileno(err), STDERR_FILENO);
    execv(args[0], args.data());
    // Reached only if execv failed. _exit skips the exit handlers and stdio buffers copied from
    // the parent, and the nonzero status makes Ended report a failure.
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
                   usage.ru_maxrss / 1024.0, child.own_rss_mb,
                   static_cast<double>(ended.tv_sec - child.started.tv_sec) +
                       (ended.tv_nsec - child.started.tv_nsec) / 1e9};
}

// count runs of argv at once, from this process; each one's cost in the
// order they ended, so that a wall time is the child's own.
std::vector<ChildCost> RunHere(const std::vector<std::string>& argv,
                               const std::string& out_path, int count) {
  std::vector<Child> children;
  for (int i = 0; i < count; ++i) children.push_back(StartChild(argv, out_path));
  std::vector<ChildCost> costs;
  while (costs.size() < children.size()) {
    int status = 0;
    rusage usage{};
    const pid_t pid = wait4(-1, &status, WNOHANG, &usage);
    if (pid < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("wait4");
    }
    if (pid == 0) {
      // Still running: their own peaks read every few milliseconds.
      for (Child& child : children) {
        child.own_rss_mb = std::max(child.own_rss_mb, PeakRssMb(child.pid));
      }
      const timespec pause{0, 3000000};
      nanosleep(&pause, nullptr);
      continue;
    }
    for (const Child& child : children) {
      if (child.pid == pid) costs.push_back(Ended(child, status, usage, argv[0]));
    }
  }
  return costs;
}

// The launcher: a process forked while the bench is still small, which
// starts every child. Linux keeps a process's peak RSS across exec, so a
// child forked from the grown bench would count the bench's pages as its
// own. Requests and replies go over two pipes, as counted strings.
FILE* launcher_requests = nullptr;
// Both stay null until StartLauncher, and Launch takes that as the sign to fork from this process.
FILE* launcher_replies = nullptr;

void PutCount(FILE* out, uint32_t n) { std::fwrite(&n, sizeof n, 1, out); }

void PutString(FILE* out, const std::string& text) {
  PutCount(out, static_cast<uint32_t>(text.size()));
  std::fwrite(text.data(), 1, text.size(), out);
}

bool GetCount(FILE* in, uint32_t* n) {
  return std::fread(n, sizeof *n, 1, in) == 1;
}

bool GetString(FILE* in, std::string* text) {
  uint32_t size;
  if (!GetCount(in, &size)) return false;
  text->resize(size);
  // An empty string is complete with its count alone; an empty out_path is valid and means
  // /dev/null.
  return size == 0 || std::fread(&(*text)[0], 1, size, in) == size;
}

// Reads the argument count, the arguments, the output path and the run count, in the order Launch
// writes them. It leaves only through _exit, when a request ends early.
[[noreturn]] void ServeLauncher(FILE* requests, FILE* replies) {
  for (;;) {
    uint32_t args = 0;
    uint32_t count = 0;
    std::vector<std::string> argv;
    std::string out_path;
    bool whole = GetCount(requests, &args);
    for (uint32_t i = 0; whole && i < args; ++i) {
      argv.emplace_back();
      whole = GetString(requests, &argv.back());
    }
    whole = whole && GetString(requests, &out_path) && GetCount(requests, &count);
    if (!whole) _exit(0);  // the bench has ended
    // A failed run becomes a reply of 0 and its text, so the launcher lives on for the next
    // request. The 1 is sent only once all costs are known.
    try {
      const std::vector<ChildCost> costs = RunHere(argv, out_path,
                                                   static_cast<int>(count));
      PutCount(replies, 1);
      for (const ChildCost& cost : costs) {
        // Raw struct bytes will do, since both ends are forks of one program.
        std::fwrite(&cost, sizeof cost, 1, replies);
      }
    } catch (const std::exception& e) {
      PutCount(replies, 0);
      PutString(replies, e.what());
    }
    std::fflush(replies);
  }
}

std::vector<ChildCost> Launch(const std::vector<std::string>& argv,
                              const std::string& out_path, int count) {
  if (launcher_requests == nullptr) return RunHere(argv, out_path, count);
  PutCount(launcher_requests, static_cast<uint32_t>(argv.size()));
  for (const std::string& arg : argv) PutString(launcher_requests, arg);
  PutString(launcher_requests, out_path);
  PutCount(launcher_requests, static_cast<uint32_t>(count));
  // Without this flush the request could stay in the buffer while both processes wait for each
  // other.
  std::fflush(launcher_requests);
  uint32_t ok = 0;
  if (!GetCount(launcher_replies, &ok)) {
    throw std::runtime_error("the launcher process is gone");
  }
  if (ok == 0) {
    std::string error;
    GetString(launcher_replies, &error);
    throw std::runtime_error(error);
  }
  std::vector<ChildCost> costs(static_cast<size_t>(count));
  for (ChildCost& cost : costs) {
    if (std::fread(&cost, sizeof cost, 1, launcher_replies) != 1) {
      throw std::runtime_error("the launcher process is gone");
    }
  }
  return costs;
}

}  // namespace

void StartLauncher() {
  int requests[2];
  int replies[2];
  if (pipe(requests) != 0 || pipe(replies) != 0) {
    throw std::runtime_error("pipe");
  }
  // StartChild flushes all streams inside the launcher, so output still pending at this fork would
  // be written twice.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    // If the launcher kept its copy of the write end, it would never see end of file when the
    // bench exits.
    close(requests[1]);
    close(replies[0]);
    ServeLauncher(fdopen(requests[0], "rb"), fdopen(replies[1], "wb"));
  }
  close(requests[0]);
  // Likewise, only with this copy closed does a dead launcher show as end of file in Launch.
  close(replies[1]);
  launcher_requests = fdopen(requests[1], "wb");
  launcher_replies = fdopen(replies[0], "rb");
}

ChildCost RunChild(const std::vector<std::string>& argv,
                   const std::string& out_path) {
  return Launch(argv, out_path, 1).front();
}

std::vector<ChildCost> RunChildrenTogether(
    const std::vector<std::string>& argv, int count) {
  return Launch(argv, "", count);
}

void KeepCheapest(ChildCost* best, const ChildCost& other) {
  best->cpu_seconds = std::min(best->cpu_seconds, other.cpu_seconds);
  best->max_rss_mb = std::min(best->max_rss_mb, other.max_rss_mb);
  best->own_rss_mb = std::min(best->own_rss_mb, other.own_rss_mb);
  best->wall_seconds = std::min(best->wall_seconds, other.wall_seconds);
}

ChildCost RunChildBest(const std::vector<std::string>& argv, int runs) {
  ChildCost best = RunChild(argv);
  for (int i = 1; i < runs; ++i) KeepCheapest(&best, RunChild(argv));
  return best;
}

}  // namespace bench
