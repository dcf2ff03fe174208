// Results that cannot be saved, in real processes: a file size limit that
// stops the append in the middle of a line, and a stop request after a loss.
// Either way the file holds whole lines only, the assignment stays to be done
// again, and the exit status says that results were lost.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/live_process.h"
#include "support/process_runner.h"
#include "support/run_settings.h"
#include "support/text_parts.h"

namespace trifex::test {
namespace {

std::string ini() {
  return "SieveOnGPU=0\nGridSize=0\nWorkFileAddDelay=0\nCheckpoints=1\nCheckpointDelay=30\nStopAfterFactor=1\n";
}

// The unit of `ulimit -f` in bash (1024 bytes, but 512 in POSIX mode and in
// other shells), measured rather than assumed: the size a one-unit limit
// lets a write reach.
off_t ulimit_block_bytes(const scratch_dir& dir) {
  run_process("/bin/bash", {"-c", "ulimit -f 1 && exec head -c 8192 /dev/zero > probe"}, dir.path());
  struct stat state;
  if (stat((dir.path() + "/probe").c_str(), &state) != 0) return 0;
  return state.st_size;
}

TEST(LostResults, FileSizeLimitLeavesNoTornLineAndTheRerunWritesWholeLines) {
  scratch_dir dir;
  const off_t block = ulimit_block_bytes(dir);
  ASSERT_TRUE(block == 512 || block == 1024) << block;
  constexpr int kBlocks = 4;
  // The factor line of the stage would pass the limit 10 bytes in.
  const std::string earlier = std::string(kBlocks * block - 11, '#') + "\n";
  dir.write_file("results.txt", earlier);
  dir.write_file("trifex.ini", ini());
  const std::string work = "Factor=60000253,33,34\n";
  dir.write_file("worktodo.txt", work);

  const process_result limited = run_process(
      "/bin/bash", {"-c", "ulimit -f " + std::to_string(kBlocks) + " && exec " + TRIFEX_BIN + " -v 0"}, dir.path(),
      kEnv);
  EXPECT_EQ(limited.exit_status, 2) << limited.output;  // not killed by SIGXFSZ (128 + 25)
  EXPECT_NE(limited.output.find(
                "M60000253 has a factor: 4343418314671\n"
                "WARNING: can't write to \"results.txt\" (File too large), this result is not saved!\n"),
            std::string::npos)
      << limited.output;
  EXPECT_NE(limited.output.find("ERROR: results of this stage could not be saved in \"results.txt\""),
            std::string::npos)
      << limited.output;
  EXPECT_EQ(dir.read_file("results.txt"), earlier);
  EXPECT_EQ(dir.read_file("worktodo.txt"), work);

  const process_result rerun = run_process(TRIFEX_BIN, {"-v", "0"}, dir.path(), kEnv);
  EXPECT_EQ(rerun.exit_status, 0) << rerun.output;
  const std::string results = dir.read_file("results.txt");
  ASSERT_EQ(results.substr(0, earlier.size()), earlier);
  EXPECT_EQ(lines_of(results.substr(earlier.size())),
            (std::vector<std::string>{"M60000253 has a factor: 4343418314671 [TF:33:34:trifex 0.21 75bit_mul32]",
                                      "found 1 factor for M60000253 from 2^33 to 2^34 [trifex 0.21 75bit_mul32]"}));
  EXPECT_EQ(dir.read_file("worktodo.txt"), "");
}

// One Ctrl-C after a loss ends the run in order, two end it at once: both
// must report the loss in the exit status.
class StopAfterLoss : public ::testing::TestWithParam<int> {};

TEST_P(StopAfterLoss, ExitStatusSaysResultsWereLost) {
  const int signals = GetParam();
  scratch_dir dir;
  dir.write_file("trifex.ini", ini());
  const std::string work = "Factor=100003,20,30\n";
  dir.write_file("worktodo.txt", work);
  ASSERT_EQ(mkdir((dir.path() + "/results.txt").c_str(), 0755), 0);

  live_process p(TRIFEX_BIN, {"-v", "1"}, dir.path(), kEnv);
  ASSERT_TRUE(p.wait_for("this result is not saved!\n")) << p.output();
  p.send(SIGINT);
  if (signals == 2) {
    ASSERT_TRUE(p.wait_for("press ^C again to exit immediately\n")) << p.output();
    p.send(SIGINT);
  }
  const process_result r = p.finish();
  EXPECT_EQ(r.exit_status, 2) << r.output;
  if (signals == 1) {
    EXPECT_NE(r.output.find("ERROR: results of this stage could not be saved in \"results.txt\"; the assignment "
                            "stays in \"worktodo.txt\"\n       and will be done again.\n"),
              std::string::npos)
        << r.output;
  } else {
    EXPECT_NE(r.output.find("trifex will exit NOW!\n"), std::string::npos) << r.output;
  }
  EXPECT_EQ(dir.read_file("worktodo.txt"), work);
}

INSTANTIATE_TEST_SUITE_P(Signals, StopAfterLoss, ::testing::Values(1, 2),
                         [](const auto& info) { return info.param == 1 ? "one" : "two"; });

}  // namespace
}  // namespace trifex::test
