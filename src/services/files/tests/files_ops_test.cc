// File operations: rename, move with undo and asset folders, free names, copies, listings, status, probes,
// data URIs and streamed fingerprints.
#include <fstream>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fingerprint.h"
#include "files_support.h"
#include "platform/fsutil.h"
#include "services/files/file_ops.h"

namespace vesk::files {
namespace {

using base::content_fingerprint;
using shell::Answer;
using shell::json;
using test::call;
using test::slurp;
using test::write_file;
namespace fs = std::filesystem;

// lstat looks at the name itself, so a link whose target is gone still counts as existing.
bool exists(const std::string& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// The successful rename stands last in the table because it uses up a.md, which the earlier
// refusals need in place. Renaming a file to its own name is refused too, since that name is
// taken.
TEST(FilesOps, RenameNeverReplaces) {
  test::RecordingApp app;
  test::TempDir dir;
  write_file(dir / "a.md", "a");
  write_file(dir / "b.md", "b");
  ::symlink("nowhere", (dir / "dangling").c_str());
  struct Case {
    std::string from, to, answer;
  };
  const Case cases[] = {
      {dir / "a.md", dir / "b.md", "EXISTS"},
      {dir / "a.md", dir / "dangling", "EXISTS"},  // a name taken by a broken link is still taken
      {dir / "a.md", dir / "a.md", "EXISTS"},
      {dir / "none.md", dir / "c.md", "No such file or directory (os error 2)"},
      {dir / "a.md", dir / "no/c.md", "No such file or directory (os error 2)"},
      {dir / "a.md", dir / "c.md", "null"},
  };
  // A missing source and a missing target folder both answer with the system's text for the same
  // error, so a caller cannot tell them apart from the body.
  for (const auto& c : cases)
    EXPECT_EQ(call(app, "rename_file", {{"from", c.from}, {"to", c.to}}).body, c.answer) << c.to;
  EXPECT_EQ(slurp(dir / "c.md"), "a");
  EXPECT_EQ(slurp(dir / "b.md"), "b");
  // The platform call below the command returns the error number itself, EEXIST, not a message.
  EXPECT_EQ(platform::rename_no_replace(dir / "c.md", dir / "b.md"), EEXIST);
}

// The number goes before the last dot, so archive.tar.gz becomes "archive.tar 2.gz". A leading dot
// does not start an extension, which is why .gitignore gets its number at the end. Counting starts
// at 2.
TEST(FilesOps, FreeNames) {
  test::TempDir dir;
  struct Case {
    std::vector<std::string> taken;
    std::string wanted, answer;
  };
  const Case cases[] = {
      {{}, "report.md", "report.md"},
      {{"report.md"}, "report.md", "report 2.md"},
      {{"report.md", "report 2.md"}, "report.md", "report 3.md"},
      {{"archive.tar.gz"}, "archive.tar.gz", "archive.tar 2.gz"},
      {{".gitignore"}, ".gitignore", ".gitignore 2"},
      {{"noext"}, "noext", "noext 2"},
      {{"dot."}, "dot.", "dot 2."},
  };
  for (const auto& c : cases) {
    // Each case gets its own folder, so names taken by one case cannot change the answer of the
    // next.
    test::TempDir d;
    for (const auto& t : c.taken) write_file(d / t, "");
    auto r = unique_free_name(d.path(), c.wanted);
    ASSERT_TRUE(r.ok()) << c.wanted;
    EXPECT_EQ(*r, d / c.answer) << c.wanted;
  }
  write_file(dir / "x", "");
  // Together with the plain "x" this takes "x 2" up to "x 999", the last number tried. The search
  // then gives up with NO_FREE_NAME instead of going on to 1000.
  for (int n = 2; n <= 999; ++n) write_file(dir / ("x " + std::to_string(n)), "");
  auto full = unique_free_name(dir.path(), "x");
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error(), "NO_FREE_NAME");
  test::RecordingApp app;
  // The file x stands in for the folder here: the command checks that it was given a directory
  // before it looks for a name.
  EXPECT_EQ(call(app, "unique_path_in_dir", {{"dir", dir / "x"}, {"name", "y"}}).body, "NOT_A_DIR");
  EXPECT_EQ(call(app, "unique_path_in_dir", {{"dir", dir.path()}, {"name", "y"}}).body,
            json(dir / "y").dump());
}

// The target folder already holds another doc.md, so the document has to take a new name while its
// asset folder, whose name is free there, keeps its own.
TEST(FilesOps, MoveIntoFolderWithAssetsAndBack) {
  test::RecordingApp app;
  test::TempDir dir;
  fs::create_directories(dir / "src/doc.assets");
  fs::create_directories(dir / "dest");
  write_file(dir / "src/doc.md", "# doc");
  write_file(dir / "src/doc.assets/img.png", "png");
  write_file(dir / "dest/doc.md", "other");
  write_file(dir / "src/plain.txt", "t");

  auto a = call(app, "move_into_dir", {{"from", dir / "src/doc.md"}, {"dir", dir / "dest"}});
  ASSERT_EQ(a.kind, Answer::Kind::Json) << a.body;
  // The answer is the path the file really got, which the caller needs in order to undo the move.
  EXPECT_EQ(test::json_of(a), dir / "dest/doc 2.md");
  EXPECT_EQ(slurp(dir / "dest/doc 2.md"), "# doc");
  EXPECT_EQ(slurp(dir / "dest/doc.assets/img.png"), "png")
      << "the folder keeps the name the document refers to";
  EXPECT_FALSE(exists(dir / "src/doc.md"));

  // Undo: the asset folder looked for is named after the document's current name, so it stays.
  EXPECT_EQ(call(app, "move_file_back", {{"from", dir / "dest/doc 2.md"}, {"to", dir / "src/doc.md"}}).body,
            "null");
  EXPECT_EQ(slurp(dir / "src/doc.md"), "# doc");
  // Undo looks for "doc 2.assets" beside "doc 2.md" and finds none, so doc.assets remains in dest
  // although the document has gone back.
  EXPECT_TRUE(exists(dir / "dest/doc.assets"));

  struct Case {
    std::string from, dir, answer;
  };
  // Moving a file into the folder it is already in succeeds with its present path and makes no
  // "plain 2.txt". A trailing slash or a "/./" does not hide that the folder is the same. Folders
  // and missing paths are both NOT_A_FILE as the source.
  const Case cases[] = {
      {dir / "src/plain.txt", dir / "src", json(dir / "src/plain.txt").dump()},  // already there
      {dir / "src/plain.txt", dir.path() + "/src/", json(dir / "src/plain.txt").dump()},
      {dir / "src/plain.txt", dir.path() + "/./src", json(dir / "src/plain.txt").dump()},
      {dir / "src", dir / "dest", "NOT_A_FILE"},
      {dir / "src/none.txt", dir / "dest", "NOT_A_FILE"},
      {dir / "src/plain.txt", dir / "src/plain.txt", "NOT_A_DIR"},
      {dir / "src/plain.txt", dir / "nowhere", "NOT_A_DIR"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(call(app, "move_into_dir", {{"from", c.from}, {"dir", c.dir}}).body, c.answer) << c.dir;
  EXPECT_TRUE(exists(dir / "src/plain.txt"));

  // Undo does not number its way around a taken name as the move does. It answers EXISTS and
  // leaves both files with their own content.
  write_file(dir / "dest/again.txt", "new");
  write_file(dir / "src/again.txt", "old");
  EXPECT_EQ(
      call(app, "move_file_back", {{"from", dir / "dest/again.txt"}, {"to", dir / "src/again.txt"}}).body,
      "EXISTS");
  EXPECT_EQ(slurp(dir / "dest/again.txt"), "new");
  EXPECT_EQ(slurp(dir / "src/again.txt"), "old");
}

// A taken asset folder name does not fail the move: the document goes, its assets stay behind, and
// the two folders are not merged. The extension .MD shows that case does not matter when deciding
// whether a file has assets.
TEST(FilesOps, AssetFolderStaysWhenTheNameIsTaken) {
  test::TempDir dir;
  fs::create_directories(dir / "a/notes.assets");
  fs::create_directories(dir / "b/notes.assets");
  write_file(dir / "a/notes.MD", "n");
  write_file(dir / "a/notes.assets/1.png", "1");
  auto r = move_into_dir(dir / "a/notes.MD", dir / "b");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, dir / "b/notes.MD");
  EXPECT_TRUE(exists(dir / "a/notes.assets/1.png"));
  EXPECT_FALSE(exists(dir / "b/notes.assets/1.png"));
  EXPECT_TRUE(is_markdown_path("x.Markdown"));
  EXPECT_FALSE(is_markdown_path("x.mdx"));
  // A name consisting only of ".md" has no extension, so it is not Markdown.
  EXPECT_FALSE(is_markdown_path(".md"));
  // A path needs both a parent and a usable last name to have an asset folder: "/" lacks the first
  // and "d/.." the second. A bare relative name works and gives a relative result without a "./"
  // in front.
  EXPECT_EQ(assets_dir_for("/").error(), "NO_PARENT");
  EXPECT_EQ(assets_dir_for("d/..").error(), "BAD_NAME");
  EXPECT_EQ(assets_dir_for("doc.md")->path, "doc.assets");
}

// /dev/shm and /tmp are different file systems on most machines: the move copies, then deletes.
TEST(FilesOps, CrossDeviceMoves) {
  struct stat shm {
  }, tmp{};
  // Without two distinct device numbers the moves below would be plain renames and the copying
  // path would go untested, so the test is skipped.
  if (::stat("/dev/shm", &shm) != 0 || ::stat("/tmp", &tmp) != 0 || shm.st_dev == tmp.st_dev) {
    GTEST_SKIP() << "/dev/shm and /tmp share a file system here";
  }
  test::TempDir a("xdev"), b("xdev");
  ASSERT_TRUE(a.path().rfind("/tmp", 0) == 0 || std::getenv("TMPDIR"));
  // The process id keeps runs going on at the same time from sharing this folder.
  std::string shm_dir = "/dev/shm/vesk-xdev-" + std::to_string(::getpid());
  fs::create_directories(shm_dir + "/doc.assets");
  // A failed ASSERT returns from the test at once, so removal sits in a destructor, which runs on
  // that way out as well.
  struct Cleanup {
    std::string d;
    ~Cleanup() { fs::remove_all(d); }
  } cleanup{shm_dir};
  const std::string body(300000, 'q');
  write_file(shm_dir + "/doc.md", body);
  write_file(shm_dir + "/doc.assets/p.png", "p");
  ::chmod((shm_dir + "/doc.md").c_str(), 0640);
  // The first entry is the access time and the second the modification time. They differ so that a
  // mix-up of the two would show in the check for 1200000000 below.
  struct timespec times[2] = {{1000000000, 0}, {1200000000, 0}};
  ::utimensat(AT_FDCWD, (shm_dir + "/doc.md").c_str(), times, 0);
  // The taken name makes the move pick "doc 2.md", so numbering is tested together with copying.
  write_file(b / "doc.md", "taken");

  auto moved = move_into_dir(shm_dir + "/doc.md", b.path());
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_EQ(*moved, b / "doc 2.md");
  EXPECT_EQ(slurp(*moved), body);
  EXPECT_FALSE(exists(shm_dir + "/doc.md"));
  struct stat st {};
  ::stat(moved->c_str(), &st);
  // A rename would keep mode and modification time by itself; a copy has to carry them over
  // explicitly, or the moved file would get fresh ones.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
  // A folder cannot cross: the assets stay where they were.
  EXPECT_TRUE(exists(shm_dir + "/doc.assets/p.png"));
  EXPECT_FALSE(exists(b / "doc.assets"));

  // And back from /tmp to /dev/shm; the former place taken answers EXISTS and moves nothing.
  ASSERT_TRUE(move_file_back(*moved, shm_dir + "/doc.md").ok());
  EXPECT_EQ(slurp(shm_dir + "/doc.md"), body);
  write_file(a / "x.txt", "x");
  write_file(shm_dir + "/x.txt", "y");
  // The copying path must refuse a taken target just as a rename does, with the source still there
  // afterwards.
  EXPECT_EQ(move_path(a / "x.txt", shm_dir + "/x.txt").error(), "EXISTS");
  EXPECT_EQ(slurp(a / "x.txt"), "x");
  auto folder = move_path(shm_dir + "/doc.assets", a / "doc.assets");
  ASSERT_FALSE(folder.ok());
  // For a folder, move_path passes the system's cross-device error on. move_into_dir met the same
  // obstacle above with doc.assets and still reported success for the document.
  EXPECT_EQ(folder.error(), "Invalid cross-device link (os error 18)");
}

// Refused copies must leave the target as it was, and a finished one must hold the full 200000
// bytes. A read-only target is replaced like any other.
TEST(FilesOps, CopyReplacesWholeOrNotAtAll) {
  test::RecordingApp app;
  test::TempDir dir;
  write_file(dir / "src.bin", std::string(200000, 's'));
  write_file(dir / "ro.bin", "old");
  ::chmod((dir / "ro.bin").c_str(), 0444);
  ::mkdir((dir / "folder").c_str(), 0755);
  struct Case {
    std::string src, dst, answer, dst_after;
  };
  const Case cases[] = {
      {dir / "src.bin", dir / "new.bin", "null", std::string(200000, 's')},
      {dir / "src.bin", dir / "ro.bin", "null", std::string(200000, 's')},
      {dir / "src.bin", dir / "src.bin", "null", std::string(200000, 's')},  // onto itself: nothing lost
      {dir / "none", dir / "keep.bin", "No such file or directory (os error 2)", "keep"},
      {dir / "folder", dir / "keep.bin", "Is a directory (os error 21)", "keep"},
      {dir / "src.bin", dir / "folder", "Is a directory (os error 21)", ""},
  };
  // The table above only names keep.bin; the file has to exist before the loop, so that the two
  // failing copies have content they could damage.
  write_file(dir / "keep.bin", "keep");
  for (const auto& c : cases) {
    EXPECT_EQ(call(app, "copy_file_to", {{"src", c.src}, {"dst", c.dst}}).body, c.answer)
        << c.src << " " << c.dst;
    // An empty dst_after marks the case whose target is a folder, which has no content to compare.
    if (!c.dst_after.empty()) {
      EXPECT_EQ(slurp(c.dst), c.dst_after) << c.dst;
    }
  }
  struct stat st {};
  ::stat((dir / "ro.bin").c_str(), &st);
  EXPECT_NE(st.st_mode & 0200, 0u) << "the read-only attribute is cleared";
  // No name containing .vesk- may be left in the folder, after the refused copies as well as the
  // completed ones.
  for (const auto& e : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(e.path().filename().string().find(".vesk-"), std::string::npos) << e.path();
  }
}

// Five entries are created and four are expected, because names that start with a dot are left
// out.
TEST(FilesOps, ListDir) {
  test::RecordingApp app;
  test::TempDir dir;
  write_file(dir / "file.txt", "abc");
  write_file(dir / ".hidden", "");
  ::mkdir((dir / "sub").c_str(), 0755);
  ::symlink("sub", (dir / "link").c_str());
  // The byte ff is not valid UTF-8 and cannot appear in JSON text, so the entry is expected with
  // U+FFFD in its place, in both name and path.
  write_file(dir / "bad\xff.txt", "");
  struct timespec times[2] = {{1500000000, 0}, {1600000000, 0}};
  ::utimensat(AT_FDCWD, (dir / "file.txt").c_str(), times, 0);
  auto a = call(app, "list_dir", {{"path", dir.path()}});
  ASSERT_EQ(a.kind, Answer::Kind::Json) << a.body;
  std::map<std::string, json> by_name;
  // The entries are keyed by name because this test does not depend on the order of the listing.
  for (const auto& e : test::json_of(a)) by_name[e["name"]] = e;
  ASSERT_EQ(by_name.size(), 4u) << a.body;
  // Position 1 is right behind the opening bracket, so this pins name as the first key in the raw
  // text.
  EXPECT_EQ(a.body.find("{\"name\":"), 1u);
  EXPECT_EQ(by_name["file.txt"]["path"], dir / "file.txt");
  EXPECT_EQ(by_name["file.txt"]["is_dir"], false);
  // The modification time is given in whole seconds, and the value proves it is not the access
  // time, which was set to 1500000000.
  EXPECT_EQ(by_name["file.txt"]["mtime"], 1600000000);
  EXPECT_EQ(by_name["sub"]["is_dir"], true);
  EXPECT_EQ(by_name["link"]["is_dir"], false) << "a link to a folder is not followed";
  EXPECT_TRUE(by_name.count("bad\xef\xbf\xbd.txt"));
  EXPECT_EQ(by_name["bad\xef\xbf\xbd.txt"]["path"], dir / "bad\xef\xbf\xbd.txt");
  EXPECT_EQ(call(app, "list_dir", {{"path", dir / "none"}}).body, "No such file or directory (os error 2)");
  EXPECT_EQ(call(app, "list_dir", {{"path", dir / "file.txt"}}).body, "Not a directory (os error 20)");
}

// Collects the entry names in listing order, so that comparing the result with a table checks the
// order as well as the content.
std::vector<std::string> names(const json& listing) {
  std::vector<std::string> out;
  for (const auto& e : listing["entries"]) out.push_back(e["name"]);
  return out;
}

// The root counts as depth 0, so t/a/x/y is depth 3 and is still listed by default, while
// t/a/x/y/z at depth 4 is not. Hidden files and folders are left out without setting truncated,
// and an empty folder leaves no trace.
TEST(FilesOps, ListDirDeep) {
  test::RecordingApp app;
  test::TempDir dir;
  const std::string root = dir / "t";
  for (const char* d : {"t/B", "t/a/x/y/z", "t/a/.hid", "t/.h", "t/e"}) fs::create_directories(dir / d);
  for (const char* f : {"t/b.txt", "t/B.txt", "t/.dot", "t/B/in_B", "t/a/in_a", "t/a/x/in_x", "t/a/x/y/in_y",
                        "t/a/x/y/z/in_z", "t/a/.hid/secret", "t/.h/secret2"}) {
    write_file(dir / f, "");
  }
  ::symlink("a", (dir / "t/link_to_a").c_str());
  struct Case {
    json args;
    std::vector<std::string> names;
    bool truncated;
  };
  // A folder's files come before those of its subfolders, in byte order: B.txt before b.txt, and
  // folder B before a. A null limit means the default. truncated tells that something was left
  // out, not that a limit was reached: one file with maxFiles 1 is complete, and so is an empty
  // folder with maxFiles 0.
  const Case cases[] = {
      {{{"path", root}}, {"B.txt", "b.txt", "link_to_a", "in_B", "in_a", "in_x", "in_y"}, true},
      {{{"path", root}, {"maxDepth", nullptr}, {"maxFiles", nullptr}},
       {"B.txt", "b.txt", "link_to_a", "in_B", "in_a", "in_x", "in_y"},
       true},
      {{{"path", root}, {"maxDepth", 9}},
       {"B.txt", "b.txt", "link_to_a", "in_B", "in_a", "in_x", "in_y", "in_z"},
       false},
      {{{"path", root}, {"maxDepth", 0}}, {"B.txt", "b.txt", "link_to_a"}, true},
      {{{"path", root}, {"maxFiles", 0}}, {}, true},
      {{{"path", root}, {"maxFiles", 3}, {"maxDepth", 9}}, {"B.txt", "b.txt", "link_to_a"}, true},
      {{{"path", root}, {"maxFiles", 4}, {"maxDepth", 9}}, {"B.txt", "b.txt", "link_to_a", "in_B"}, true},
      {{{"path", dir / "t/e"}, {"maxFiles", 0}}, {}, false},
      {{{"path", dir / "t/a/x/y/z"}, {"maxFiles", 1}}, {"in_z"}, false},
  };
  for (const auto& c : cases) {
    auto a = call(app, "list_dir_deep", c.args);
    ASSERT_EQ(a.kind, Answer::Kind::Json) << a.body;
    auto j = test::json_of(a);
    EXPECT_EQ(names(j), c.names) << c.args.dump();
    EXPECT_EQ(j["truncated"], c.truncated) << c.args.dump();
    for (const auto& e : j["entries"]) EXPECT_EQ(e["is_dir"], false);
  }
  auto deep = test::json_of(call(app, "list_dir_deep", {{"path", root}, {"maxDepth", 9}}));
  // Index 6 is in_y, after three entries from the root and then in_B, in_a and in_x. Its path is
  // the full one, not relative to the listed root.
  EXPECT_EQ(deep["entries"][6]["path"], dir / "t/a/x/y/in_y");
  EXPECT_EQ(call(app, "list_dir_deep", {{"path", dir / "none"}}).body,
            "No such file or directory (os error 2)");
  // A negative depth is refused as a bad argument, not read as unlimited. Only the part that names
  // the argument is compared.
  EXPECT_NE(
      call(app, "list_dir_deep", {{"path", root}, {"maxDepth", -1}}).body.find("invalid args `maxDepth`"),
      std::string::npos);
}

TEST(FilesOps, StatReadableDataUriFingerprint) {
  test::RecordingApp app;
  test::TempDir dir;
  write_file(dir / "notes.txt", "hi");
  write_file(dir / "pic.PNG", "\x89PNG");
  ::mkfifo((dir / "pipe").c_str(), 0600);
  // Folders and missing paths are dropped without an error, so the answer can be shorter than the
  // question and must be matched by path, not by position. The pipe further down is kept: only
  // folders are filtered, not everything that is no regular file.
  auto stat_answer = call(app, "stat_files", {{"paths", {dir.path(), dir / "none", dir / "notes.txt", "/"}}});
  EXPECT_EQ(stat_answer.body.rfind("[{\"path\":", 0), 0u) << "keys in order";
  auto st = test::json_of(stat_answer);
  ASSERT_EQ(st.size(), 1u);
  EXPECT_EQ(st[0]["path"], dir / "notes.txt");
  EXPECT_EQ(st[0]["name"], "notes.txt");
  EXPECT_EQ(st[0]["size"], 2);
  EXPECT_GT(st[0]["mtime"].get<std::uint64_t>(), 0u);
  auto pipe_stat = test::json_of(call(app, "stat_files", {{"paths", {dir / "pipe"}}}));
  EXPECT_EQ(pipe_stat[0]["name"], "pipe");

  json many = json::array();
  // Odd positions exist and even ones do not. Of the 501 paths the first 500 are answered, one
  // value per path in the order asked, and the last is dropped silently.
  for (int k = 0; k < 501; ++k) many.push_back(k % 2 ? dir / "notes.txt" : dir / "none");
  auto readable = test::json_of(call(app, "paths_readable", {{"paths", many}}));
  ASSERT_EQ(readable.size(), 500u);
  EXPECT_EQ(readable[0], false);
  EXPECT_EQ(readable[1], true);
  EXPECT_EQ(test::json_of(call(app, "paths_readable", {{"paths", {dir / "pipe"}}})), json({true}))
      << "no wait for a writer";

  // The two bytes "hi" become aGk= with one padding sign. An extension missing from the type table
  // does not stop the conversion.
  EXPECT_EQ(test::json_of(call(app, "file_to_data_uri", {{"path", dir / "notes.txt"}})),
            "data:application/octet-stream;base64,aGk=");
  EXPECT_EQ(test::json_of(call(app, "file_to_data_uri", {{"path", dir / "pic.PNG"}})),
            "data:image/png;base64,iVBORw==");
  EXPECT_EQ(call(app, "file_to_data_uri", {{"path", dir / "none"}}).body,
            "No such file or directory (os error 2)");
  // A pipe named like an image would block the read for ever; a file over 50 MiB is refused unread.
  EXPECT_EQ(call(app, "file_to_data_uri", {{"path", dir / "pipe"}}).body, "not a regular file");
  std::ofstream(dir / "huge.png").close();
  // 50 MiB is 52428800 bytes, so this is one byte over. Resizing sets the length without writing
  // that much data.
  std::filesystem::resize_file(dir / "huge.png", (std::uintmax_t{50} << 20) + 1);
  EXPECT_EQ(call(app, "file_to_data_uri", {{"path", dir / "huge.png"}}).body, "image-too-large");

  // Both commands have to give the same fingerprint for the same bytes. For an empty file the hash
  // part is 811c9dc5, the value FNV-1a starts from before it takes in a byte.
  for (const char* name : {"binary_source_fingerprint", "pdf_source_fingerprint"}) {
    EXPECT_EQ(test::json_of(call(app, name, {{"path", dir / "notes.txt"}})), content_fingerprint("hi"));
    EXPECT_EQ(test::json_of(call(app, name, {{"path", test::fixture_path("empty.txt")}})),
              "fnv1a32:811c9dc5:0");
    EXPECT_EQ(call(app, name, {{"path", dir / "none"}}).body, "No such file or directory (os error 2)");
  }
}

}  // namespace
}  // namespace vesk::files
