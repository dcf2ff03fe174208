// Crash-safe replacement of a whole file: the new content goes to a temporary
// file in the target's directory, is flushed to the disk, and only then
// renamed over the target. Whatever happens to the process or the machine, the
// target afterwards holds either its old or its new content, never a mixture,
// a truncation or nothing. The directory is synced after the rename, so that
// after a power cut the new content is there, not the old one again.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

namespace trifex {

enum class replace_result {
  ok,
  temp_not_created,  // the temporary file could not be created
  write_failed,      // writing, flushing or closing the temporary file failed
  rename_failed,     // the temporary file could not take the target's place
};

// Creates a temporary file of a name of its own, `temp_name` followed by a
// dot and six random characters, in the directory of `target` (see
// create_unique_file: never through a link, never a file someone else
// holds), lets `fill` write the new content into it (returning false when it
// gave up), flushes and syncs it, gives it the permission bits of `target`
// (when that is a regular file) and renames it over `target`. A link at
// `target` is replaced, not followed: callers that mean the link's file pass
// its final target. The temporary file is removed whenever the replacement
// does not happen. errno tells the reason of a failure.
replace_result replace_file(const std::string& target, const std::string& temp_name,
                            const std::function<bool(std::FILE*)>& fill);

// Flushes `file`'s buffers and its data to the disk; false on any failure.
bool flush_to_disk(std::FILE* file);

// Syncs the directory of `path` (the current one for a bare name), so that
// a rename or removal in it survives a power cut. A file system that cannot
// sync a directory counts as done. False with errno on a failure.
bool sync_directory_of(const std::string& path);

// Removes `path` (never what a link there points to) and syncs its
// directory. False with errno when the removal failed (ENOENT included).
bool remove_durably(const std::string& path);

}  // namespace trifex
