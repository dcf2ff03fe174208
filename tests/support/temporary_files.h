// The temporary files the programs write beside a file they replace
// ("<name>.tmp." and six random characters), looked for after a run.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace trifex::test {

// Success when `directory` holds no such temporary file; otherwise a failure
// that names every one left (or says that the directory cannot be listed).
// A fixed name without the random part ("__worktodo__.tmp") is not one of
// them: the programs never create it, and tests plant links there.
::testing::AssertionResult no_temporary_files_in(const std::string& directory);

}  // namespace trifex::test
