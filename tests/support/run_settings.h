// What the end-to-end tests run the programs with.
#pragma once

#include <string>
#include <vector>

namespace trifex::test {

// The extra environment of a run: two host-device workers, since the tests
// run side by side and each program would otherwise start one per processor.
inline const std::vector<std::string> kEnv = {"TRIFEX_HOST_WORKERS=2"};

// trifex.ini of an unattended run from worktodo.txt: the host sieve with
// small grids, checkpoints every `checkpoint_delay` seconds, add-file checks
// every `addfile_delay` seconds (0: none), and a progress line that names the
// class, so that a test can follow the run and find where it stopped.
inline std::string unattended_ini(const std::string& checkpoint_delay = "30",
                                  const std::string& addfile_delay = "0") {
  return "SieveOnGPU=0\nGridSize=0\nWorkFileAddDelay=" + addfile_delay + "\nCheckpoints=1\nCheckpointDelay=" +
         checkpoint_delay + "\nProgressHeader=hdr\nProgressFormat=class %C done %c\n";
}

}  // namespace trifex::test
