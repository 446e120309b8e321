// Runs the program as a child and reports what it cost.
#ifndef BENCH_CHILD_PROCESS_H_
#define BENCH_CHILD_PROCESS_H_

#include <string>
#include <vector>

namespace bench {

struct ChildCost {
  double cpu_seconds;  // user + system time of the child
  double max_rss_mb;   // its peak resident set, or its children's if larger
  double own_rss_mb;   // its own peak resident set, as last seen alive
  double wall_seconds;  // from its start to its end
};

// Forks the process that starts every child from then on; call it first,
// while this process is small: a child's peak RSS counts what the
// process that forked it held. Without it, children are forked here.
void StartLauncher();

// Runs argv with standard input and output on /dev/null and standard
// error into a scratch file; throws, with that text, unless it exits 0.
// With out_path, standard output goes to that file instead.
ChildCost RunChild(const std::vector<std::string>& argv,
                   const std::string& out_path = "");

// count runs of argv at the same time (standard output on /dev/null),
// each one's cost, in the order they ended.
std::vector<ChildCost> RunChildrenTogether(const std::vector<std::string>& argv,
                                           int count);

// Each of best's figures lowered to other's where that is lower.
void KeepCheapest(ChildCost* best, const ChildCost& other);

// The cheapest of `runs` runs: minimum CPU, peak RSS and wall time.
ChildCost RunChildBest(const std::vector<std::string>& argv, int runs);

}  // namespace bench

#endif  // BENCH_CHILD_PROCESS_H_
