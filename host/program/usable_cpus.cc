#include "host/program/usable_cpus.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace host {

namespace {

std::string ReadLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The tightest quota of the process's cgroup v2 group and its parents;
// under cgroup v1, that of the cpu controller's group.
int CpusOfCgroup() {
  int least = 0;
  auto take = [&least](int cpus) {
    if (cpus > 0 && (least == 0 || cpus < least)) least = cpus;
  };
  std::ifstream groups("/proc/self/cgroup");
  std::string line;
  while (std::getline(groups, line)) {
    if (line.compare(0, 3, "0::") == 0) {
      std::string path = line.substr(3);
      for (;;) {
        take(CpusOfQuota(ReadLine("/sys/fs/cgroup" + path + "/cpu.max")));
        if (path.empty() || path == "/") break;
        path.erase(path.rfind('/'));
      }
    } else if (line.find(":cpu,") != std::string::npos ||
               line.find(":cpu:") != std::string::npos) {
      const std::string dir = "/sys/fs/cgroup/cpu" + line.substr(line.rfind(':') + 1);
      const std::string quota = ReadLine(dir + "/cpu.cfs_quota_us");
      const std::string period = ReadLine(dir + "/cpu.cfs_period_us");
      if (!quota.empty() && quota[0] != '-') take(CpusOfQuota(quota + " " + period));
    }
  }
  return least;
}

}  // namespace

int CpusOfQuota(const std::string& cpu_max) {
  std::istringstream in(cpu_max);
  long long quota = 0;
  long long period = 0;
  if (!(in >> quota >> period) || quota <= 0 || period <= 0) return 0;
  return static_cast<int>(std::max<long long>(1, (quota + period - 1) / period));
}

int UsableCpus() {
  int cpus = 0;
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) cpus = CPU_COUNT(&set);
  if (cpus <= 0) cpus = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  const int quota = CpusOfCgroup();
  if (quota > 0) cpus = std::min(cpus, quota);
  return std::max(cpus, 1);
}

}  // namespace host
