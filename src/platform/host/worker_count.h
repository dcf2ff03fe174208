// How many worker threads the host device runs: one per CPU the process may
// use, unless TRIFEX_HOST_WORKERS says otherwise.
#pragma once

#include <string>

namespace trifex::hostdev {

constexpr unsigned max_workers = 4096;

// CPUs in the process's affinity mask (taskset, cpusets), lowered to a cgroup
// CPU quota rounded up when one applies; at least 1.
unsigned usable_cpu_count();

// The number of CPUs a cgroup CPU quota allows (quota / period rounded up),
// the smallest along the process's cgroup and its ancestors; 0 when no quota
// applies or none can be read. proc_cgroup is the text of /proc/self/cgroup,
// mount_root the cgroup file system's mount point (/sys/fs/cgroup), under
// which version 1 keeps the cpu controller in the directory "cpu".
unsigned cgroup_cpu_limit(const std::string& proc_cgroup, const std::string& mount_root);

struct worker_count_choice {
  unsigned count = 1;
  std::string warning;  // empty, or the whole "WARNING: ..." line for an unusable setting
};

// setting: the value of TRIFEX_HOST_WORKERS, or nullptr when it is not set
// (an empty value counts as not set). A whole decimal number from 1 to
// max_workers is used as it is; anything else falls back to usable_cpus with
// a warning that says so.
worker_count_choice choose_worker_count(const char* setting, unsigned usable_cpus);

// choose_worker_count for this process; prints the warning, if any.
unsigned worker_count_setting();

}  // namespace trifex::hostdev
