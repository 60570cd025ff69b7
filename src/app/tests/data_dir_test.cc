/*
 * Checks the data folder on a real file system: how its place is chosen, what is created in it,
 * which names are allowed, how whole files are read and replaced, and how the commands expose
 * this. Every test runs in a fresh folder under /tmp with the environment pointed into it, so the
 * user's own home stays out of play. Files are often planted or inspected with plain streams, so
 * that the functions under test do not vouch for themselves.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>

#include "app/command_table.h"
#include "app/data_dir.h"
#include "test_app.h"

namespace vesk::app {
namespace {

namespace fs = std::filesystem;

// Returns the raw bytes without the UTF-8 check of `read_app_data`. A file that cannot be opened
// gives an empty string, so existence needs a test of its own.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void spit(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// Uses EXPECT because gtest's ASSERT macros return without a value and cannot be used in a
// function that returns a string. After a failure the caller goes on with "<error>", which then
// fails its comparison too.
std::string read_ok(std::string_view name) {
  auto r = read_app_data(name);
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? r.value() : std::string("<error>");
}

// Sets environment variables for one test and puts the old values back afterwards.
class EnvGuard {
 public:
  void set(const char* name, const std::optional<std::string>& value) {
    // Only the first call for a name saves the old value. A second save would store the test's own
    // setting and restore that at the end.
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      // An empty optional records that the variable was not set, so that the destructor unsets it
      // instead of leaving an empty value behind.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~EnvGuard() {
    for (auto& [k, v] : saved_) {
      if (v) ::setenv(k.c_str(), v->c_str(), 1);
      else ::unsetenv(k.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// Gives each test its own root folder. `env_` restores the environment when the fixture is
// destroyed, which is after `TearDown` has removed the files.
class DataDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vesk-datadir-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // Neither "a" nor "b" exists yet, so using the data folder has to create its parents too.
    env_.set("VESK_HOME", (root_ / "a" / "b" / "data").string());
    env_.set("HOME", (root_ / "home").string());
    // With this unset the debug log lands below TMPDIR, where its test expects it.
    env_.set("XDG_RUNTIME_DIR", std::nullopt);
    env_.set("TMPDIR", (root_ / "tmp").string());
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "tmp");
  }
  void TearDown() override {
    std::error_code ec;
    // Gives the owner full rights on the root before removal. Errors go to `ec`, so a failed
    // clean-up neither throws nor fails the test.
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }
  fs::path data() const { return root_ / "a" / "b" / "data"; }

  fs::path root_;
  EnvGuard env_;
};

TEST_F(DataDir, VeskHomeIsTheFolderItself) {
  auto dir = resolve_data_dir();
  ASSERT_TRUE(dir.ok()) << dir.error();
  EXPECT_EQ(*dir, data());
  struct stat st{};
  ASSERT_EQ(::stat(data().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask drops the file type bits and leaves the permissions: the folder is for its owner
  // only.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(slurp(data() / "README.md"), data_dir_readme());
  EXPECT_FALSE(fs::exists(data() / ".vesk"));
}

TEST_F(DataDir, HomeFallbackAndBadVeskHome) {
  env_.set("VESK_HOME", std::nullopt);
  auto dir = resolve_data_dir();
  ASSERT_TRUE(dir.ok()) << dir.error();
  EXPECT_EQ(*dir, root_ / "home" / ".vesk");
  EXPECT_TRUE(fs::exists(root_ / "home" / ".vesk" / "README.md"));

  // A value that is not UTF-8 counts as unset.
  env_.set("VESK_HOME", std::string("/tmp/\xff\xfe"));
  dir = resolve_data_dir();
  ASSERT_TRUE(dir.ok());
  EXPECT_EQ(*dir, root_ / "home" / ".vesk");

  // A relative or empty value never falls back to the home folder and creates nothing.
  struct Cwd {
    fs::path old = fs::current_path();
    // Runs on an early return from an ASSERT as well. Without it the process would stay in a
    // folder that `TearDown` deletes, and later tests would start there.
    ~Cwd() { fs::current_path(old); }
  } cwd;
  fs::current_path(root_);
  // "~/data" counts as relative because the tilde is not expanded. The working folder is the
  // test's root, so a value wrongly resolved against it would show up in the existence checks
  // below.
  for (std::string bad : {"relative/data", "", "./data", "~/data"}) {
    env_.set("VESK_HOME", bad);
    dir = resolve_data_dir();
    ASSERT_FALSE(dir.ok()) << bad;
    EXPECT_EQ(dir.error(), "VESK_HOME 必须是绝对路径");
    auto read = read_app_data("tags.json");
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), "VESK_HOME 必须是绝对路径");
    auto write = write_app_data("tags.json", "{}");
    ASSERT_FALSE(write.ok());
    EXPECT_EQ(write.error(), "VESK_HOME 必须是绝对路径");
  }
  EXPECT_FALSE(fs::exists(root_ / "relative"));
  EXPECT_FALSE(fs::exists(root_ / "data"));
  EXPECT_FALSE(fs::exists(root_ / "~"));
}

TEST_F(DataDir, ReadmeIsWrittenOnlyWhereNothingIs) {
  ASSERT_TRUE(resolve_data_dir().ok());
  // A text of the user's own must survive the next resolve; only a missing entry is filled in.
  spit(data() / "README.md", "mine");
  ASSERT_TRUE(resolve_data_dir().ok());
  EXPECT_EQ(slurp(data() / "README.md"), "mine");

  fs::remove(data() / "README.md");
  ASSERT_TRUE(read_app_data("tags.json").ok());
  EXPECT_EQ(slurp(data() / "README.md"), data_dir_readme());

  // A dangling link of that name is an entry too: nothing is written through it.
  fs::remove(data() / "README.md");
  fs::create_symlink(root_ / "elsewhere.md", data() / "README.md");
  ASSERT_TRUE(resolve_data_dir().ok());
  EXPECT_FALSE(fs::exists(root_ / "elsewhere.md"));

  // Deleting the whole folder is harmless: the next use makes it again.
  fs::remove_all(data());
  ASSERT_TRUE(write_app_data("tags.json", "{}").ok());
  EXPECT_TRUE(fs::exists(data() / "README.md"));
}

TEST_F(DataDir, ReadmeSaysWhatItMust) {
  std::string_view text = data_dir_readme();
  EXPECT_EQ(text.substr(0, text.find('\n')), "# ~/.vesk/ — Vesk 的数据目录（AI agent 可读写）");
  // `at` moves up to each match, so the phrases must appear in this order and not merely somewhere
  // in the text.
  std::size_t at = 0;
  for (const char* part : {"tags.json", "3 秒", "nolt.recent", "nolt.folders", "UTF-16LE", "pptx-fonts",
                           "licenseAcknowledged", "20", "备份"}) {
    auto found = text.find(part, at);
    ASSERT_NE(found, std::string_view::npos) << part;
    at = found;
  }
}

TEST_F(DataDir, PlainNames) {
  // Two dots in a row are refused anywhere in a name, so "a..b" and "..." fail while ".hidden" and
  // "a.b.c" pass. Slashes, backslashes, colons and the empty name fail as well.
  for (std::string bad : {"", "a/b", "/abs", "a\\b", "C:x", "x:", "..", "a..b", "...", "tags..json", "../x"}) {
    auto r = check_plain_name(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), "非法的数据文件名: " + bad);
    // A bad name is refused before the folder is looked at, so nothing appears.
    auto read = read_app_data(bad);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), "非法的数据文件名: " + bad);
    auto write = write_app_data(bad, "x");
    ASSERT_FALSE(write.ok());
    EXPECT_EQ(write.error(), "非法的数据文件名: " + bad);
  }
  // Has to stand before the loop over the good names, whose writes create the folder.
  EXPECT_FALSE(fs::exists(data()));
  for (std::string good : {".hidden", "a.b.c", "tags.json", "请求.json", " spaced ", ".a.b"}) {
    EXPECT_TRUE(check_plain_name(good).ok()) << good;
    ASSERT_TRUE(write_app_data(good, "v:" + good).ok()) << good;
    EXPECT_EQ(read_ok(good), "v:" + good);
  }
}

TEST_F(DataDir, ReadAndWriteWholeFiles) {
  auto first = read_app_data("tags.json");
  ASSERT_TRUE(first.ok()) << first.error();
  // A file that does not exist reads as an empty text, not as an error. Callers therefore cannot
  // tell it from an existing empty file, which reads the same further down.
  EXPECT_EQ(*first, "");
  EXPECT_TRUE(fs::is_directory(data()));
  EXPECT_FALSE(fs::exists(data() / "tags.json"));

  ASSERT_TRUE(write_app_data("tags.json", "{\"version\":1,\"tags\":[\"合同\"]}").ok());
  EXPECT_EQ(read_ok("tags.json"), "{\"version\":1,\"tags\":[\"合同\"]}");
  // Shorter than the text before it, so any tail left over from the longer content would show.
  ASSERT_TRUE(write_app_data("tags.json", "short").ok());
  EXPECT_EQ(read_ok("tags.json"), "short");

  ASSERT_TRUE(write_app_data("tags.json", "").ok());
  EXPECT_TRUE(fs::exists(data() / "tags.json"));
  EXPECT_EQ(fs::file_size(data() / "tags.json"), 0u);
  EXPECT_EQ(read_ok("tags.json"), "");

  // No temporary sibling stays behind.
  for (const auto& e : fs::directory_iterator(data())) {
    EXPECT_EQ(e.path().filename().string().find(".vesk-"), std::string::npos) << e.path();
  }
}

TEST_F(DataDir, ReadOnlyFileIsReplacedAndBecomesWritable) {
  ASSERT_TRUE(write_app_data("highlights.json", "old").ok());
  // The mode becomes 0440. After the write the owner can write again and the group's read right is
  // still there, so the new file takes over the old permissions and adds to them.
  fs::permissions(data() / "highlights.json", fs::perms::owner_read | fs::perms::group_read);
  ASSERT_TRUE(write_app_data("highlights.json", "new").ok());
  EXPECT_EQ(slurp(data() / "highlights.json"), "new");
  auto p = fs::status(data() / "highlights.json").permissions();
  EXPECT_NE(p & fs::perms::owner_write, fs::perms::none);
  EXPECT_NE(p & fs::perms::group_read, fs::perms::none);
}

TEST_F(DataDir, ReadFailuresAreErrors) {
  ASSERT_TRUE(resolve_data_dir().ok());
  // The byte c3 opens a two-byte UTF-8 sequence, but 28 is a plain "(" and cannot continue it.
  spit(data() / "bad.json", std::string("ok \xc3\x28 not utf-8"));
  auto r = read_app_data("bad.json");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "stream did not contain valid UTF-8");

  fs::create_directory(data() / "folder");
  r = read_app_data("folder");
  ASSERT_FALSE(r.ok());
  // On Linux 21 is EISDIR: a folder under the name is an error, unlike a missing file.
  EXPECT_NE(r.error().find("(os error 21)"), std::string::npos) << r.error();
  auto w = write_app_data("folder", "x");
  ASSERT_FALSE(w.ok());
  EXPECT_NE(w.error().find("(os error"), std::string::npos) << w.error();
  EXPECT_TRUE(fs::is_directory(data() / "folder"));

  // A pipe planted under a data file's name is refused instead of waited on.
  ASSERT_EQ(::mkfifo((data() / "pipe.json").c_str(), 0600), 0);
  r = read_app_data("pipe.json");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "not a regular file");
}

TEST_F(DataDir, FolderThatCannotBeMadeIsTheSystemsError) {
  // With a regular file as the parent the system answers 20 (ENOTDIR). When the data folder's own
  // name is taken by a file, it answers 17 (EEXIST).
  spit(root_ / "file", "x");
  env_.set("VESK_HOME", (root_ / "file" / "data").string());
  auto r = resolve_data_dir();
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("(os error 20)"), std::string::npos) << r.error();
  env_.set("VESK_HOME", (root_ / "file").string());
  r = resolve_data_dir();
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("(os error 17)"), std::string::npos) << r.error();
}

TEST_F(DataDir, DebugLogIsReplacedInAPrivateFolder) {
  ASSERT_TRUE(write_debug_log("[2024-01-01T00:00:00.000Z] first\n").ok());
  // The second write must leave only its own line: the log is replaced, not appended to.
  ASSERT_TRUE(write_debug_log("[2024-01-01T00:00:01.000Z] second\n").ok());
  auto path = debug_log_path();
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(path->filename(), "nolt-debug.log");
  EXPECT_EQ(path->parent_path().parent_path(), root_ / "tmp");
  EXPECT_EQ(slurp(*path), "[2024-01-01T00:00:01.000Z] second\n");
  struct stat st{};
  // `lstat` does not follow links, so a link standing in for the folder would be seen as a link
  // and not judged by its target.
  ASSERT_EQ(::lstat(path->parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A link planted in its place is not followed.
  fs::remove(*path);
  spit(root_ / "victim", "keep");
  fs::create_symlink(root_ / "victim", *path);
  // The write must fail outright, and the link's target must keep its text.
  auto r = write_debug_log("overwrite");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("(os error"), std::string::npos);
  EXPECT_EQ(slurp(root_ / "victim"), "keep");
}

// Like a request from the page with a JSON body. An unknown name fails the test here, and `drain`
// runs the worker's job before the local `out` is returned.
shell::Answer call(test::RecordingApp& app, const std::string& name, const std::string& body) {
  shell::Answer out = shell::Answer::of_error("no answer");
  bool known =
      dispatch_command(app, shell::CommandCall{name, "application/json", body, "main", [&](shell::Answer a) { out = std::move(a); }});
  app.drain();
  EXPECT_TRUE(known) << name;
  return out;
}

TEST_F(DataDir, Commands) {
  test::RecordingApp app;
  // Reading a data file is file-system work: it runs on the worker pool, not on the main loop.
  bool answered = false;
  dispatch_command(app, shell::CommandCall{"read_app_data", "application/json", R"({"name":"tags.json"})", "main",
                                           [&](shell::Answer) { answered = true; }});
  EXPECT_FALSE(answered);
  app.drain();
  EXPECT_TRUE(answered);
  auto a = call(app, "read_app_data", R"({"name":"tags.json"})");
  EXPECT_EQ(a.kind, shell::Answer::Kind::Json);
  // The answer's body is JSON text, so an empty string arrives as two quotes and stored quotes
  // come back escaped.
  EXPECT_EQ(a.body, "\"\"");
  a = call(app, "write_app_data", R"({"name":"tags.json","content":"{\"v\":1}"})");
  EXPECT_EQ(a.body, "null");
  a = call(app, "read_app_data", R"({"name":"tags.json"})");
  EXPECT_EQ(a.body, R"("{\"v\":1}")");
  a = call(app, "write_app_data", R"({"name":"../escape","content":"x"})");
  EXPECT_EQ(a.kind, shell::Answer::Kind::Error);
  EXPECT_EQ(a.body, "非法的数据文件名: ../escape");
  a = call(app, "write_app_data", R"({"name":"tags.json"})");
  EXPECT_EQ(a.body, "invalid args `content` for command `write_app_data`: command write_app_data missing required key content");
  // Content that is not UTF-8 never reaches the file.
  a = call(app, "write_app_data", std::string("{\"name\":\"tags.json\",\"content\":\"\xff\"}"));
  EXPECT_EQ(a.kind, shell::Answer::Kind::Error);
  // The bad byte spoils the whole request body, so the content written earlier is still in place.
  EXPECT_EQ(read_ok("tags.json"), "{\"v\":1}");
  a = call(app, "write_debug_log", R"({"content":"line"})");
  EXPECT_EQ(a.body, "null");
  // The dots resolve to a/b/escape, beside the data folder, which is where an accepted name would
  // have put the file.
  EXPECT_FALSE(fs::exists(root_ / "a" / "b" / "data" / ".." / "escape"));
}

// A writer killed at any moment leaves the old file or the new one, whole.
TEST_F(DataDir, KilledWriterLeavesAWholeFile) {
  // The two texts differ in both letter and length, so a cut-off file or a mixture equals neither.
  // Their size makes a write long enough for a kill to land inside it.
  const std::string a(300 * 1024, 'a');
  const std::string b(200 * 1024, 'b');
  ASSERT_TRUE(write_app_data("tags.json", a).ok());
  std::mt19937 rng(12345);
  // Delays run from 0 to 4 milliseconds, so kills fall before, during and between writes.
  std::uniform_int_distribution<int> delay_us(0, 4000);
  int killed_mid_run = 0;
  for (int round = 0; round < 150; ++round) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0;; ++i) {
        // The child alternates b, a, b and so on until it is killed. If a write fails it leaves
        // through `_exit`, which skips the exit handlers inherited from the test process.
        if (!write_app_data("tags.json", i % 2 ? a : b).ok()) ::_exit(3);
      }
    }
    ::usleep(static_cast<useconds_t>(delay_us(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that ended by itself with code 3 is not counted, so the total of 150 at the end also
    // proves that no child stopped on a failed write.
    if (WIFSIGNALED(status)) ++killed_mid_run;
    // Read only after `waitpid`, when the writer is gone and the file can no longer change.
    std::string now = slurp(data() / "tags.json");
    ASSERT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes";
  }
  EXPECT_EQ(killed_mid_run, 150);
}

}  // namespace
}  // namespace vesk::app
