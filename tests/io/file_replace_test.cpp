#include "io/file_path.h"
#include "io/file_replace.h"
#include "io/unique_file.h"
#include "support/scratch_working_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace trifex {
namespace {

namespace fs = std::filesystem;

class FileReplace : public test::scratch_working_directory {};

TEST_F(FileReplace, UniqueNamesNeverOpenWhatIsThere) {
  // A link planted at the name that comes up first (a predicted name) is
  // passed over, and so is a plain file: the next name is taken.
  write("victim", "keep");
  fs::create_symlink("victim", "t.tmp.AAAAAA");
  write("t.tmp.BBBBBB", "other");
  const std::vector<std::string> draws = {"AAAAAA", "BBBBBB", "CCCCCC"};
  std::size_t next = 0;
  std::string path;
  const int fd = create_unique_file("t.tmp", &path, [&] { return draws[next++]; });
  ASSERT_GE(fd, 0);
  EXPECT_EQ(path, "t.tmp.CCCCCC");
  EXPECT_EQ(::write(fd, "new", 3), 3);
  ::close(fd);
  EXPECT_EQ(read("victim"), "keep");
  EXPECT_EQ(read("t.tmp.BBBBBB"), "other");
  EXPECT_TRUE(fs::is_symlink("t.tmp.AAAAAA"));
  EXPECT_EQ(read("t.tmp.CCCCCC"), "new");

  // Only taken names: it gives up rather than spin.
  EXPECT_EQ(create_unique_file("t.tmp", &path, [] { return std::string("AAAAAA"); }), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(path, "");

  // The random draw: six letters or digits, and not twice the same.
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const std::string s = random_name_suffix();
    EXPECT_EQ(s.size(), 6u);
    EXPECT_TRUE(std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }));
    seen.insert(s);
  }
  EXPECT_EQ(seen.size(), 20u);
}

TEST_F(FileReplace, FinalLinkTarget) {
  fs::create_directory("disk");
  write("disk/real.txt", "x");
  fs::create_symlink("disk/hop", "chain");     // relative to the link's directory ...
  fs::create_symlink("real.txt", "disk/hop");  // ... at every hop
  fs::create_symlink((directory_ / "disk/real.txt").string(), "absolute");
  fs::create_symlink("disk/missing.txt", "dangling");
  fs::create_symlink("loop_b", "loop_a");
  fs::create_symlink("loop_a", "loop_b");
  struct link_case {
    const char* path;
    std::string target;
  };
  const std::vector<link_case> cases = {
      {"plain", "plain"},  // a missing name is its own end
      {"disk/real.txt", "disk/real.txt"},
      {"chain", "disk/real.txt"},
      {"absolute", (directory_ / "disk/real.txt").string()},
      {"dangling", "disk/missing.txt"},
  };
  for (const link_case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string target;
    ASSERT_TRUE(final_link_target(c.path, &target));
    EXPECT_EQ(target, c.target);
    EXPECT_EQ(directory_part(target), c.target.substr(0, c.target.rfind('/') + 1));
  }
  std::string target;
  EXPECT_FALSE(final_link_target("loop_a", &target));
  EXPECT_EQ(errno, ELOOP);
}

TEST_F(FileReplace, TemporaryFileLivesBesideTheTargetAndGoesOnEveryPath) {
  fs::create_directory("disk");
  write("disk/file", "old");
  ::chmod("disk/file", 0640);
  auto fill_with = [](const char* text, bool ok) {
    return [text, ok](std::FILE* out) { return std::fputs(text, out) >= 0 && ok; };
  };
  EXPECT_EQ(replace_file("disk/file", "x.tmp", fill_with("new", true)), replace_result::ok);
  EXPECT_EQ(read("disk/file"), "new");
  EXPECT_EQ(fs::status("disk/file").permissions(), fs::perms(0640));

  // The fill gives up: the old content stays, no temporary file remains.
  EXPECT_EQ(replace_file("disk/file", "x.tmp", fill_with("half", false)), replace_result::write_failed);
  EXPECT_EQ(read("disk/file"), "new");
  // A directory in the target's place cannot be replaced.
  fs::create_directory("disk/dir");
  EXPECT_EQ(replace_file("disk/dir", "x.tmp", fill_with("new", true)), replace_result::rename_failed);
  EXPECT_EQ(errno, EISDIR);
  // No directory to put the temporary file in.
  EXPECT_EQ(replace_file("none/file", "x.tmp", fill_with("new", true)), replace_result::temp_not_created);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(names("disk"), (std::vector<std::string>{"dir", "file"}));
  EXPECT_EQ(names(), std::vector<std::string>{"disk"});

  // A link at the target is replaced, never written through.
  write("victim", "keep");
  fs::create_symlink("victim", "link");
  EXPECT_EQ(replace_file("link", "x.tmp", fill_with("new", true)), replace_result::ok);
  EXPECT_FALSE(fs::is_symlink("link"));
  EXPECT_EQ(read("link"), "new");
  EXPECT_EQ(read("victim"), "keep");
}

}  // namespace
}  // namespace trifex
