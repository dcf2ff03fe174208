// The host device's worker pool: how many workers it runs, and what happens
// when the system refuses to start them.
#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

#include "platform/host/execution_stats.h"
#include "platform/host/work_scheduler.h"
#include "platform/host/worker_count.h"
#include "support/process_runner.h"

namespace trifex {
namespace {

using hostdev::choose_worker_count;

// The fallback of 6 differs from each expected count, so a setting that was ignored would show.
// "0012" must be read as decimal 12, not as octal, and 4096 is the largest value accepted.
TEST(WorkerCount, ValidSettingIsUsedAsItIs) {
  struct valid_case {
    const char* setting;
    unsigned count;
  } const cases[] = {{"1", 1}, {"3", 3}, {"0012", 12}, {"4096", 4096}};
  for (const valid_case& c : cases) {
    const hostdev::worker_count_choice choice = choose_worker_count(c.setting, 6);
    EXPECT_EQ(choice.count, c.count) << c.setting;
    EXPECT_EQ(choice.warning, "") << c.setting;
  }
}

TEST(WorkerCount, UnsetOrEmptySettingUsesTheUsableCpusSilently) {
  for (const char* setting : {static_cast<const char*>(nullptr), ""}) {
    const hostdev::worker_count_choice choice = choose_worker_count(setting, 6);
    EXPECT_EQ(choice.count, 6u);
    EXPECT_EQ(choice.warning, "");
  }
}

// The whole text has to be a number in range: a trailing letter, a leading blank or a sign rejects
// it, and so does a value too large for 64 bits. The count then falls back to the usable CPUs, as
// if nothing had been set.
TEST(WorkerCount, InvalidSettingWarnsAndSaysWhatIsUsed) {
  for (const char* setting : {"0", "-1", "abc", "4x", " 4", "4097", "99999999999999999999999"}) {
    const hostdev::worker_count_choice choice = choose_worker_count(setting, 6);
    EXPECT_EQ(choice.count, 6u) << setting;
    EXPECT_EQ(choice.warning, std::string("WARNING: TRIFEX_HOST_WORKERS=\"") + setting +
                                  "\" is not a number from 1 to 4096; using 6 workers, one per CPU this process "
                                  "may run on\n");
  }
  // The comma is part of the searched text, so the plural "workers," would not match.
  EXPECT_NE(choose_worker_count("x", 1).warning.find("using 1 worker,"), std::string::npos);
}

TEST(WorkerCount, UsableCpusFollowTheAffinityMask) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  EXPECT_GE(hostdev::usable_cpu_count(), 1u);
  EXPECT_LE(hostdev::usable_cpu_count(), static_cast<unsigned>(CPU_COUNT(&all)));
  // This thread alone pinned to two CPUs (or the one it may use): as taskset
  // does for a whole process.
  cpu_set_t pinned;
  CPU_ZERO(&pinned);
  unsigned kept = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && kept < 2; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &pinned);
      ++kept;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof pinned, &pinned), 0);
  const unsigned usable = hostdev::usable_cpu_count();
  // The full mask is put back before the result is checked, so that later tests on this thread do
  // not run pinned.
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_GE(usable, 1u);
  EXPECT_LE(usable, kept);
}

// A cgroup file system in a scratch directory: each entry a file below the
// mount root and its content.
class CgroupQuota : public ::testing::Test {
 protected:
  // Replaces a file that already exists, which lets a test change a quota between two calls of
  // limit. The temporary stream closes at the end of its statement, so the content is written out
  // before limit reads it.
  void put(const std::string& file, const std::string& content) {
    const std::filesystem::path path = std::filesystem::path(root_.path()) / file;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << content;
  }
  // Takes the text of a /proc/self/cgroup file as an argument, so the cgroups of the real process
  // play no part. A result of 0 means that no limit was found.
  unsigned limit(const std::string& proc_cgroup) { return hostdev::cgroup_cpu_limit(proc_cgroup, root_.path()); }

  test::scratch_dir root_;
};

TEST_F(CgroupQuota, VersionTwoQuotaRoundsUpAndTheSmallestAncestorWins) {
  put("cpu.max", "max 100000\n");
  put("jobs/cpu.max", "400000 100000\n");
  put("jobs/one/cpu.max", "250000 100000\n");  // 2.5 CPUs: 3 workers
  EXPECT_EQ(limit("0::/jobs/one\n"), 3u);
  // The parent now allows 1.5 CPUs, rounded up to 2, which is tighter than the 3 of the child.
  put("jobs/cpu.max", "150000 100000\n");
  EXPECT_EQ(limit("0::/jobs/one\n"), 2u);
  put("jobs/cpu.max", "max 100000\n");
  put("jobs/one/cpu.max", "max 100000\n");
  EXPECT_EQ(limit("0::/jobs/one\n"), 0u);
}

