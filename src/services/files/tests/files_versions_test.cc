// The version store: naming, listing order, lookup, and the three bounds enforced on every safe save.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "base/fingerprint.h"
#include "files_support.h"
#include "platform/fsutil.h"
#include "services/files/safe_save.h"
#include "services/files/versions.h"

namespace vesk::files {
namespace {

using base::content_fingerprint;
using shell::json;
using test::call;
using test::slurp;
using test::write_file;

std::uint64_t now_ms() { return platform::now_unix_ns() / 1000000; }

class FilesVersions : public ::testing::Test {
 protected:
  test::TempDir dir{"versions"};
  test::ScopedEnv data_home{"XDG_DATA_HOME", dir / "data"};
  test::RecordingApp app;
  // Members are built top to bottom, so XDG_DATA_HOME already points into the temporary folder
  // when version_store_root() resolves the store. Declared above `data_home`, it would come from
  // the caller's own environment.
  std::string store = *version_store_root();

  // Places a version file of `size` bytes (sparse) dated `ms` into the folder of `path_text`.
  std::string plant(const std::string& path_text, std::uint64_t ms, std::uint64_t size,
                    const std::string& tail = "") {
    std::string folder = version_dir_for(store, path_text);
    std::filesystem::create_directories(folder);
    // Names carry nanoseconds, hence the six zeros: `ms` 5 becomes 5000000 and parses back to
    // exactly 5 ms. `tail` lands in the last fingerprint field, where it keeps names apart without
    // touching date or size.
    std::string name =
        std::to_string(ms) + "000000-fnv1a32-00000000-" + std::to_string(size) + tail + ".snapshot";
    std::string p = folder + "/" + name;
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    // Extending the file without writing sets the st_size that the store cap adds up, so hundreds
    // of MiB can be planted at next to no disk space.
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
    return p;
  }
  json list(const std::string& path) {
    return test::json_of(call(app, "list_file_versions", {{"path", path}}));
  }
  base::Result<SafeWriteResult> save(const std::string& path, const std::string& content) {
    auto old = slurp(path).value_or("");
    return safe_write(store, path, content, old);
  }
};

TEST_F(FilesVersions, FolderNameAndFirstSave) {
  // The folder name is the FNV-1a hash of the path text in 16 hex digits; a root that already ends
  // in "/" gets no second one.
  EXPECT_EQ(version_dir_for("/r", ""), "/r/cbf29ce484222325");
  EXPECT_EQ(version_dir_for("/r/", "a"), "/r/af63dc4c8601ec8c");
  std::string f = dir / "first.txt";
  write_file(f, "v0");
  EXPECT_EQ(list(f), json::array()) << "a file never saved has no versions";
  auto before = now_ms();
  ASSERT_TRUE(save(f, "v1").ok());
  auto l = list(f);
  ASSERT_EQ(l.size(), 1u);
  EXPECT_GE(l[0]["createdAtMs"].get<std::uint64_t>(), before);
  EXPECT_LE(l[0]["createdAtMs"].get<std::uint64_t>(), now_ms());
  struct stat st {};
  ASSERT_EQ(::stat(store.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "versions hold user content";
  // Two spellings of one file keep separate histories.
  ASSERT_TRUE(save(dir.path() + "//first.txt", "v2").ok());
  EXPECT_EQ(list(f).size(), 1u);
  EXPECT_EQ(list(dir.path() + "//first.txt").size(), 1u);
}

TEST_F(FilesVersions, TwentyOnePerFileKeepsTwenty) {
  std::string f = dir / "busy.txt";
  write_file(f, "0");
  // Save k keeps the text k-1, so 21 saves make the versions "0" to "20". The texts must differ: a
  // newest version that already holds the old content is reused, and the count would not grow.
  for (int k = 1; k <= 21; ++k) ASSERT_TRUE(save(f, std::to_string(k)).ok()) << k;
  auto l = list(f);
  ASSERT_EQ(l.size(), 20u);
  // Newest first; the version of "0" (the oldest) is gone, the one of "20" is first.
  EXPECT_EQ(l[0]["fingerprint"], content_fingerprint("20"));
  EXPECT_EQ(l[19]["fingerprint"], content_fingerprint("1"));
}

TEST_F(FilesVersions, ExpiryAtTheCutoff) {
  const std::uint64_t now = 5000000000000;  // a fixed "now" in ms
  // Only a time strictly below now - kVersionExpiryMs expires, so this one stays and the next, a
  // millisecond older, goes.
  std::string kept = plant("/docs/a.md", now - kVersionExpiryMs, 1);
  std::string gone = plant("/docs/a.md", now - kVersionExpiryMs - 1, 1, "x");
  std::string other = plant("/docs/b.md", now - kVersionExpiryMs - 5, 1);
  EXPECT_TRUE(prune_versions(store, now).empty());
  EXPECT_TRUE(std::filesystem::exists(kept));
  EXPECT_FALSE(std::filesystem::exists(gone));
  EXPECT_FALSE(std::filesystem::exists(other)) << "every file's versions are pruned";
}

TEST_F(FilesVersions, OldVersionsOfOtherFilesGoAtAnySave) {
  // Saving prunes by the real clock, so both dates stand a minute off the cutoff to leave room for
  // a slow run.
  std::string stale = plant("/elsewhere.txt", now_ms() - kVersionExpiryMs - 60000, 3);
  std::string fresh = plant("/elsewhere.txt", now_ms() - kVersionExpiryMs + 60000, 3, "y");
  std::string f = dir / "any.txt";
  write_file(f, "x");
  ASSERT_TRUE(save(f, "y").ok());
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(fresh));
}

TEST_F(FilesVersions, GlobalCapDeletesTheOldestAcrossFiles) {
  const std::uint64_t t = now_ms() - 1000;
  const std::uint64_t mib = 1 << 20;
  // Separate paths keep the per-file cap out of play. The total is 600 MiB and deleting `a` leaves
  // 400, so the expectations hold for a store cap from 400 to just under 600 MiB.
  std::string a = plant("/a", t - 30, 200 * mib);
  std::string b = plant("/b", t - 20, 200 * mib);
  std::string c = plant("/c", t - 10, 200 * mib);
  EXPECT_TRUE(prune_versions(store, t).empty());
  EXPECT_FALSE(std::filesystem::exists(a));
  EXPECT_TRUE(std::filesystem::exists(b));
  EXPECT_TRUE(std::filesystem::exists(c));
}

TEST_F(FilesVersions, NewVersionPrunedWhenLaterOnesFillTheStore) {
  // A clock set back: versions dated after "now" already fill the store.
  std::uint64_t later = now_ms() + 3600000;
  // A total of exactly the cap is allowed, so this version alone would stay. The one byte of the
  // new version takes the total over, and the oldest goes first: the new one, an hour behind.
  plant("/future", later, kVersionStoreCap);
  std::string f = dir / "small.txt";
  write_file(f, "x");
  auto r = save(f, "y");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "SNAPSHOT_PRUNED_BEFORE_WRITE");
  EXPECT_EQ(slurp(f), "x");
}

TEST_F(FilesVersions, NewVersionPrunedWhenTwentyLaterOnesExist) {
  std::string f = dir / "f.txt";
  write_file(f, "x");
  std::uint64_t later = now_ms() + 3600000;
  // Twenty later dates put the new version at index 20 of the newest-first list, the first place
  // past the cap. The planted ones are also one byte long, but their fingerprint is not that of
  // "x", so newest_if_same does not reuse one.
  for (int k = 0; k < 20; ++k) plant(f, later + k, 1);
  auto r = save(f, "y");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "SNAPSHOT_PRUNED_BEFORE_WRITE");
  EXPECT_EQ(list(f).size(), 20u);
}

TEST_F(FilesVersions, NamingRulesForEntries) {
  std::string folder = version_dir_for(store, "/p");
  std::filesystem::create_directories(folder);
  auto touch = [&](const std::string& name) { write_file(folder + "/" + name, "z"); };
  touch("1700000000000000000-fnv1a32-0badf00d-1.snapshot");
  touch("+1700000000000000000-fnv1a32-00000001-1.snapshot");        // a leading "+" is accepted
  touch("1700000000000000000-a-b-.snapshot");                       // empty rest
  touch("1700000000000000000-a-b-c-d.snapshot");                    // further "-" stay in the rest
  // Before the last digit the parser holds 34028236692093846346337460743176821145, which equals
  // (max - 5) / 10, so the 5 still fits. For a 6 the quotient is one less, and the digit is
  // refused before the value can wrap.
  touch("340282366920938463463374607431768211455-x-y-z.snapshot");  // 2^128 - 1
  touch("340282366920938463463374607431768211456-x-y-z.snapshot");  // 2^128: not a number below it
  touch("123.snapshot");                                            // no "-"
  touch("123-fnv1a32-x.snapshot");                                  // too few "-"
  touch("abc-fnv1a32-x-1.snapshot");                                // not a number
  touch("123-fnv1a32-x-1.snap");                                    // other ending
  touch("123-a..b-c-1.snapshot");                                   // ".."
  touch("-1-2-3.snapshot");                                         // empty number
  ::mkdir((folder + "/1700000000000000001-d-i-r.snapshot").c_str(), 0700);
  ::symlink("x", (folder + "/1700000000000000002-l-n-k.snapshot").c_str());
  // The folder and the link just made have well-formed names; they drop out because the entry is
  // examined without following links and must be a regular file.
  auto l = list("/p");
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& v : l) got.emplace_back(v["id"], v["fingerprint"]);
  // Equal times fall back to the id in descending byte order: "f" before "a", "c" before ".", and
  // "+" last because it sorts below "1".
  const std::vector<std::pair<std::string, std::string>> want = {
      {"340282366920938463463374607431768211455-x-y-z.snapshot", "x:y:z"},
      {"1700000000000000000-fnv1a32-0badf00d-1.snapshot", "fnv1a32:0badf00d:1"},
      {"1700000000000000000-a-b-c-d.snapshot", "a:b:c-d"},
      {"1700000000000000000-a-b-.snapshot", "a:b:"},
      {"+1700000000000000000-fnv1a32-00000001-1.snapshot", "fnv1a32:00000001:1"},
  };
  EXPECT_EQ(got, want) << l.dump();
  // 2^128 - 1 nanoseconds is more milliseconds than 64 bits hold, so ns_to_ms clamps to the
  // largest value instead of wrapping.
  EXPECT_EQ(l[0]["createdAtMs"], 18446744073709551615ull);
  EXPECT_EQ(l[1]["createdAtMs"], 1700000000000ull);
  // Strays are never pruned either, even past the per-file cap.
  // One clock reading: the clock moving during the loop would give two versions the same name.
  const std::uint64_t t = now_ms();
  for (int k = 0; k < 25; ++k) plant("/p", t - k, 1);
  EXPECT_TRUE(prune_versions(store, t).empty());
  EXPECT_TRUE(std::filesystem::exists(folder + "/123.snapshot"));
  EXPECT_TRUE(std::filesystem::exists(folder + "/abc-fnv1a32-x-1.snapshot"));
  // The clamped entry counts as the newest and takes one of the 20 places; 19 of the 25 planted
  // versions fill the rest.
  EXPECT_EQ(list("/p").size(), 20u);
}

