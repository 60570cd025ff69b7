/*
 * Checks how images are stored beside a Markdown document: notes.md gets a sibling folder
 * notes.assets, and a successful store answers with a reference relative to the document. Content
 * arrives as base64 through save_markdown_asset or from an existing file through
 * copy_markdown_asset, and a taken name is numbered from -2 upward. The fixture gives each test an
 * empty folder and a document path; the document itself is not created. The last test sends both
 * operations through the command table, where results become JSON strings or plain error texts.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "files_support.h"
#include "services/files/markdown_assets.h"

namespace fs = std::filesystem;

namespace vesk::files {
namespace {

class MarkdownAssets : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep test processes running side by side out of each other's
    // folders.
    root_ = fs::temp_directory_path() / ("vesk-md-assets-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A folder left by an earlier run with the same process id would make names look taken and
    // shift the expected numbers.
    fs::remove_all(root_);
    fs::create_directories(root_);
    doc_ = (root_ / "notes.md").string();
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code form does not throw on a failed removal, so cleanup cannot add an exception
    // to a test's own result.
    fs::remove_all(root_, ec);
  }
  static void write(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  // A file that cannot be opened reads as "", the same as an empty one.
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path assets() const { return root_ / "notes.assets"; }

  fs::path root_;
  std::string doc_;
};

TEST(SanitizeFileName, Cases) {
  struct Case {
    std::string in, out;
  };
  // Blanks and dots are trimmed at the front but only blanks at the end, so "trailing dots.."
  // stays as it is. Replacement works by character, not by byte: the two bytes \xc2\x85 give a
  // single dash. A name with nothing left falls back to image.png.
  const Case cases[] = {
      {" . . ", "image.png"},
      {"", "image.png"},
      {"...", "image.png"},
      {"12:30?.png", "12-30-.png"},
      {" .hidden.png", "hidden.png"},
      {"a/b\\c*d\"e<f>g|h.png", "a-b-c-d-e-f-g-h.png"},
      {"tab\there\x7f.png", "tab-here-.png"},
      {"c1\xc2\x85" "x.png", "c1-x.png"},
      {"\xe3\x80\x80\xe5\x9b\xbe \xe7\x89\x87.png\xe3\x80\x80", "\xe5\x9b\xbe \xe7\x89\x87.png"},
      {"trailing dots..", "trailing dots.."},
      {"a b (1).png", "a b (1).png"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_file_name(c.in), c.out) << c.in;
}

TEST_F(MarkdownAssets, SavesUnderNumberedFreeNames) {
  auto a = save_markdown_asset(doc_, "photo.png", "aGVsbG8=");
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(*a, "notes.assets/photo.png");
  EXPECT_EQ(read(assets() / "photo.png"), "hello");
  auto b = save_markdown_asset(doc_, "photo.png", "");
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_EQ(*b, "notes.assets/photo-2.png");
  EXPECT_EQ(read(assets() / "photo-2.png"), "");
  write(assets() / "README", "x");
  // Without an extension the number goes at the very end; with one it goes before the dot, as in
  // photo-2.png.
  EXPECT_EQ(*save_markdown_asset(doc_, "README", "eA=="), "notes.assets/README-2");
  EXPECT_EQ(*save_markdown_asset(doc_, "a:b?.png", "eA=="), "notes.assets/a-b-.png");
}

TEST_F(MarkdownAssets, NeverWritesThroughALink) {
  write(root_ / "outside.txt", "keep");
  fs::create_directories(assets());
  fs::create_symlink(root_ / "outside.txt", assets() / "photo.png");
  // This link has no target, so a check that follows links would call the name free, and creating
  // the file through it would make missing-target. Both links must count as taken, which leaves
  // photo-3.png.
  fs::create_symlink(root_ / "missing-target", assets() / "photo-2.png");
  auto r = save_markdown_asset(doc_, "photo.png", "bmV3");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "notes.assets/photo-3.png");
  EXPECT_EQ(read(root_ / "outside.txt"), "keep");
  EXPECT_FALSE(fs::exists(root_ / "missing-target"));
}

TEST_F(MarkdownAssets, ReportsEveryFailureWithItsText) {
  EXPECT_EQ(save_markdown_asset(doc_, "a.png", "aGVsbG8").error(), "Invalid padding");
  EXPECT_FALSE(fs::exists(assets() / "a.png"));
  // rfind with position 0 tests for a prefix, so whatever follows the offset is left open. The
  // symbol 32 is the space after "aGV", at offset 3 counted from zero.
  EXPECT_EQ(save_markdown_asset(doc_, "a.png", "aGV sbG8=").error().rfind("Invalid symbol 32, offset 3.", 0), 0u);
  EXPECT_EQ(save_markdown_asset("/", "a.png", "eA==").error(), "NO_PARENT");
  EXPECT_EQ(save_markdown_asset((root_ / "..").string(), "a.png", "eA==").error(), "BAD_NAME");
  write(root_ / "blocked.assets", "a file where the folder should be");
  auto blocked = save_markdown_asset((root_ / "blocked.md").string(), "a.png", "eA==");
  ASSERT_FALSE(blocked.ok());
  EXPECT_NE(blocked.error().find("(os error "), std::string::npos) << blocked.error();
}

TEST_F(MarkdownAssets, RunsOutOfNamesAfter9999) {
  fs::create_directories(assets());
  write(assets() / "x.png", "");
  // x.png plus the numbers 2 to 9999 occupy 9999 names, the whole range that is tried.
  for (int n = 2; n <= 9999; ++n) write(assets() / ("x-" + std::to_string(n) + ".png"), "");
  EXPECT_EQ(save_markdown_asset(doc_, "x.png", "eA==").error(), "NO_FREE_NAME");
  // "bad" is not valid base64 either, yet the lack of a name is the error that gets reported.
  EXPECT_EQ(save_markdown_asset(doc_, "x.png", "bad").error(), "NO_FREE_NAME");
  EXPECT_EQ(unique_asset_name(assets().string(), "x.png").error(), "NO_FREE_NAME");
  EXPECT_EQ(*unique_asset_name(assets().string(), "y.png"), (assets() / "y.png").string());
}

TEST_F(MarkdownAssets, SimultaneousStoresNeverShareAName) {
  constexpr int kWriters = 16;
  // Sized before the threads start, so each writes its own element without a lock and nothing is
  // reallocated under them.
  std::vector<std::string> refs(kWriters);
  std::vector<std::thread> threads;
  for (int i = 0; i < kWriters; ++i) {
    threads.emplace_back([&, i] {
      auto r = save_markdown_asset(doc_, "shot.png", i % 2 ? "MQ==" : "Mg==");
      refs[i] = r.ok() ? *r : r.error();
    });
  }
  for (auto& t : threads) t.join();
  // std::unique only finds equal neighbours, hence the sort. Error texts land in `refs` too: two
  // equal ones fail here, and a single one leaves the file count below short.
  std::sort(refs.begin(), refs.end());
  EXPECT_EQ(std::unique(refs.begin(), refs.end()), refs.end());
  int files = 0;
  for (const auto& e : fs::directory_iterator(assets())) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, kWriters);
}

TEST_F(MarkdownAssets, CopiesFilesIn) {
  write(root_ / "pics" / "cat.png", "meow");
  auto a = copy_markdown_asset(doc_, (root_ / "pics" / "cat.png").string());
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(*a, "notes.assets/cat.png");
  EXPECT_EQ(read(assets() / "cat.png"), "meow");
  // Same name from elsewhere: a numbered copy.
  write(root_ / "other" / "cat.png", "purr");
  EXPECT_EQ(*copy_markdown_asset(doc_, (root_ / "other" / "cat.png").string()), "notes.assets/cat-2.png");
  EXPECT_EQ(read(assets() / "cat-2.png"), "purr");
  // Already inside the asset folder: its own reference, nothing copied.
  EXPECT_EQ(*copy_markdown_asset(doc_, (assets() / "cat.png").string()), "notes.assets/cat.png");
  // cat-2.png is already taken, so cat-3.png is the name another copy would have received.
  EXPECT_FALSE(fs::exists(assets() / "cat-3.png"));
  // A link to a file is followed for the source.
  fs::create_symlink(root_ / "pics" / "cat.png", root_ / "link.png");
  EXPECT_EQ(*copy_markdown_asset(doc_, (root_ / "link.png").string()), "notes.assets/link.png");
  EXPECT_EQ(read(assets() / "link.png"), "meow");
}

TEST_F(MarkdownAssets, CopyFailures) {
  fs::create_directories(root_ / "folder");
  EXPECT_EQ(copy_markdown_asset(doc_, (root_ / "folder").string()).error(), "NOT_A_FILE");
  EXPECT_EQ(copy_markdown_asset(doc_, (root_ / "missing.png").string()).error(), "NOT_A_FILE");
  write(root_ / "a.png", "x");
  EXPECT_EQ(copy_markdown_asset("/", (root_ / "a.png").string()).error(), "NO_PARENT");
  // Root can read a file whatever its permission bits say, so the refused open, error 13 (EACCES),
  // can only be provoked as another user.
  if (::geteuid() != 0) {
    write(root_ / "secret.png", "x");
    fs::permissions(root_ / "secret.png", fs::perms::none);
    auto r = copy_markdown_asset(doc_, (root_ / "secret.png").string());
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("(os error 13)"), std::string::npos);
    // The half-made destination does not stay behind.
    EXPECT_FALSE(fs::exists(assets() / "secret.png"));
  }
}

shell::Answer call_body(test::RecordingApp& app, const std::string& name, const std::string& body) {
  // Starts as an error so that a command that never answers shows up in the caller's checks. The
  // callback writes into this local by reference, so the queue has to be drained before returning.
  shell::Answer out = shell::Answer::of_error("no answer");
  EXPECT_TRUE(test::files_table().dispatch(app, shell::CommandCall{name, "application/json", body, "main",
                                                                  [&](shell::Answer a) { out = std::move(a); }}));
  app.drain();
  return out;
}

TEST_F(MarkdownAssets, CommandsAnswerJsonStringsOrErrors) {
  test::RecordingApp app;
  std::string doc = doc_;
  // The path is pasted into the JSON unescaped, which works only while it contains no quote or
  // backslash.
  auto a = call_body(app, "save_markdown_asset", R"({"docPath":")" + doc + R"(","name":"p.png","data":"eA=="})");
  ASSERT_EQ(a.kind, shell::Answer::Kind::Json) << a.body;
  EXPECT_EQ(a.body, "\"notes.assets/p.png\"");
  auto c = call_body(app, "copy_markdown_asset", R"({"docPath":")" + doc + R"(","source":")" + (assets() / "p.png").string() + "\"}");
  EXPECT_EQ(c.body, "\"notes.assets/p.png\"");
  auto missing = call_body(app, "copy_markdown_asset", R"({"docPath":")" + doc + "\"}");
  ASSERT_EQ(missing.kind, shell::Answer::Kind::Error);
  EXPECT_NE(missing.body.find("missing required key source"), std::string::npos);
  auto bad = call_body(app, "save_markdown_asset", R"({"docPath":"/","name":"p.png","data":"eA=="})");
  EXPECT_EQ(bad.kind, shell::Answer::Kind::Error);
  // Errors travel as bare text, without the JSON quotes that a successful reference carries.
  EXPECT_EQ(bad.body, "NO_PARENT");
  const shell::CommandRow* row = test::files_table().find("save_markdown_asset");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->kind, shell::CommandKind::Async);
  ASSERT_NE(test::files_table().find("copy_markdown_asset"), nullptr);
  EXPECT_EQ(test::files_table().find("copy_markdown_asset")->kind, shell::CommandKind::Async);
}

}  // namespace
}  // namespace vesk::files
