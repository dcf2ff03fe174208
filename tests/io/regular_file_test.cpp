#include "io/regular_file.h"
#include "support/scratch_working_directory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "io/worktodo.h"

namespace trifex {
namespace {

namespace fs = std::filesystem;

// A uid that runs nothing here.
constexpr uid_t kOtherUser = 54321;

class RegularFile : public test::scratch_working_directory {
 protected:
  // A link at `name` to `to`, owned by another user; false when this user
  // may not give a link away (only root may).
  static bool foreign_link(const std::string& to, const std::string& name) {
    fs::create_symlink(to, name);
    return ::lchown(name.c_str(), kOtherUser, kOtherUser) == 0;
  }
};

TEST_F(RegularFile, OnlyRegularFilesOpenAndNothingBlocks) {
  struct kind_case {
    const char* name;
    void (*make)();
    int flags;
    link_rule links;
    int error;  // 0: opens
    const char* reason;
  };
  const std::vector<kind_case> cases = {
      {"plain file", [] { write("f", "x"); }, O_RDONLY, link_rule::trusted, 0, ""},
      {"created", [] {}, O_WRONLY | O_CREAT, link_rule::trusted, 0, ""},
      {"missing", [] {}, O_RDONLY, link_rule::trusted, ENOENT, "No such file or directory"},
      {"directory", [] { fs::create_directory("f"); }, O_RDONLY, link_rule::trusted, EINVAL, "Not a regular file"},
      {"FIFO without writer", [] { ::mkfifo("f", 0600); }, O_RDONLY, link_rule::trusted, EINVAL,
       "Not a regular file"},
      {"FIFO without reader", [] { ::mkfifo("f", 0600); }, O_WRONLY | O_APPEND, link_rule::trusted, ENXIO,
       "Not a regular file"},
      {"own link", [] { write("t", "x"); fs::create_symlink("t", "f"); }, O_RDONLY, link_rule::trusted, 0, ""},
      {"own dangling link, created", [] { fs::create_symlink("t", "f"); }, O_WRONLY | O_CREAT, link_rule::trusted, 0,
       ""},
      {"own link where none may be", [] { write("t", "x"); fs::create_symlink("t", "f"); }, O_RDONLY,
       link_rule::never, ELOOP, "Too many levels of symbolic links"},
  };
  for (const kind_case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all("f");
    fs::remove_all("t");
    c.make();
    errno = 0;
    const unique_fd fd = open_regular("f", c.flags, c.links);
    if (c.error == 0) {
      EXPECT_TRUE(fd) << std::strerror(errno);
      EXPECT_EQ(::fcntl(fd.get(), F_GETFL) & O_NONBLOCK, 0);
      EXPECT_NE(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, 0);
    } else {
      EXPECT_FALSE(fd);
      EXPECT_EQ(errno, c.error);
      EXPECT_EQ(open_failure_text("f", c.error), c.reason);
    }
  }
}

TEST_F(RegularFile, AnotherUsersLinkIsNeverFollowed) {
  // Anywhere in a chain: a link of another user's at the name, or one that
  // the user's own link leads to.
  fs::create_directory("secret");
  write("secret/file", "root only\n");
  ::chmod("secret/file", 0600);
  if (!foreign_link("secret/file", "direct")) GTEST_SKIP() << "links can be given to another user by root only";
  ASSERT_TRUE(foreign_link("secret/file", "middle"));
  fs::create_symlink("middle", "chained");
  for (const char* name : {"direct", "chained"}) {
    SCOPED_TRACE(name);
    for (const int flags : {O_RDONLY, O_WRONLY | O_APPEND | O_CREAT}) {
      errno = 0;
      EXPECT_FALSE(open_regular(name, flags));
      EXPECT_EQ(errno, EACCES);
    }
    EXPECT_TRUE(is_foreign_link(name));
    EXPECT_EQ(open_failure_text(name, EACCES), "link owned by another user");
  }
  EXPECT_EQ(read("secret/file"), "root only\n");
  EXPECT_FALSE(is_foreign_link("secret/file"));
}

TEST_F(RegularFile, AnAssignmentFileSwappedForAnotherUsersLinkIsNotRewritten) {
  // Between the fetch and the rewrite the user puts a link at worktodo.txt
  // that leads into a directory only root may write: no file of the user's
  // content may appear there.
  fs::create_directory("secret");
  write("secret/todo.txt", "Factor=100003,60,61\n");
  if (!foreign_link("secret/todo.txt", "worktodo.txt")) GTEST_SKIP() << "links can be given away by root only";
  EXPECT_EQ(clear_assignment("worktodo.txt", 100003, 60, 61, 0), CLEAR_CANT_OPEN);
  EXPECT_EQ(read("secret/todo.txt"), "Factor=100003,60,61\n");
  EXPECT_EQ(names("secret"), (std::vector<std::string>{"todo.txt"}));
  uint32_t exponent = 0;
  int bit_min = 0;
  int bit_max = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(get_next_assignment("worktodo.txt", &exponent, &bit_min, &bit_max, 1), WORKTODO_CANT_OPEN);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "WARNING: \"worktodo.txt\" is a link owned by another user, it is not followed\n"
            "Can't open workfile worktodo.txt\n");
}

}  // namespace
}  // namespace trifex
