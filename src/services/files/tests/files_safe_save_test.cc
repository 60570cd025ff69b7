// Safe saves: written and conflict results, the version kept first, atomic replacement and its refusals,
// base64 replacement, and saves of one file from two threads.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <thread>

#include "base/fingerprint.h"
#include "files_support.h"
#include "services/files/safe_save.h"
#include "services/files/versions.h"

namespace vesk::files {
namespace {

using base::content_fingerprint;
using shell::Answer;
using shell::json;
using test::call;
using test::slurp;
using test::write_file;

class FilesSafeSave : public ::testing::Test {
 protected:
  test::TempDir dir{"save"};
  test::ScopedEnv data_home{"XDG_DATA_HOME", dir / "data"};
  test::RecordingApp app;
  std::string store() const { return *version_store_root(); }

  json save(const std::string& path, const std::string& content, const std::string& expected) {
    auto a = call(app, "safe_write_text_file",
                  {{"path", path}, {"content", content}, {"expectedContent", expected}});
    if (a.kind == Answer::Kind::Error) return json(a.body);
    EXPECT_EQ(a.body.rfind("{\"outcome\":", 0), 0u);
    auto j = test::json_of(a);
    EXPECT_TRUE(j.contains("durabilityWarning") && j["durabilityWarning"].is_null());
    EXPECT_EQ(j.size(), 5u);
    return j;
  }
  json versions(const std::string& path) {
    return test::json_of(call(app, "list_file_versions", {{"path", path}}));
  }
};

TEST_F(FilesSafeSave, WritesAfterKeepingTheOldContent) {
  std::string f = dir / "doc.md";
  write_file(f, "old text");
  ::chmod(f.c_str(), 0640);
  auto before_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  auto r = save(f, "new text", "old text");
  EXPECT_EQ(r["outcome"], "written");
  EXPECT_EQ(r["previousFingerprint"], content_fingerprint("old text"));
  EXPECT_EQ(r["nextFingerprint"], content_fingerprint("new text"));
  ASSERT_TRUE(r["snapshotPath"].is_string());
  std::string snap = r["snapshotPath"];
  EXPECT_EQ(slurp(snap), "old text");
  EXPECT_EQ(snap.rfind(store() + "/", 0), 0u) << snap;
  EXPECT_EQ(slurp(f), "new text");
  struct stat st {};
  ::stat(f.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the target keeps its mode";

  auto list = versions(f);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], std::filesystem::path(snap).filename().string());
  EXPECT_GE(list[0]["createdAtMs"].get<long long>(), before_ms);
  EXPECT_EQ(list[0]["size"], 8);
  EXPECT_EQ(list[0]["fingerprint"], content_fingerprint("old text"));
  EXPECT_EQ(test::json_of(call(app, "read_file_version", {{"path", f}, {"versionId", list[0]["id"]}})),
            json({'o', 'l', 'd', ' ', 't', 'e', 'x', 't'}));

  // Saving the same content again still keeps a version and replaces the file.
  r = save(f, "new text", "new text");
  EXPECT_EQ(r["outcome"], "written");
  EXPECT_EQ(versions(f).size(), 2u);
  // No temporary sibling is left beside the file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

// The outside writer changed the file after the page loaded it: conflict, nothing written, no version.
TEST_F(FilesSafeSave, ConflictWhenTheDiskChangedSinceLoading) {
  std::string f = dir / "doc.txt";
  write_file(f, "loaded");
  std::string loaded = *slurp(f);
  write_file(f, "loadee");  // one byte differs
  auto r = save(f, "mine", loaded);
  EXPECT_EQ(r["outcome"], "conflict");
  EXPECT_EQ(r["previousFingerprint"], content_fingerprint("loadee"));
  EXPECT_TRUE(r["nextFingerprint"].is_null());
  EXPECT_TRUE(r["snapshotPath"].is_null());
  EXPECT_EQ(slurp(f), "loadee");
  EXPECT_TRUE(versions(f).empty());
}

TEST_F(FilesSafeSave, ConflictBetweenTheTwoReadingsKeepsTheVersion) {
  std::string f = dir / "doc.txt";
  write_file(f, "expected");
  SafeSaveHooks hooks;
  hooks.after_snapshot = [&] { write_file(f, "outsider"); };
  auto r = safe_write(store(), f, "mine", "expected", hooks);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->written);
  EXPECT_EQ(r->previous_fingerprint, content_fingerprint("outsider"));
  ASSERT_TRUE(r->snapshot_path.has_value());
  EXPECT_FALSE(r->next_fingerprint.has_value());
  EXPECT_EQ(slurp(f), "outsider");
  auto list = versions(f);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["fingerprint"], content_fingerprint("expected"));
}