// In version one a quota of -1 means unlimited. Half a CPU (50000 / 100000) must round up to 1,
// since 0 would read as no limit.
TEST_F(CgroupQuota, VersionOneCpuControllerQuota) {
  put("cpu/cpu.cfs_quota_us", "-1\n");
  put("cpu/cpu.cfs_period_us", "100000\n");
  put("cpu/box/cpu.cfs_quota_us", "50000\n");
  put("cpu/box/cpu.cfs_period_us", "100000\n");
  EXPECT_EQ(limit("12:memory:/box\n4:cpu,cpuacct:/box\n0::/\n"), 1u);
  // Controller names are compared whole: "cpuacct" merely begins with "cpu" and must not select
  // the quota of /box.
  EXPECT_EQ(limit("4:cpuacct:/box\n"), 0u);  // not the cpu controller
  EXPECT_EQ(limit("4:cpu,cpuacct:/\n"), 0u);
}

TEST_F(CgroupQuota, PathsOutsideTheMountedViewFallBackToItsRoot) {
  // Inside a container /proc/self/cgroup may name the host's path.
  put("cpu.max", "600000 100000\n");
  // The named path does not exist below the scratch root, so the quota of the root applies: 600000
  // / 100000 = 6. Text without a valid entry gives 0 even though the root has a quota.
  EXPECT_EQ(limit("0::/system.slice/container-1.scope\n"), 6u);
  EXPECT_EQ(limit("garbage\n"), 0u);
  EXPECT_EQ(limit(""), 0u);
}

// Starts the first `allowed` workers, then fails as pthread_create does when
// a thread or memory limit is reached.
struct failing_starter {
  unsigned allowed;
  // Shared by all copies of the starter, so the test can read the count from its own object
  // whichever copy the scheduler calls. The pointer also lets the const call operator change the
  // count.
  std::shared_ptr<unsigned> started = std::make_shared<unsigned>(0);
  std::thread operator()(std::function<void()> body) const {
    if (*started == allowed) throw std::system_error(EAGAIN, std::generic_category(), "thread");
    ++*started;
    return std::thread(std::move(body));
  }
};

// Adds one to the counter for each unit run, so the total shows whether units were lost or
// repeated. The counter is captured by reference and must outlive the operation; it is atomic
// because units may run on several workers.
std::unique_ptr<hostdev::operation> counting_operation(std::uint64_t units, std::atomic<unsigned>& counter) {
  auto op = std::make_unique<hostdev::operation>();
  op->units = units;
  op->run_unit = [&counter](std::uint64_t, hostdev::worker_context&) { ++counter; };
  return op;
}

// The third start throws, so 2 of the 4 requested workers had been started. The scheduler must
// survive this: it keeps the failure as text and still accepts both queued and blocking work.
TEST(WorkerStart, RefusedThreadIsReportedAndWorkStillRuns) {
  hostdev::execution_stats stats;
  const failing_starter starter{2};
  hostdev::work_scheduler scheduler(4, stats, starter);
  EXPECT_EQ(*starter.started, 2u);
  EXPECT_NE(scheduler.start_failure().find("(after 2 of 4 worker threads)"), std::string::npos)
      << scheduler.start_failure();
  // No worker is left to run queued work: it runs on the calling thread.
  std::atomic<unsigned> ran{0};
  const device::stream_t stream = scheduler.create_stream();
  ASSERT_EQ(scheduler.submit(stream, counting_operation(5, ran)), device::success);
  ASSERT_EQ(scheduler.submit_and_wait(counting_operation(3, ran)), device::success);
  // The count is read only after this call, when the 5 queued units and the 3 blocking ones have
  // run, giving 8.
  scheduler.synchronize();
  EXPECT_EQ(ran.load(), 8u);
  EXPECT_EQ(scheduler.query(stream), device::success);
  EXPECT_EQ(scheduler.destroy_stream(stream), device::success);
}

// The starter allows exactly the 3 threads requested, so a fourth start would throw. The count is
// read without a synchronize, because submit_and_wait returns only after its 7 units have run.
TEST(WorkerStart, AllWorkersStartedMeansNoFailure) {
  hostdev::execution_stats stats;
  hostdev::work_scheduler scheduler(3, stats, failing_starter{3});
  EXPECT_EQ(scheduler.start_failure(), "");
  std::atomic<unsigned> ran{0};
  ASSERT_EQ(scheduler.submit_and_wait(counting_operation(7, ran)), device::success);
  EXPECT_EQ(ran.load(), 7u);
}

}  // namespace
}  // namespace trifex
