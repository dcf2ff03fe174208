/*
 * Settles how many workers to run by combining three sources: the CPU affinity mask, the CPU
 * quotas of the process's cgroups, and an environment setting that overrides both. Throughout the
 * quota code 0 means "no limit", so unreadable files and absent quotas drop out of each minimum
 * instead of winning it. Parsing is kept apart from the process's own state: cgroup_cpu_limit and
 * choose_worker_count take their inputs as arguments, while usable_cpu_count and
 * worker_count_setting supply the real ones.
 */
#include "platform/host/worker_count.h"

#include <sched.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace trifex::hostdev {

namespace {

// Tries masks of 1024, 4096 and so on up to 1048576 CPUs, because the kernel answers EINVAL when
// the mask is smaller than its own. Another error or a failed allocation ends the search and
// leaves the answer to hardware_concurrency, which may be 0.
unsigned affinity_cpu_count() {
  // The mask may be larger than cpu_set_t on machines with very many CPUs.
  for (int cpus = CPU_SETSIZE; cpus <= (1 << 20); cpus *= 4) {
    cpu_set_t* const set = CPU_ALLOC(cpus);
    if (set == nullptr) break;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    const int rc = sched_getaffinity(0, size, set);
    // Saved before CPU_FREE, which could overwrite errno.
    const int error = errno;
    const int count = rc == 0 ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (rc == 0) return static_cast<unsigned>(count);
    if (error != EINVAL) break;
  }
  return std::thread::hardware_concurrency();
}

// A file that cannot be opened yields an empty string, which the callers' parsing then treats as
// no limit.
std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// quota / period rounded up, 0 for no quota.
unsigned cpus_of_quota(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return 0;
  // Rounds up, so a quota of 150000 over a period of 100000 gives 2 CPUs and one of 50000 still
  // gives 1.
  return static_cast<unsigned>((quota + period - 1) / period);
}

// Version 2: "max 100000" or "<quota> <period>".
unsigned cpu_max_limit(const std::string& dir) {
  std::istringstream in(read_text(dir + "/cpu.max"));
  // Read as text because the first field may be the word "max".
  std::string quota;
  long long period = 0;
  if (!(in >> quota >> period) || quota == "max") return 0;
  return cpus_of_quota(std::atoll(quota.c_str()), period);
}

// Version 1: cpu.cfs_quota_us (-1 for none) and cpu.cfs_period_us.
unsigned cfs_quota_limit(const std::string& dir) {
  long long quota = 0, period = 0;
  std::istringstream quota_in(read_text(dir + "/cpu.cfs_quota_us"));
  std::istringstream period_in(read_text(dir + "/cpu.cfs_period_us"));
  if (!(quota_in >> quota) || !(period_in >> period)) return 0;
  return cpus_of_quota(quota, period);
}

// The smallest limit of the cgroup at `path` under `root` and of its
// ancestors up to the root. Inside a container the path may name a cgroup
// outside the container's view; its levels that do not exist are skipped.
unsigned smallest_limit_up_to_root(const std::string& root, std::string path,
                                   unsigned (*limit_of)(const std::string&)) {
  unsigned smallest = 0;
  // With path "/a/b" the loop asks root/a/b, then root/a, then root itself, whose path is empty
  // and ends it. An ancestor's quota binds its descendants too, hence the minimum over all levels.
  for (;;) {
    const unsigned limit = limit_of(root + path);
    if (limit > 0 && (smallest == 0 || limit < smallest)) smallest = limit;
    const auto slash = path.find_last_of('/');
    if (path.empty() || slash == std::string::npos) break;
    path.erase(slash);
  }
  return smallest;
}

// Compares whole names, so "cpu,cpuacct" matches but "cpuset" alone does not.
bool lists_cpu_controller(const std::string& controllers) {
  std::istringstream in(controllers);
  std::string name;
  while (std::getline(in, name, ',')) {
    if (name == "cpu") return true;
  }
  return false;
}

}  // namespace

unsigned cgroup_cpu_limit(const std::string& proc_cgroup, const std::string& mount_root) {
  unsigned smallest = 0;
  std::istringstream lines(proc_cgroup);
  std::string line;
  while (std::getline(lines, line)) {
    // hierarchy-id:controllers:path
    const auto first = line.find(':');
    // Only the first two colons separate fields; later ones stay part of the path.
    const auto second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    std::string path = line.substr(second + 1);
    // Turns the root path "/" into an empty one, so that the root is looked up once and without a
    // doubled slash.
    if (!path.empty() && path.back() == '/') path.pop_back();
    unsigned limit = 0;
    // Version 2 has the single line "0::<path>", with hierarchy 0 and no controllers; on a mixed
    // system both kinds of line may contribute a limit.
    if (line.compare(0, first, "0") == 0 && controllers.empty()) {
      limit = smallest_limit_up_to_root(mount_root, path, cpu_max_limit);
    } else if (lists_cpu_controller(controllers)) {
      limit = smallest_limit_up_to_root(mount_root + "/cpu", path, cfs_quota_limit);
    }
    if (limit > 0 && (smallest == 0 || limit < smallest)) smallest = limit;
  }
  return smallest;
}

unsigned usable_cpu_count() {
  unsigned cpus = affinity_cpu_count();
  const unsigned quota = cgroup_cpu_limit(read_text("/proc/self/cgroup"), "/sys/fs/cgroup");
  // A count of 0 means the CPU number is unknown, in which case the quota alone decides.
  if (quota > 0 && (cpus == 0 || quota < cpus)) cpus = quota;
  return cpus == 0 ? 1 : cpus;
}

worker_count_choice choose_worker_count(const char* setting, unsigned usable_cpus) {
  worker_count_choice choice;
  choice.count = usable_cpus == 0 ? 1 : usable_cpus;
  if (setting == nullptr || *setting == '\0') return choice;
  const std::string text(setting);
  // Eighteen digits always fit in unsigned long long, so strtoull cannot overflow. Signs, spaces
  // and suffixes are rejected here, while leading zeros pass: "008" gives 8.
  if (text.find_first_not_of("0123456789") == std::string::npos && text.size() <= 18) {
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    if (value >= 1 && value <= max_workers) {
      choice.count = static_cast<unsigned>(value);
      return choice;
    }
  }
  choice.warning = "WARNING: TRIFEX_HOST_WORKERS=\"" + text + "\" is not a number from 1 to " +
                   std::to_string(max_workers) + "; using " + std::to_string(choice.count) +
                   (choice.count == 1 ? " worker" : " workers") + ", one per CPU this process may run on\n";
  return choice;
}

unsigned worker_count_setting() {
  const worker_count_choice choice = choose_worker_count(std::getenv("TRIFEX_HOST_WORKERS"), usable_cpu_count());
  if (!choice.warning.empty()) {
    std::fputs(choice.warning.c_str(), stdout);
    std::fflush(stdout);
  }
  return choice.count;
}

}  // namespace trifex::hostdev