// A file last changed a while ago is trusted by its state (inode, size, times) at the check before
// replacing, and its version is made from the file itself. Whatever moves that state between the reading
// and the replacement sends the save to read the file again: new bytes are a conflict, the same bytes
// with a new mode are not. The pause lets the file's change time settle, as a file loaded in an editor
// has; nothing is timed.
TEST_F(FilesSafeSave, SettledFilesAreCheckedByTheirStateBeforeReplacing) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> meanwhile;  // after the version, before the check
    bool written;
    std::string previous;  // whose fingerprint the answer carries
    std::string after;     // the target's bytes at the end
    mode_t mode;           // the target's mode at the end (0: not ours to say)
  };
  const Case cases[] = {
      {"untouched", nullptr, true, "expected bytes", "new", 0640},
      {"rewritten in place, same size", [](const std::string& f) { write_file(f, "outsider bytes"); }, false,
       "outsider bytes", "outsider bytes", 0640},
      {"replaced by another file", [](const std::string& f) {
         write_file(f + ".other", "another file!!");
         ::rename((f + ".other").c_str(), f.c_str());
       },
       false, "another file!!", "another file!!", 0},
      {"mode changed only", [](const std::string& f) { ::chmod(f.c_str(), 0600); }, true, "expected bytes", "new",
       0600},
  };
  for (const auto& c : cases) {
    std::string f = dir / (std::string(c.name) + ".txt");
    write_file(f, "expected bytes");
    ::chmod(f.c_str(), 0640);
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    SafeSaveHooks hooks;
    if (c.meanwhile) hooks.after_snapshot = [&] { c.meanwhile(f); };
    auto r = safe_write(store(), f, "new", "expected bytes", hooks);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
    EXPECT_EQ(r->written, c.written) << c.name;
    EXPECT_EQ(r->previous_fingerprint, content_fingerprint(c.previous)) << c.name;
    ASSERT_TRUE(r->snapshot_path.has_value()) << c.name;
    EXPECT_EQ(slurp(*r->snapshot_path), "expected bytes") << c.name;
    EXPECT_EQ(slurp(f), c.after) << c.name;
    struct stat st {};
    ::stat(f.c_str(), &st);
    if (c.mode != 0) EXPECT_EQ(st.st_mode & 0777, c.mode) << c.name;
  }
}

