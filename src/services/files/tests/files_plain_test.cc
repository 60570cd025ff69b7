// Plain reads and writes through the command table: text, decoded text, bytes, base64, folder test.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "files_support.h"
#include "services/files/plain_io.h"

namespace vesk::files {
namespace {

using shell::Answer;
using shell::json;
using test::call;
using test::slurp;
using test::write_file;
using namespace std::string_literals;

// Drives the file commands by name through the dispatcher and compares the answer's kind and body
// with exact text. Most tests go through test::call, which drains the app before it returns, so
// the answer is there to check. Some write tests call write_file_bytes directly and look at its
// Result instead. The worker pool test dispatches by itself, because it has to look between
// dispatch and drain. Tests keep their files in a TempDir of their own; the file-size limit and
// the signal handler belong to the whole process and are put back by the test that changes them.
bool is_error(const Answer& a) { return a.kind == Answer::Kind::Error; }

// Names in a folder other than the ones given: temporary siblings left behind.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // Directory iteration has no set order, so the list is sorted to be comparable with a literal
  // one. Dot files are in it too, so a hidden temporary would show up.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(FilesRead, TextAndErrors) {
  test::RecordingApp app;
  test::TempDir dir;
  write_file(dir / "bom.txt", "\xef\xbb\xbfhi");
  // The byte 0xFF occurs nowhere in valid UTF-8, so this file must fail to read as text.
  write_file(dir / "bad.txt", "a\xff");
  struct Case {
    std::string path;
    std::string body;  // JSON text or error
    bool error;
  };
  // A success is JSON, so an empty file answers two quote characters, while an error is bare text
  // without quotes. The byte order mark of bom.txt stays in the text.
  const Case cases[] = {
      {test::fixture_path("empty.txt"), "\"\"", false},
      {dir / "bom.txt", "\"\xef\xbb\xbfhi\"", false},
      {dir / "bad.txt", "stream did not contain valid UTF-8", true},
      {dir / "missing.txt", "No such file or directory (os error 2)", true},
      {dir.path(), "Is a directory (os error 21)", true},
  };
  for (const auto& c : cases) {
    auto a = call(app, "read_text_file", {{"path", c.path}});
    EXPECT_EQ(is_error(a), c.error) << c.path;
    EXPECT_EQ(a.body, c.body) << c.path;
  }
  // An empty object, not a default json value, which would be dumped as null. The argument check
  // answers here, with a wording of its own.
  auto a = call(app, "read_text_file", json::object());
  EXPECT_EQ(
      a.body,
      "invalid args `path` for command `read_text_file`: command read_text_file missing required key path");
}

TEST(FilesRead, DecodedFixtures) {
  test::RecordingApp app;
  const std::string utf16_text = "Grüße, 你好 — UTF-16 😀";
  struct Case {
    std::string fixture;
    std::string content;
    std::string encoding;
  };
  // The expected UTF-16 text begins with its first letter: the decoded content carries no byte
  // order mark, unlike the answer of read_text_file.
  const Case cases[] = {
      {"empty.txt", "", "UTF-8"},
      {"text-utf16le-bom.txt", utf16_text, "UTF-16LE"},
      {"text-utf16be-bom.txt", utf16_text, "UTF-16BE"},
      {"page-gb18030.html", test::fixture("page-gb18030.expected.html"), "GB18030"},
  };
  for (const auto& c : cases) {
    auto a = call(app, "read_text_file_decoded", {{"path", test::fixture_path(c.fixture)}});
    // Must stop the test on failure, since json_of below would try to parse an error's bare text.
    ASSERT_EQ(a.kind, Answer::Kind::Json) << c.fixture << ": " << a.body;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // It looks at the raw body because lookups in the parsed object say nothing about key order.
    EXPECT_EQ(a.body.rfind("{\"content\":", 0), 0u) << "keys in order";
    auto j = test::json_of(a);
    EXPECT_EQ(j["content"], c.content) << c.fixture;
    EXPECT_EQ(j["encoding"], c.encoding) << c.fixture;
  }
  // windows-1252 bytes are no valid GB18030 either.
  auto a = call(app, "read_text_file_decoded", {{"path", test::fixture_path("page-1252.html")}});
  ASSERT_TRUE(is_error(a));
  EXPECT_EQ(
      a.body.rfind("stream did not contain valid UTF-8: invalid utf-8 sequence of 1 bytes from index ", 0),
      0u)
      << a.body;
}

TEST(FilesRead, BytesAsArrayAndRawBody) {
  test::RecordingApp app;
  test::TempDir dir;
  // The s suffix keeps the length: as a plain C string the literal would end at its leading zero
  // byte. The last byte, 0x64, is the 100 in the array below.
  write_file(dir / "b", "\x00\xff\x07\x64"s);
  EXPECT_EQ(call(app, "read_binary_file", {{"path", dir / "b"}}).body, "[0,255,7,100]");
  EXPECT_EQ(call(app, "read_binary_file", {{"path", test::fixture_path("empty.txt")}}).body, "[]");
  for (const char* name : {"read_file_bytes", "read_pdf_bytes"}) {
    auto a = call(app, name, {{"path", dir / "b"}});
    // The kind is checked beside the body, because an empty file must still answer Raw and not an
    // error or JSON.
    EXPECT_EQ(a.kind, Answer::Kind::Raw);
    EXPECT_EQ(a.body, "\x00\xff\x07\x64"s);
    auto e = call(app, name, {{"path", test::fixture_path("empty.txt")}});
    EXPECT_EQ(e.kind, Answer::Kind::Raw);
    EXPECT_EQ(e.body, "");
    auto m = call(app, name, {{"path", dir / "none"}});
    EXPECT_EQ(m.body, "No such file or directory (os error 2)");
  }
}

TEST(FilesWrite, TextBinaryAndBase64) {
  test::RecordingApp app;
  test::TempDir dir;
  EXPECT_EQ(call(app, "write_text_file", {{"path", dir / "t.txt"}, {"content", "héllo"}}).body, "null");
  EXPECT_EQ(slurp(dir / "t.txt"), "héllo");
  EXPECT_EQ(call(app, "write_binary_file", {{"path", dir / "b"}, {"data", {1, 2, 255}}}).body, "null");
  EXPECT_EQ(slurp(dir / "b"), "\x01\x02\xff");
  // The attachment is referenced as offset 0, length 3, and its bytes follow the JSON text in the
  // body. The leading zero byte shows that the length counts, not a terminator.
  auto framed = test::call_framed(app, "write_binary_file", {{"path", dir / "b"}}, {{"data", "\x00zz"s}});
  EXPECT_EQ(framed.body, "null");
  EXPECT_EQ(slurp(dir / "b"), "\x00zz"s);

  write_file(dir / "keep", "old");
  struct B64 {
    std::string data;
    std::string answer;
    std::string content;
  };
  // The cases share one file and depend on their order: the refused ones must leave "old" in place
  // until "QQ==" replaces it. Q stands for 16, so two of them give 16 * 4 + 1 = 65, the letter A.
  // Symbol 32 is the space at offset 1. Empty data is valid and empties the file.
  const B64 cases[] = {
      {"QQ", "Invalid padding", "old"},
      {"QQ=", "Invalid padding", "old"},
      {"Q Q=", "Invalid symbol 32, offset 1.", "old"},
      {"QQ==", "null", "A"},
      {"", "null", ""},
  };
  for (const auto& c : cases) {
    auto a = call(app, "write_base64_file", {{"path", dir / "keep"}, {"data", c.data}});
    EXPECT_EQ(a.body, c.answer) << c.data;
    EXPECT_EQ(slurp(dir / "keep"), c.content) << c.data;
  }
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"b", "keep", "t.txt"}));
}

