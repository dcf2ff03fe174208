// The worker threads of the host device as the program sees them: an
// unusable TRIFEX_HOST_WORKERS, and workers the system refuses to start.
#include <gtest/gtest.h>

#include <string>

#include "support/process_runner.h"

namespace trifex::test {
namespace {

TEST(HostWorkers, UnusableSettingWarnsAndTheDeviceUsesWhatItSays) {
  for (const char* setting : {"0", "4x"}) {
    scratch_dir dir;
    const process_result r =
        run_process(TRIFEX_BIN, {"-x"}, dir.path(), {std::string("TRIFEX_HOST_WORKERS=") + setting});
    const std::string head = std::string("WARNING: TRIFEX_HOST_WORKERS=\"") + setting +
                             "\" is not a number from 1 to 4096; using ";
    const std::string tail = ", one per CPU this process may run on\n\nCUDA device info\n";
    const auto at = r.output.find(head);
    ASSERT_NE(at, std::string::npos) << r.output;
    const auto end = r.output.find(tail, at);
    ASSERT_NE(end, std::string::npos) << r.output;
    // "<n> worker" or "<n> workers"
    const std::string used = r.output.substr(at + head.size(), end - at - head.size());
    const std::string count = used.substr(0, used.find(' '));
    EXPECT_TRUE(used == count + " workers" || used == count + " worker") << used;
    EXPECT_NE(r.output.find("  number of multiprocessors " + count + "\n"), std::string::npos) << r.output;
  }
}

TEST(HostWorkers, WorkersThatCannotStartEndWithTheDeviceSelectionError) {
#if defined(__SANITIZE_ADDRESS__)
#define TRIFEX_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TRIFEX_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef TRIFEX_ADDRESS_SANITIZER
  GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
#endif
  // 4096 thread stacks cannot fit into a few hundred MiB of address space,
  // the rest of start-up easily does.
  scratch_dir dir;
  const process_result r =
      run_process("/bin/sh", {"-c", "ulimit -v 500000 && exec \"$0\" -x", TRIFEX_BIN}, dir.path(),
                  {"TRIFEX_HOST_WORKERS=4096"});
  EXPECT_EQ(r.exit_status, 1) << r.output;
  const std::string error = "\nERROR: the host device could not start its worker threads: ";
  const auto at = r.output.find(error);
  ASSERT_NE(at, std::string::npos) << r.output;
  const std::string rest = r.output.substr(at + error.size());
  EXPECT_NE(rest.find(" of 4096 worker threads)\n"
                      "cudaSetDevice(0) failed\n"
                      "  cudaGetLastError() returned 3: initialization error\n"),
            std::string::npos)
      << r.output;
  EXPECT_EQ(r.output.find("CUDA device info"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace trifex::test
