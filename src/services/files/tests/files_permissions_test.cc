// File services against file modes. Root ignores modes, so these run as an unprivileged user: ctest runs
// them again through tests/files_unprivileged.sh, which drops to nobody when started as root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files_support.h"
#include "platform/fsutil.h"
#include "services/files/file_ops.h"
#include "services/files/plain_io.h"
#include "services/files/safe_save.h"
#include "services/files/versions.h"

namespace vesk::files {
namespace {

using shell::json;
using test::call;
using test::slurp;
using test::write_file;

// The system's text for errno 13. Some commands answer with it alone, others put the name of the
// failed step in front.
const std::string kDenied = "Permission denied (os error 13)";

// Skipping in SetUp keeps the test bodies from running as root, where each expected refusal would
// turn into a success.
class FilesPermissions : public ::testing::Test {
 protected:
  void SetUp() override {
    if (test::running_as_root()) GTEST_SKIP() << "root ignores file modes; run through files_unprivileged.sh";
  }
  test::TempDir dir{"perm"};
  // The variable points into dir, so dir has to be declared before it. It puts the version store
  // inside the temporary folder, away from the user's real data.
  test::ScopedEnv data_home{"XDG_DATA_HOME", dir / "data"};
  test::RecordingApp app;
};

// Mode 0200 lets the owner write but not read. The readable check has to try the actual
// permission, since the file exists and can be seen in its folder.
TEST_F(FilesPermissions, PlainReadsAndWrites) {
  write_file(dir / "secret.txt", "s");
  ::chmod((dir / "secret.txt").c_str(), 0200);
  EXPECT_EQ(call(app, "read_text_file", {{"path", dir / "secret.txt"}}).body, kDenied);
  EXPECT_EQ(call(app, "read_file_bytes", {{"path", dir / "secret.txt"}}).body, kDenied);
  EXPECT_EQ(test::json_of(call(app, "paths_readable", {{"paths", {dir / "secret.txt"}}})), json({false}));

  // A read-only file in a writable folder: replaced, and writable from then on.
  write_file(dir / "ro.txt", "old");
  ::chmod((dir / "ro.txt").c_str(), 0444);
  EXPECT_EQ(call(app, "write_text_file", {{"path", dir / "ro.txt"}, {"content", "new"}}).body, "null");
  EXPECT_EQ(slurp(dir / "ro.txt"), "new");

  // A folder that refuses new names: an existing file is still written, in place; a new one is refused.
  ::mkdir((dir / "locked").c_str(), 0755);
  write_file(dir / "locked/in.txt", "old");
  write_file(dir / "locked/ro.txt", "old");
  ::chmod((dir / "locked/ro.txt").c_str(), 0444);
  ::chmod((dir / "locked").c_str(), 0555);
  EXPECT_EQ(call(app, "write_text_file", {{"path", dir / "locked/in.txt"}, {"content", "new"}}).body, "null");
  EXPECT_EQ(slurp(dir / "locked/in.txt"), "new");
  // The folder takes no new names and the file itself is read-only, so the write can only succeed
  // once the file's mode is changed. Its owner may do that without write permission on the folder.
  EXPECT_EQ(call(app, "write_text_file", {{"path", dir / "locked/ro.txt"}, {"content", "new"}}).body, "null");
  EXPECT_EQ(slurp(dir / "locked/ro.txt"), "new");
  EXPECT_EQ(call(app, "write_text_file", {{"path", dir / "locked/new.txt"}, {"content", "x"}}).body, kDenied);
  EXPECT_EQ(call(app, "copy_file_to", {{"src", dir / "ro.txt"}, {"dst", dir / "locked/new.txt"}}).body,
            kDenied);
  // A rename changes entries of the folder, so the folder's mode decides, even though in.txt
  // itself is writable.
  EXPECT_EQ(call(app, "rename_file", {{"from", dir / "locked/in.txt"}, {"to", dir / "locked/x.txt"}}).body,
            kDenied);
  // Unlike write_text_file, this command does not fall back to writing in place when the folder
  // refuses new names.
  EXPECT_EQ(call(app, "replace_base64_file", {{"path", dir / "locked/in.txt"}, {"data", "QQ=="}}).body,
            "replace-failed: " + kDenied);
}

TEST_F(FilesPermissions, SafeSaveRefusalsKeepTheFile) {
  write_file(dir / "unreadable.txt", "u");
  ::chmod((dir / "unreadable.txt").c_str(), 0200);
  auto a = call(app, "safe_write_text_file",
                {{"path", dir / "unreadable.txt"}, {"content", "n"}, {"expectedContent", "u"}});
  // The file cannot be compared with expectedContent unless it can be read, so the save stops
  // there instead of writing blind.
  EXPECT_EQ(a.body, "SOURCE_READ:" + kDenied);

  ::mkdir((dir / "locked").c_str(), 0755);
  write_file(dir / "locked/doc.txt", "old");
  ::chmod((dir / "locked").c_str(), 0555);
  a = call(app, "safe_write_text_file",
           {{"path", dir / "locked/doc.txt"}, {"content", "new"}, {"expectedContent", "old"}});
  // A safe save does not fall back to writing in place either: without its temporary file it
  // refuses, and the old content stays.
  EXPECT_EQ(a.body, "ATOMIC_TEMP_CREATE:" + kDenied);
  EXPECT_EQ(slurp(dir / "locked/doc.txt"), "old");
  // The one version listed is the snapshot of "old", which is taken before the temporary file is
  // tried and stays although the save failed.
  EXPECT_EQ(test::json_of(call(app, "list_file_versions", {{"path", dir / "locked/doc.txt"}})).size(), 1u);

  // A version store that cannot be written stops the save before anything is replaced.
  write_file(dir / "doc2.txt", "old");
  ::chmod(version_store_root()->c_str(), 0555);
  // The store's root exists by now because the save of locked/doc.txt created it. doc2.txt needs a
  // folder of its own in there, which mode 0555 forbids.
  a = call(app, "safe_write_text_file",
           {{"path", dir / "doc2.txt"}, {"content", "new"}, {"expectedContent", "old"}});
  EXPECT_EQ(a.body, "SNAPSHOT_CREATE_DIR:" + kDenied);
  EXPECT_EQ(slurp(dir / "doc2.txt"), "old");
}

// One version that cannot be deleted is reported and skipped; saves go on, and the rest of the store is
// still kept within its bounds.
TEST_F(FilesPermissions, StuckVersionDoesNotStopSaves) {
  std::string store = *version_store_root();
  // One minute past the expiry, so that the planted versions count as expired whatever the clock
  // does during the test.
  std::uint64_t old_ms = platform::now_unix_ns() / 1000000 - kVersionExpiryMs - 60000;
  // The age of a version is read from its name, not from the file's time, which is fresh here. The
  // name begins with nanoseconds, so six zeros follow the milliseconds: 1700000000000 becomes
  // 1700000000000000000.
  auto plant = [&](const std::string& path_text) {
    std::string folder = version_dir_for(store, path_text);
    std::filesystem::create_directories(folder);
    std::string p = folder + "/" + std::to_string(old_ms) + "000000-fnv1a32-00000000-1.snapshot";
    write_file(p, "x");
    return std::make_pair(folder, p);
  };
  auto [stuck_folder, stuck] = plant("/a/stuck.txt");  // sorts before the other folder? order does not matter
  auto [free_folder, expired] = plant("/z/free.txt");
  ::chmod(stuck_folder.c_str(), 0555);

  // Deleting needs write permission on the folder, which the stuck one has lost. The failure comes
  // back in the list, and the current time is passed in as milliseconds.
  auto failures = prune_versions(store, platform::now_unix_ns() / 1000000);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0], "VERSION_PRUNE_EXPIRED:" + kDenied);
  EXPECT_FALSE(std::filesystem::exists(expired)) << "pruning went on past the stuck version";
  EXPECT_TRUE(std::filesystem::exists(stuck));

