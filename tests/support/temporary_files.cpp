/*
 * Scans one directory, without descending into subdirectories, and turns leftover names into a
 * GoogleTest result.
 */
#include "support/temporary_files.h"

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <system_error>
#include <vector>

namespace trifex::test {

::testing::AssertionResult no_temporary_files_in(const std::string& directory) {
  std::error_code ec;
  std::vector<std::string> left;
  // A failed increment also ends the loop, so ec must be checked before an empty list can count as
  // success.
  for (std::filesystem::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find(".tmp.") != std::string::npos) left.push_back(name);
  }
  if (ec) return ::testing::AssertionFailure() << "cannot list " << directory << ": " << ec.message();
  if (left.empty()) return ::testing::AssertionSuccess();
  // Directory order is unspecified; sorting keeps the message stable.
  std::sort(left.begin(), left.end());
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  failure << "temporary files left in " << directory << ":";
  // A leak at every write can leave hundreds; the first few tell the story.
  constexpr std::size_t kShown = 10;
  for (std::size_t i = 0; i < left.size() && i < kShown; ++i) failure << " " << left[i];
  // With 12 files left, ten are named, followed by "and 2 more".
  if (left.size() > kShown) failure << " and " << left.size() - kShown << " more";
  return failure;
}

}  // namespace trifex::test
