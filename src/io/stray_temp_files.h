// The program's own temporary files left behind by a kill or a crash: each
// is whole-file content that never took its target's place, so nothing is
// lost by removing them, and left alone they pile up run after run.
#pragma once

#include <string>
#include <vector>

namespace trifex {

// Whether `name` is one of the program's temporary file names: the prefix
// of a rewrite of the assignment file ("__worktodo__.tmp") or of a
// checkpoint ("M<digits>.ckp.tmp"), a dot and six letters or digits.
bool is_own_temp_name(const std::string& name);

// Removes the regular files of those names in `directory` (never a link,
// a directory or anything else of the name) and syncs the directory.
// Only for a directory whose lock this process holds: another program's
// temporary files there would be in use. Returns the names removed.
std::vector<std::string> remove_stray_temp_files(const std::string& directory);

}  // namespace trifex