  write_file(dir / "doc.txt", "v1");
  // The stuck version is still expired and still there during this save, yet the outcome is
  // "written" and not its error.
  auto a = call(app, "safe_write_text_file",
                {{"path", dir / "doc.txt"}, {"content", "v2"}, {"expectedContent", "v1"}});
  ASSERT_EQ(a.kind, shell::Answer::Kind::Json) << a.body;
  EXPECT_EQ(test::json_of(a)["outcome"], "written");
  EXPECT_EQ(slurp(dir / "doc.txt"), "v2");

  // The version commands report their own failures.
  std::string id = std::filesystem::path(stuck).filename();
  EXPECT_EQ(call(app, "delete_file_version", {{"path", "/a/stuck.txt"}, {"versionId", id}}).body,
            "VERSION_DELETE:" + kDenied);
  ::chmod(stuck.c_str(), 0200);
  // With mode 0200 on the snapshot, its folder can still be searched but the file not opened for
  // reading, so the failure is that of the read step.
  EXPECT_EQ(call(app, "read_file_version", {{"path", "/a/stuck.txt"}, {"versionId", id}}).body,
            "VERSION_READ:" + kDenied);
  ::chmod(stuck_folder.c_str(), 0300);
  // Mode 0300 allows entering and changing the folder but not listing it, which separates this
  // failure from the two before.
  EXPECT_EQ(call(app, "list_file_versions", {{"path", "/a/stuck.txt"}}).body, "VERSION_LIST:" + kDenied);
}

// A closed subfolder is passed over without an error and without setting truncated, so the caller
// gets no sign of it. The folder asked for is different: if that one cannot be read, the whole
// call is refused.
TEST_F(FilesPermissions, ListingsSkipUnreadableSubfolders) {
  std::filesystem::create_directories(dir / "top/closed");
  std::filesystem::create_directories(dir / "top/open");
  write_file(dir / "top/closed/hidden.txt", "");
  write_file(dir / "top/open/seen.txt", "");
  ::chmod((dir / "top/closed").c_str(), 0);
  auto j = test::json_of(call(app, "list_dir_deep", {{"path", dir / "top"}}));
  ASSERT_EQ(j["entries"].size(), 1u);
  EXPECT_EQ(j["entries"][0]["name"], "seen.txt");
  EXPECT_EQ(j["truncated"], false);
  EXPECT_EQ(call(app, "list_dir_deep", {{"path", dir / "top/closed"}}).body, kDenied);
  EXPECT_EQ(call(app, "list_dir", {{"path", dir / "top/closed"}}).body, kDenied);
}

}  // namespace
}  // namespace vesk::files
