// One program at a time in a working directory: two of them would take the
// same first assignment, write the same checkpoint and rewrite the same
// assignment file under each other's feet. The lock is an advisory lock
// (flock) on the file `trifex.lock`, held by an open descriptor for the whole
// run; the system drops it when the process ends in any way, a kill
// included, so a stale lock file never blocks a restart. The file itself
// stays (removing it would let a third program lock a new file while the
// second still holds the old one).
#pragma once

#include <string>

#include "io/regular_file.h"

namespace trifex {

constexpr const char* kDirectoryLockName = "trifex.lock";

enum class lock_outcome {
  held,         // this process holds the lock
  taken,        // another process holds it
  unavailable,  // the lock file cannot be made or locked; errno says why
};

class directory_lock {
 public:
  directory_lock() = default;
  directory_lock(const directory_lock&) = delete;
  directory_lock& operator=(const directory_lock&) = delete;

  // Opens or creates `path` (never through a link, never blocking on a FIFO)
  // and tries to lock it without waiting.
  lock_outcome acquire(const std::string& path);

 private:
  unique_fd fd_;
};

// Takes the lock of the working directory for the run and removes the
// program's temporary files a crash left there (remove_stray_temp_files), or
// ends the process with status 1 and a message on stderr when another
// program holds it. When no lock can be had (a read-only directory, a file system without locks, a
// link or a directory at the lock's name), a warning on stderr says so and
// the run goes on unguarded.
void lock_working_directory(directory_lock* lock);

}  // namespace trifex