// The version and the new content are made beside the reading; a reading that disagrees leaves neither
// behind, and answers the fingerprint of what the file holds wherever the difference lies: the reading
// and the expected bytes' fingerprint go in pieces of a MiB, so the cases sit on and beside their edges.
TEST_F(FilesSafeSave, AConflictAtTheReadingLeavesNothingBehind) {
  constexpr std::size_t MiB = std::size_t{1} << 20;
  struct Case {
    const char* name;
    std::size_t size;       // of the loaded bytes
    std::size_t differ_at;  // the first byte the file does not share with them
    std::ptrdiff_t grown;   // bytes the file has more (or fewer) than the loaded ones
  };
  const Case cases[] = {
      {"small, middle", 10, 5, 0},
      {"first byte", 3 * MiB, 0, 0},
      {"first byte of a piece", 3 * MiB, MiB, 0},
      {"last byte of a piece", 3 * MiB, MiB - 1, 0},
      {"middle of many pieces", 24 * MiB, 12 * MiB + 7, 0},
      {"last byte", 2 * MiB + 3, 2 * MiB + 2, 0},
      {"shorter, within a piece", 2 * MiB + 3, 2 * MiB + 1, -2},
      {"shorter, at a piece's edge", 2 * MiB + 3, 2 * MiB, -3},
      {"longer", 2 * MiB, 2 * MiB, 5},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string f = dir / ("doc" + std::to_string(n++));
    std::string loaded(c.size, 'd');
    for (std::size_t i = 0; i < loaded.size(); i += 4099) loaded[i] = static_cast<char>('a' + i % 23);
    std::string on_disk = loaded;
    if (c.grown < 0) {
      on_disk.resize(c.size - static_cast<std::size_t>(-c.grown));
    } else if (c.grown > 0) {
      on_disk.append(static_cast<std::size_t>(c.grown), 'g');
    } else {
      on_disk[c.differ_at] = static_cast<char>(on_disk[c.differ_at] ^ 0x20);
    }
    write_file(f, on_disk);
    auto r = safe_write(store(), f, std::string(c.size, 'n'), loaded);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
    EXPECT_FALSE(r->written) << c.name;
    EXPECT_EQ(r->previous_fingerprint, content_fingerprint(on_disk)) << c.name;
    EXPECT_FALSE(r->snapshot_path.has_value()) << c.name;
    EXPECT_EQ(slurp(f), on_disk) << c.name;
    EXPECT_TRUE(versions(f).empty()) << c.name;
  }
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_NE(e.path().filename().string().front(), '.') << "left behind: " << e.path();
  }
}

