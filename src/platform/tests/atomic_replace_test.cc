// The one routine that replaces a file: what stays behind after it succeeds, fails or is abandoned.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "platform/atomic_replace.h"
#include "scratch.h"

namespace vesk::platform {
namespace {

using test::slurp;
using test::TempDir;
using test::write_file;

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(AtomicReplace, ReplacesWholeAndLeavesNoSibling) {
  TempDir dir;
  write_file(dir / "doc", "old");
  ::chmod((dir / "doc").c_str(), 0640);
  EXPECT_FALSE(replace_file(dir / "doc", "new", FileAttributes{0604, std::nullopt}));
  EXPECT_EQ(slurp(dir / "doc"), "new");
  EXPECT_EQ(mode_of(dir / "doc"), 0604u);
  // Without attributes the file is made as any new file is.
  mode_t mask = ::umask(022);
  EXPECT_FALSE(replace_file(dir / "fresh", "x"));
  ::umask(mask);
  EXPECT_EQ(mode_of(dir / "fresh"), 0644u);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"doc", "fresh"}));
}

TEST(AtomicReplace, SavingSiblingReusesALeftover) {
  TempDir dir;
  write_file(dir / "img.png", "old");
  write_file(dir / ".img.png.vesk-saving", "left by a crash");
  Replacement replacement(dir / "img.png", SiblingName::Saving, FileAttributes{0600, std::nullopt});
  EXPECT_EQ(replacement.sibling(), dir / ".img.png.vesk-saving");
  EXPECT_FALSE(replacement.write("new").commit());
  EXPECT_EQ(slurp(dir / "img.png"), "new");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"img.png"}));
}

// Each way a replacement can stop short leaves the target as it was and takes its sibling away.
TEST(AtomicReplace, FailuresNameTheStepAndLeaveTheTarget) {
  TempDir dir;
  write_file(dir / "doc", "old");
  {
    // Out of room while writing (here: the file-size limit).
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto* old_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto failed = replace_file(dir / "doc", std::string(100000, 'n'));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, old_handler);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->step, ReplaceStep::Write);
    EXPECT_EQ(failed->text(), "File too large (os error 27)");
  }
  {
    // A folder full of things cannot be renamed over.
    std::filesystem::create_directories(dir / "folder/inside");
    auto failed = replace_file(dir / "folder", "x");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->step, ReplaceStep::Rename);
  }
  {
    // A name with a trailing separator names no file, and the rename says so.
    auto failed = replace_file(dir / "doc/", "x");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->step, ReplaceStep::Rename);
    EXPECT_EQ(failed->err, ENOTDIR);
  }
  {
    auto failed = replace_file(dir / "missing/doc", "x");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->step, ReplaceStep::CreateSibling);
    EXPECT_EQ(failed->text(), "No such file or directory (os error 2)");
  }
  {
    // Abandoned before the rename: nothing is left.
    Replacement replacement(dir / "doc");
    replacement.write("never committed");
    EXPECT_FALSE(replacement.failure());
  }
  EXPECT_EQ(slurp(dir / "doc"), "old");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"doc", "folder"}));
}

}  // namespace
}  // namespace vesk::platform