TEST(FilesWrite, ReadOnlyTargetIsMadeWritableAndStaysSo) {
  test::RecordingApp app;
  test::TempDir dir;
  write_file(dir / "ro.txt", "old");
  ASSERT_EQ(::chmod((dir / "ro.txt").c_str(), 0444), 0);
  EXPECT_EQ(call(app, "write_text_file", {{"path", dir / "ro.txt"}, {"content", "new"}}).body, "null");
  EXPECT_EQ(slurp(dir / "ro.txt"), "new");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "ro.txt").c_str(), &st), 0);
  // Only the owner's write bit is added, 0444 | 0200 = 0644, and it is not taken away after the
  // write.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(FilesWrite, KeepsModeAndWritesThroughLinks) {
  test::TempDir dir;
  write_file(dir / "real.txt", "old");
  ASSERT_EQ(::chmod((dir / "real.txt").c_str(), 0640), 0);
  ASSERT_EQ(::symlink("real.txt", (dir / "link.txt").c_str()), 0);
  ASSERT_TRUE(write_file_bytes(dir / "link.txt", "new").ok());
  EXPECT_EQ(slurp(dir / "real.txt"), "new");
  struct stat st {};
  // lstat looks at the link itself, where stat would follow it. Renaming a new file over the
  // link's path would fail this check.
  ASSERT_EQ(::lstat((dir / "link.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
  ASSERT_EQ(::stat((dir / "real.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Hard links keep sharing the content.
  ASSERT_EQ(::link((dir / "real.txt").c_str(), (dir / "hard.txt").c_str()), 0);
  // Both names share one inode, so the write has to go into the existing file. A replacement by
  // rename would leave real.txt holding "new".
  ASSERT_TRUE(write_file_bytes(dir / "hard.txt", "shared").ok());
  EXPECT_EQ(slurp(dir / "real.txt"), "shared");
  // A dangling link is written through: it then names a new file.
  ASSERT_EQ(::symlink("fresh.txt", (dir / "dangling").c_str()), 0);
  ASSERT_TRUE(write_file_bytes(dir / "dangling", "x").ok());
  EXPECT_EQ(slurp(dir / "fresh.txt"), "x");
}

TEST(FilesWrite, FailuresAnswerTheSystemText) {
  test::TempDir dir;
  struct Case {
    std::string path;
    std::string error;
  };
  write_file(dir / "file", "f");
  // The failures come at different stages: /dev/full can be opened, and only writing to it fails.
  const Case cases[] = {
      {dir.path(), "Is a directory (os error 21)"},
      {dir / "missing/x.txt", "No such file or directory (os error 2)"},
      {dir / "file/x.txt", "Not a directory (os error 20)"},
      {"/dev/full", "No space left on device (os error 28)"},
  };
  for (const auto& c : cases) {
    auto r = write_file_bytes(c.path, "data");
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error(), c.error) << c.path;
  }
}

// A write that runs out of room (here: the file-size limit) leaves the old content whole and no sibling.
TEST(FilesWrite, FailedWriteLeavesOldFileWhole) {
  test::TempDir dir;
  const std::string old(4096, 'o');
  write_file(dir / "doc.txt", old);
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Going over the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
  // write fail with error 27 instead, so this must come before the limit is lowered.
  auto* old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Only the soft limit goes down, so raising it again needs no privilege. 1000 is below both the
  // old 4096 bytes and the new 100000.
  small.rlim_cur = 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // No assertion may stand between this call and the two restores: a failing ASSERT returns at
  // once and would leave the limit on for later tests.
  auto r = write_file_bytes(dir / "doc.txt", std::string(100000, 'n'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "File too large (os error 27)");
  EXPECT_EQ(slurp(dir / "doc.txt"), old);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"doc.txt"}));
}

TEST(FilesRead, IsDirectoryAndRememberPath) {
  test::RecordingApp app;
  test::TempDir dir;
  write_file(dir / "f", "");
  ::mkdir((dir / "d").c_str(), 0755);
  ::symlink("d", (dir / "ld").c_str());
  ::symlink("f", (dir / "lf").c_str());
  // Links are followed, so ld counts as a folder and lf does not. A missing path is a plain false,
  // not an error.
  const std::pair<std::string, const char*> cases[] = {
      {dir / "missing", "false"}, {dir / "f", "false"},  {dir / "d", "true"},
      {dir / "ld", "true"},       {dir / "lf", "false"},
  };
  for (const auto& [path, want] : cases)
    EXPECT_EQ(call(app, "is_directory", {{"path", path}}).body, want) << path;
  EXPECT_EQ(call(app, "sandbox_remember_path", {{"path", "/anything"}}).body, "null");
  EXPECT_TRUE(is_error(call(app, "sandbox_remember_path", json::object())));
}

// Every reader refuses a pipe (which would wait for a writer for good) and a device (which never ends) at
// once, with the same clear text.
TEST(FilesRead, PipesAndDevicesAreRefused) {
  test::RecordingApp app;
  test::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  // These can share one loop because path is the only argument they are given; copy_file_to needs
  // src and dst and is called apart. A new command that reads a file by path belongs in this list.
  const char* readers[] = {"read_text_file",         "read_text_file_decoded", "read_binary_file",
                           "read_file_bytes",        "read_pdf_bytes",         "file_to_data_uri",
                           "binary_source_fingerprint", "pdf_source_fingerprint", "read_html_source",
                           "read_html_inlined"};
  for (const std::string& path : {dir / "pipe", std::string("/dev/zero"), std::string("/dev/urandom")}) {
    for (const char* name : readers) {
      auto a = call(app, name, {{"path", path}});
      EXPECT_TRUE(is_error(a)) << name << " " << path;
      EXPECT_EQ(a.body, "not a regular file") << name << " " << path;
    }
    auto copy = call(app, "copy_file_to", {{"src", path}, {"dst", dir / "copy"}});
    EXPECT_EQ(copy.body, "not a regular file") << path;
  }
  // Checked once after all three sources: a refused copy must not even create its destination.
  EXPECT_FALSE(std::filesystem::exists(dir / "copy"));
}

// Commands that read the file system answer from the worker pool, never from the main loop.
TEST(FilesRead, ReadersRunOnTheWorkerPool) {
  test::TempDir dir;
  write_file(dir / "f.html", "<p>x</p>");
  // Only the moment of the answer is tested, not its content, so an error counts as well as a
  // result.
  const std::pair<const char*, json> calls[] = {
      {"read_text_file", {{"path", dir / "f.html"}}},
      {"read_text_file_decoded", {{"path", dir / "f.html"}}},
      {"read_binary_file", {{"path", dir / "f.html"}}},
      {"read_html_source", {{"path", dir / "f.html"}}},
      {"read_html_inlined", {{"path", dir / "f.html"}}},
      {"is_directory", {{"path", dir.path()}}},
      {"list_dir", {{"path", dir.path()}}},
      {"stat_files", {{"paths", {dir / "f.html"}}}},
      {"unique_path_in_dir", {{"dir", dir.path()}, {"name", "f.html"}}},
      {"list_file_versions", {{"path", dir / "f.html"}}},
      {"read_file_version", {{"path", dir / "f.html"}, {"versionId", "1-a-b-c.snapshot"}}},
  };
  for (const auto& [name, args] : calls) {
    // A fresh app for each command keeps work queued by one from running in the drain of another.
    test::RecordingApp app;
    bool answered = false;
    // Dispatched by hand because test::call drains before returning and would hide when the answer
    // came. The callback refers to the local flag, so the drain below has to happen within this
    // pass of the loop.
    ASSERT_TRUE(test::files_table().dispatch(
        app, shell::CommandCall{name, "application/json", args.dump(), "main", [&](Answer) { answered = true; }}));
    EXPECT_FALSE(answered) << name << " answered on the calling thread";
    app.drain();
    EXPECT_TRUE(answered) << name;
  }
}

}  // namespace
}  // namespace vesk::files
