// How many CPUs the process may keep busy: those its affinity mask
// allows, fewer when its control group's CPU quota allows less.
#ifndef HOST_PROGRAM_USABLE_CPUS_H_
#define HOST_PROGRAM_USABLE_CPUS_H_

#include <string>

namespace host {

// At least 1.
int UsableCpus();

// The CPUs a quota of cgroup v2's "cpu.max" text ("150000 100000")
// allows, rounded up; 0 for none ("max ...") or text it cannot read.
int CpusOfQuota(const std::string& cpu_max);

}  // namespace host

#endif  // HOST_PROGRAM_USABLE_CPUS_H_