TEST_F(FilesSafeSave, RefusalsLeaveTheTargetAlone) {
  write_file(dir / "ro.txt", "keep");
  ::chmod((dir / "ro.txt").c_str(), 0444);
  write_file(dir / "real.txt", "real");
  ::symlink("real.txt", (dir / "link.txt").c_str());
  ::mkdir((dir / "folder").c_str(), 0755);
  struct Case {
    std::string path;
    std::string expected;
    std::string error;
    std::size_t versions_after;
  };
  const Case cases[] = {
      {dir / "missing.txt", "", "SOURCE_READ:No such file or directory (os error 2)", 0},
      {dir / "folder", "", "SOURCE_READ:Is a directory (os error 21)", 0},
      {dir / "ro.txt", "keep", "ATOMIC_READONLY_SOURCE", 1},
      {dir / "link.txt", "real", "ATOMIC_UNSAFE_FILE_TYPE", 1},
  };
  for (const auto& c : cases) {
    auto r = save(c.path, "new", c.expected);
    EXPECT_EQ(r, json(c.error)) << c.path;
    EXPECT_EQ(versions(c.path).size(), c.versions_after) << c.path;
  }
  EXPECT_EQ(slurp(dir / "ro.txt"), "keep");
  EXPECT_EQ(slurp(dir / "real.txt"), "real");
  struct stat st {};
  ::lstat((dir / "link.txt").c_str(), &st);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// Retrying a save that keeps failing must not fill the file's 20 places with copies of one content.
TEST_F(FilesSafeSave, RetriesReuseTheVersionOfUnchangedContent) {
  std::string f = dir / "ro.txt";
  write_file(f, "first");
  auto r = save(f, "second", "first");
  ASSERT_EQ(r["outcome"], "written");
  ::chmod(f.c_str(), 0444);
  std::string kept;
  for (int k = 0; k < 25; ++k) {
    auto a =
        call(app, "safe_write_text_file", {{"path", f}, {"content", "third"}, {"expectedContent", "second"}});
    ASSERT_EQ(a.body, "ATOMIC_READONLY_SOURCE");
  }
  auto list = versions(f);
  ASSERT_EQ(list.size(), 2u) << list.dump();
  EXPECT_EQ(list[0]["fingerprint"], content_fingerprint("second"));
  EXPECT_EQ(list[1]["fingerprint"], content_fingerprint("first"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(version_dir_for(store(), f)), {}), 2)
      << "no unnamed or stray files are left in the version folder";
  // A save that goes through afterwards answers the reused version as its snapshot.
  ::chmod(f.c_str(), 0644);
  r = save(f, "third", "second");
  EXPECT_EQ(r["outcome"], "written");
  EXPECT_EQ(slurp(r["snapshotPath"].get<std::string>()), "second");
  EXPECT_EQ(versions(f).size(), 2u);
}

TEST_F(FilesSafeSave, BinaryBodiesAndArrays) {
  std::string f = dir / "deck.pptx";
  std::string old("PK\x03\x04\x00\xff", 6);
  write_file(f, old);
  auto a = test::call_framed(app, "safe_write_binary_file", {{"path", f}},
                             {{"data", std::string("\x00\x01", 2)}, {"expectedData", old}});
  ASSERT_EQ(a.kind, Answer::Kind::Json) << a.body;
  EXPECT_EQ(test::json_of(a)["outcome"], "written");
  EXPECT_EQ(slurp(f), std::string("\x00\x01", 2));
  a = call(app, "safe_write_binary_file", {{"path", f}, {"data", {9}}, {"expectedData", {0, 1}}});
  EXPECT_EQ(test::json_of(a)["outcome"], "written");
  EXPECT_EQ(slurp(f), "\x09");
  a = call(app, "safe_write_text_file", {{"path", f}, {"expectedContent", ""}});
  EXPECT_EQ(a.body,
            "invalid args `content` for command `safe_write_text_file`: command safe_write_text_file missing "
            "required key content");
  EXPECT_EQ(slurp(f), "\x09");
}

// The image editor names what it loaded by its fingerprint: the same checks as with the bytes themselves.
TEST_F(FilesSafeSave, BinaryExpectedByFingerprint) {
  struct Case {
    const char* what;
    std::string on_disk;    // the file when the save arrives
    std::string loaded;     // what the editor's fingerprint was taken of
    bool written;
  };
  const std::string photo("\xff\xd8\xff\xe0photo", 8);
  int n = 0;
  for (const Case& c : {Case{"unchanged", photo, photo, true},
                        Case{"changed elsewhere, same length", std::string("\xff\xd8\xff\xe0PHOTO", 8), photo, false},
                        Case{"changed elsewhere, longer", photo + "x", photo, false}}) {
    SCOPED_TRACE(c.what);
    std::string f = dir / ("photo-" + std::to_string(++n) + ".jpg");
    write_file(f, c.on_disk);
    auto a = test::call_framed(app, "safe_write_binary_file",
                               {{"path", f}, {"expectedFingerprint", content_fingerprint(c.loaded)}},
                               {{"data", std::string("\xff\xd8new", 5)}});
    ASSERT_EQ(a.kind, Answer::Kind::Json) << a.body;
    json r = test::json_of(a);
    EXPECT_EQ(r["outcome"], c.written ? "written" : "conflict");
    EXPECT_EQ(slurp(f), c.written ? std::string("\xff\xd8new", 5) : c.on_disk);
    if (c.written) {
      EXPECT_EQ(slurp(r["snapshotPath"].get<std::string>()), c.on_disk) << "the original is kept as a version";
    } else {
      EXPECT_EQ(r["previousFingerprint"], content_fingerprint(c.on_disk));
      EXPECT_TRUE(versions(f).empty());
    }
  }
  // A missing file is an error, never a write.
  std::string g = dir / "gone.jpg";
  auto gone = call(app, "safe_write_binary_file", {{"path", g}, {"data", {1}}, {"expectedFingerprint", content_fingerprint("x")}});
  EXPECT_EQ(gone.kind, Answer::Kind::Error);
  EXPECT_FALSE(std::filesystem::exists(g));
}

TEST_F(FilesSafeSave, OversizedContentIsRefusedBeforeAnyVersion) {
  // A mapping of zero pages stands in for a file larger than the store's cap without using the memory.
  std::size_t n = kVersionStoreCap + 1;
  void* p = ::mmap(nullptr, n, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(p, MAP_FAILED);
  auto r =
      snapshot_before_write(store(), dir / "big.bin", std::string_view(static_cast<const char*>(p), n), "fp");
  ::munmap(p, n);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "SNAPSHOT_EXCEEDS_GLOBAL_CAP");
  EXPECT_FALSE(std::filesystem::exists(store()));
}

TEST_F(FilesSafeSave, ReplaceBase64File) {
  write_file(dir / "img.png", "old");
  ::chmod((dir / "img.png").c_str(), 0604);
  write_file(dir / ".img.png.vesk-saving", "leftover");
  write_file(dir / "ro.png", "ro");
  ::chmod((dir / "ro.png").c_str(), 0444);
  ::symlink("img.png", (dir / "link.png").c_str());
  ::mkdir((dir / "folder.png").c_str(), 0755);
  struct Case {
    std::string path;
    std::string data;
    std::string answer;
  };
  const Case cases[] = {
      {dir / "img.png", "", "replace-empty"},
      {dir / "img.png", "QQ", "Invalid padding"},
      {dir / "none.png", "QQ==", "replace-no-original: No such file or directory (os error 2)"},
      {dir / "folder.png", "QQ==", "replace-not-a-regular-file"},
      {dir / "link.png", "QQ==", "replace-not-a-regular-file"},
      {dir / "ro.png", "QQ==", "replace-readonly"},
      {dir / "img.png", "bmV3", "null"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(call(app, "replace_base64_file", {{"path", c.path}, {"data", c.data}}).body, c.answer)
        << c.path;
  EXPECT_EQ(slurp(dir / "img.png"), "new");
  EXPECT_EQ(slurp(dir / "ro.png"), "ro");
  EXPECT_FALSE(std::filesystem::exists(dir / ".img.png.vesk-saving"));
  struct stat st {};
  ::stat((dir / "img.png").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0604u);
}

TEST_F(FilesSafeSave, LockKeysFollowTheResolvedPath) {
  std::string f = dir / "a.txt";
  write_file(f, "x");
  ::symlink("a.txt", (dir / "b.txt").c_str());
  auto l1 = path_lock_for(f);
  EXPECT_EQ(path_lock_for(dir.path() + "/./a.txt"), l1);
  EXPECT_EQ(path_lock_for(dir / "b.txt"), l1);
  EXPECT_EQ(path_lock_for(dir.path() + "//a.txt"), l1);
  EXPECT_NE(path_lock_for(dir / "A.txt"), l1);
  // A path that cannot be resolved keys by its text, name by name.
  EXPECT_EQ(path_lock_for("/no/such//file"), path_lock_for("/no/such/file"));
  std::weak_ptr<std::mutex> weak = l1;
  l1.reset();
  EXPECT_TRUE(weak.expired()) << "the registry holds no strong reference";
}

TEST_F(FilesSafeSave, TwoThreadsSaveOneAfterTheOther) {
  std::string f = dir / "shared.txt";
  const std::string original(1 << 20, 'o');
  write_file(f, original);
  std::string a(1 << 20, 'a'), b(1 << 20, 'b');
  base::Result<SafeWriteResult> ra = base::Error{""}, rb = base::Error{""};
  std::thread t1([&] { ra = safe_write(store(), f, a, original); });
  std::thread t2([&] { rb = safe_write(store(), f, b, original); });
  t1.join();
  t2.join();
  ASSERT_TRUE(ra.ok() && rb.ok());
  EXPECT_NE(ra->written, rb->written) << "exactly one writes, the other sees the first one's content";
  const auto& loser = ra->written ? *rb : *ra;
  EXPECT_EQ(loser.previous_fingerprint, content_fingerprint(ra->written ? a : b));
  EXPECT_EQ(slurp(f), ra->written ? a : b);
}

}  // namespace
}  // namespace vesk::files