TEST_F(FilesVersions, ReadAndDeleteById) {
  std::string f = dir / "d.txt";
  write_file(f, "one");
  ASSERT_TRUE(save(f, "two").ok());
  std::string id = list(f)[0]["id"];
  std::string folder = version_dir_for(store, f);
  ::mkdir((folder + "/1-a-b-c.snapshot").c_str(), 0700);
  struct Case {
    std::string id;
    std::string answer;
  };
  // "snapshot" has 8 characters, under the minimum of 9 that also keeps the suffix check from
  // starting before the id does. 192 digits plus the 9 characters of ".snapshot" make 201, one
  // over the limit.
  const Case cases[] = {
      {"a/b.snapshot", "VERSION_ID_INVALID"},
      {"a\\b.snapshot", "VERSION_ID_INVALID"},
      {"..1-a-b-c.snapshot", "VERSION_ID_INVALID"},
      {"snapshot", "VERSION_ID_INVALID"},
      {std::string(192, '1') + ".snapshot", "VERSION_ID_INVALID"},
      {"1-a-b-c.snap", "VERSION_ID_INVALID"},
      {"2-a-b-c.snapshot", "VERSION_NOT_FOUND"},
      {"1-a-b-c.snapshot", "VERSION_NOT_FOUND"},  // a folder of that name
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(app, "read_file_version", {{"path", f}, {"versionId", c.id}}).body, c.answer) << c.id;
    EXPECT_EQ(call(app, "delete_file_version", {{"path", f}, {"versionId", c.id}}).body, c.answer) << c.id;
  }
  // The bytes of "one" come back as a JSON array of numbers, which also shows that the refused
  // deletes above left the real version alone.
  EXPECT_EQ(call(app, "read_file_version", {{"path", f}, {"versionId", id}}).body, "[111,110,101]");
  EXPECT_EQ(call(app, "read_file_version", {{"path", f}, {"version_id", id}}).body,
            "invalid args `versionId` for command `read_file_version`: command read_file_version missing "
            "required key versionId");
  EXPECT_EQ(call(app, "delete_file_version", {{"path", f}, {"versionId", id}}).body, "null");
  EXPECT_EQ(call(app, "delete_file_version", {{"path", f}, {"versionId", id}}).body, "VERSION_NOT_FOUND");
  EXPECT_EQ(list(f), json::array());
}

TEST_F(FilesVersions, EqualTimesListByIdDescending) {
  std::string folder = version_dir_for(store, "/same");
  std::filesystem::create_directories(folder);
  // Divided by 1000000 all three give 5 ms, so the id decides. Comparing fingerprints instead
  // would put the "z" entry first.
  for (const char* n : {"5000000-b-c-1.snapshot", "5999999-a-c-1.snapshot", "5000001-z-c-1.snapshot"})
    write_file(folder + "/" + n, "");
  auto l = list("/same");
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0]["id"], "5999999-a-c-1.snapshot");
  EXPECT_EQ(l[1]["id"], "5000001-z-c-1.snapshot");
  EXPECT_EQ(l[2]["id"], "5000000-b-c-1.snapshot");
}

}  // namespace
}  // namespace vesk::files
