/*
 * Tests the agent file functions on real scratch folders, first directly and then as commands
 * called through the command table. File times are set by hand and the clock is passed in where
 * images are stored directly, so ordering and pruning do not depend on when the tests run. One
 * test forks processes to let two publishers race for the same name. The last test points
 * VESK_HOME at a scratch folder before it calls a command.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/base64.h"
#include "scratch.h"
#include "services/agent_files/agent_files.h"
#include "shell/command_table.h"
#include "test_app.h"

namespace vesk::agent_files {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

// Sets access and modification time to whole seconds. A failed ASSERT here leaves only this
// helper, not the test that called it.
void set_mtime(const std::string& path, std::int64_t seconds) {
  struct timeval tv[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimes(path.c_str(), tv), 0);
}

// Zero padding makes byte order agree with number order up to 999; without it, 10 would sort
// before 2.
std::string name_of(int i) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "open-request-%03d.json", i);
  return buf;
}

TEST(RequestListing, KeepsTheNewest128InNameOrder) {
  TempDir dir("agent");
  // 130 requests whose age runs against their name, so the newest are the highest names... except two old
  // ones at the top of the name order that must fall out.
  for (int i = 0; i < 130; ++i) {
    write_file(dir / name_of(i), "{\"n\":" + std::to_string(i) + "}");
    // The time is set after the write, which would otherwise reset it. Files 0 and 1 get
    // 1699999000 and 1699999001, the rest 1700000002 to 1700000129.
    set_mtime(dir / name_of(i), 1700000000 + (i < 2 ? -1000 + i : i));
  }
  auto listed = list_request_files(dir.path());
  ASSERT_TRUE(listed.ok()) << listed.error();
  // An ASSERT, because the lines below index up to 127.
  ASSERT_EQ(listed->size(), 128u);
  // Starting at 002 shows that the cut went by age; a cut by name would have kept 000.
  EXPECT_EQ((*listed)[0].name, name_of(2));
  EXPECT_EQ((*listed)[127].name, name_of(129));
  EXPECT_EQ((*listed)[0].content, "{\"n\":2}");
  for (std::size_t i = 1; i < listed->size(); ++i) EXPECT_LT((*listed)[i - 1].name, (*listed)[i].name);
}

TEST(RequestListing, EqualTimesAreCutByName) {
  TempDir dir("agent");
  for (int i = 0; i < 129; ++i) {
    write_file(dir / name_of(i), "{}");
    // With 129 equal times, only the name can decide which file is dropped.
    set_mtime(dir / name_of(i), 1700000000);
  }
  auto listed = list_request_files(dir.path());
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 128u);
  EXPECT_EQ(listed->back().name, name_of(127));  // the last name in byte order is the one left out
}

TEST(RequestListing, OnlyRegularSmallUtf8RequestFilesAreListed) {
  TempDir dir("agent");
  TempDir outside("agent-outside");
  write_file(dir / "open-request-good.json", "{\"ok\":1}");
  // One byte over the limit, while the edge file below has exactly 65,536 bytes and is listed.
  write_file(dir / "open-request-big.json", std::string(65537, 'x'));
  write_file(dir / "open-request-edge.json", std::string(65536, 'x'));
  // A single byte 0xE9 is an accented letter in Latin-1 but an unfinished sequence in UTF-8.
  write_file(dir / "open-request-latin1.json", "caf\xe9");
  write_file(dir / "open-result-x.json", "{}");
  write_file(dir / "open-request.json", "{}");
  write_file(dir / "other.json", "{}");
  write_file(outside / "target.json", "secret");
  // The target is a small regular file and the link has a valid name, so it is left out only
  // because links are not followed. The folder and the FIFO below likewise have valid names and
  // fail by type.
  fs::create_symlink(outside / "target.json", dir / "open-request-link.json");
  fs::create_directory(dir / "open-request-folder.json");
  ::mkfifo((dir / "open-request-fifo.json").c_str(), 0600);
  auto listed = list_request_files(dir.path());
  ASSERT_TRUE(listed.ok()) << listed.error();
  std::vector<std::string> names;
  for (auto& f : *listed) names.push_back(f.name);
  // The file that is not UTF-8 is skipped alone; the others still come through.
  EXPECT_EQ(names, (std::vector<std::string>{"open-request-edge.json", "open-request-good.json"}));
  EXPECT_TRUE(list_request_files(dir / "missing")->empty());
}

TEST(RequestRemoval, ChecksTheNameAndIgnoresMissingFiles) {
  TempDir dir("agent");
  write_file(dir / "open-request-a.json", "{}");
  write_file(dir / "keep.json", "{}");
  EXPECT_TRUE(remove_request_file(dir.path(), "open-request-a.json").ok());
  EXPECT_FALSE(fs::exists(dir / "open-request-a.json"));
  // The second removal finds nothing and still succeeds.
  EXPECT_TRUE(remove_request_file(dir.path(), "open-request-a.json").ok());
  // keep.json really exists in the folder, so the check after the loop shows that the refusal came
  // before any deletion.
  for (const char* bad : {"keep.json", "open-request-../keep.json", "open-result-a.json", "open-request-a\n.json"}) {
    auto r = remove_request_file(dir.path(), bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), "非法的 open request 文件名");
  }
  EXPECT_TRUE(fs::exists(dir / "keep.json"));
}

TEST(ResultPublishing, OnceAndNeverReplaced) {
  TempDir dir("agent");
  const std::string name = "open-result-abcdefghijklmnop.json";
  EXPECT_TRUE(publish_result_file(dir.path(), name, "{\"a\":1}").ok());
  // Repeating the same bytes is accepted. The different bytes after it are refused, and the file
  // must still hold the first answer.
  EXPECT_TRUE(publish_result_file(dir.path(), name, "{\"a\":1}").ok());
  auto other = publish_result_file(dir.path(), name, "{\"a\":2}");
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error(), "OPEN_RESULT_TERMINAL_EXISTS");
  EXPECT_EQ(test::slurp(dir / name), "{\"a\":1}");
  // No temporary sibling is left behind.
  int entries = 0;
  // Adds one for each entry that is not the result. The iterator also returns names with a leading
  // dot, so a leftover temporary file would be counted.
  for (auto& e : fs::directory_iterator(dir.path())) entries += e.path().filename() != name;
  EXPECT_EQ(entries, 0);
}

TEST(ResultPublishing, RefusesBadNamesAndOversizedContent) {
  TempDir dir("agent");
  for (const char* bad : {"open-result-../x.json", "open-result-a/b.json", "open-request-a.json", "x.json",
                          "open-result-a\\b.json"}) {
    auto r = publish_result_file(dir.path(), bad, "{}");
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), "非法的 open result");
  }
  // Content one byte over the limit gets the same error as a bad name; exactly 65,536 bytes are
  // published.
  EXPECT_EQ(publish_result_file(dir.path(), "open-result-big.json", std::string(65537, 'x')).error(),
            "非法的 open result");
  EXPECT_TRUE(publish_result_file(dir.path(), "open-result-edge.json", std::string(65536, 'x')).ok());
}

TEST(ResultPublishing, TwoProcessesWithTheSameContentBothSucceed) {
  // Whether the two publishers really overlap depends on scheduling, so the race is run 20 times,
  // each in a fresh folder.
  for (int round = 0; round < 20; ++round) {
    TempDir dir("agent");
    const std::string name = "open-result-race.json";
    int pipes[2];
    ASSERT_EQ(::pipe(pipes), 0);
    pid_t kids[2];
    for (pid_t& kid : kids) {
      kid = ::fork();
      if (kid == 0) {
        // Each child waits here for one byte. The parent writes two after both forks, which
        // releases the children at nearly the same moment.
        char go;
        (void)::read(pipes[0], &go, 1);
        // _exit ends the child without running the exit handlers and buffered output it inherited
        // from the test program. The outcome travels back as the exit status.
        _exit(publish_result_file(dir.path(), name, "{\"same\":true}").ok() ? 0 : 1);
      }
    }
    (void)::write(pipes[1], "gg", 2);
    for (pid_t kid : kids) {
      int status = 0;
      ::waitpid(kid, &status, 0);
      // A child killed by a signal has no exit status, so WIFEXITED is tested first and a crash
      // counts as a failure.
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
    }
    ::close(pipes[0]);
    ::close(pipes[1]);
    EXPECT_EQ(test::slurp(dir / name), "{\"same\":true}");
  }
}

TEST(ChatImages, SignaturesAndSizes) {
  struct Case {
    std::string bytes;
    std::string ext;
  };
  // The two RIFF entries give their length explicitly, because a plain literal would end at the
  // first zero byte. They differ by one byte: 13 are enough for WebP, 12 are not.
  const Case cases[] = {
      {"\x89PNG", "png"},
      {"\xFF\xD8\xFF", "jpg"},
      {std::string("RIFF\0\0\0\0WEBPV", 13), "webp"},
      {std::string("RIFF\0\0\0\0WEBP", 12), ""},
      {"GIF89a", "gif"},
      {"BM\x36\0\0\0", ""},
      {"\xFF\xD8", ""},
      {"", ""},
  };
  // The bytes are mostly unprintable, so a failure shows them in hex.
  for (const auto& c : cases) EXPECT_EQ(image_extension(c.bytes), c.ext) << test::hex(c.bytes);

  // An image text is judged by its length before it is decoded: the base64 of the largest image passes,
  // of three bytes more does not.
  auto base64_length = [](std::size_t bytes) { return (bytes + 2) / 3 * 4; };
  // The largest image encodes to 27,962,028 characters; three bytes more add one group of four and
  // cross the limit.
  EXPECT_FALSE(chat_image_text_too_large(std::string(base64_length(kMaxChatImageBytes), 'A')));
  EXPECT_TRUE(chat_image_text_too_large(std::string(base64_length(kMaxChatImageBytes + 3), 'A')));
  EXPECT_FALSE(chat_image_text_too_large(""));

  TempDir dir("agent");
  std::string big(kMaxChatImageBytes + 1, 'x');
  // The content has no image signature either, so this error also shows that the size is checked
  // first.
  EXPECT_EQ(store_chat_image(dir / "chat-images", big, 1700000000, 5).error(), "chat-image-too-large");
  std::string edge(kMaxChatImageBytes, '\0');
  // Four bytes replace four, so the image stays exactly at the cap and now has a PNG signature.
  edge.replace(0, 4, "\x89PNG");
  auto stored = store_chat_image(dir / "chat-images", edge, 1700000000, 5000000);
  ASSERT_TRUE(stored.ok()) << stored.error();
  // The 5,000,000 nanoseconds passed in appear padded to eight digits.
  EXPECT_EQ(stored->string(), dir / "chat-images/shot-1700000000-05000000.png");
  EXPECT_EQ(store_chat_image(dir / "chat-images", "BMxx", 1700000000, 1).error(), "chat-image-not-an-image");
  // The same clock reading twice keeps both images.
  auto again = store_chat_image(dir / "chat-images", "\xFF\xD8\xFF", 1700000000, 123456789);
  auto twice = store_chat_image(dir / "chat-images", "\xFF\xD8\xFF", 1700000000, 123456789);
  ASSERT_TRUE(again.ok() && twice.ok());
  EXPECT_EQ(again->filename(), "shot-1700000000-123456789.jpg");
  // The second store finds its name taken and moves to the next nanosecond, 123456790.
  EXPECT_NE(again->string(), twice->string());
}

TEST(ChatImages, PruningKeepsSevenDaysAndOtherNames) {
  TempDir dir("agent");
  const std::string folder = dir / "chat-images";
  fs::create_directory(folder);
  const std::int64_t now = 1700000000;
  write_file(folder + "/shot-exact.png", "x");
  // Exactly seven days old is still kept; the next file is one second older and must go. mine.png
  // is far older but lacks the "shot-" prefix.
  set_mtime(folder + "/shot-exact.png", now - 604800);
  write_file(folder + "/shot-old.png", "x");
  set_mtime(folder + "/shot-old.png", now - 604801);
  write_file(folder + "/mine.png", "x");
  set_mtime(folder + "/mine.png", now - 9999999);
  // Pruning happens as part of storing, so one valid image is stored to trigger it. Four bytes are
  // enough to be taken for a GIF.
  ASSERT_TRUE(store_chat_image(folder, "GIF8", now, 0).ok());
  EXPECT_TRUE(fs::exists(folder + "/shot-exact.png"));
  EXPECT_FALSE(fs::exists(folder + "/shot-old.png"));
  EXPECT_TRUE(fs::exists(folder + "/mine.png"));
}

// Runs one command through the real table, so the row's name and handler are tested along with the
// function behind it.
shell::Answer call(const std::string& name, const std::string& args) {
  static const shell::CommandTable table{command_rows()};
  test::RecordingApp app;
  // This starting value shows up in a failed comparison if the callback never ran.
  shell::Answer out = shell::Answer::of_error("no answer");
  EXPECT_TRUE(table.dispatch(app, shell::CommandCall{name, "application/json", args, "main",
                                                     [&](shell::Answer a) { out = std::move(a); }}));
  // The commands are marked Async and the callback writes to `out` by reference, so pending work
  // must be drained before `out` is returned.
  app.drain();
  return out;
}

TEST(AgentFileCommands, WorkInTheDataFolder) {
  TempDir dir("agent");
  // The handlers resolve the data folder on each call, so the variable must be set before the
  // first one. It is declared after `dir` and thus undone before the folder goes away.
  test::ScopedEnv home("VESK_HOME", dir.path().c_str());
  write_file(dir / "open-request-abcdefghijklmnop.json", "{\"x\":1}");
  auto listed = call("list_open_request_files", "{}");
  ASSERT_EQ(listed.kind, shell::Answer::Kind::Json) << listed.body;
  EXPECT_EQ(shell::json::parse(listed.body),
            shell::json::parse(R"([{"name":"open-request-abcdefghijklmnop.json","content":"{\"x\":1}"}])"));
  // A command that succeeds without a value answers with JSON null.
  EXPECT_EQ(call("remove_open_request_file", R"({"name":"open-request-abcdefghijklmnop.json"})").body, "null");
  EXPECT_EQ(call("remove_open_request_file", R"({"name":"../x"})").body, "非法的 open request 文件名");
  EXPECT_EQ(call("write_open_result_file", R"({"name":"open-result-a.json","content":"1"})").body, "null");
  EXPECT_EQ(call("write_open_result_file", R"({"name":"open-result-a.json","content":"2"})").body,
            "OPEN_RESULT_TERMINAL_EXISTS");

  struct Case {
    std::string data;
    std::string error;
  };
  // The first two fail in decoding: a data URL prefix is not base64, and the padding is required.
  // The third decodes well and fails only at the signature.
  const Case bad[] = {
      {"data:image/png;base64," + base::base64_encode("\x89PNG"), "chat-image-bad-data"},
      {"iVBORw", "chat-image-bad-data"},  // no padding
      {base::base64_encode("BM\x36\0"), "chat-image-not-an-image"},
  };
  for (const auto& c : bad) {
    auto a = call("save_chat_image", shell::json{{"data", c.data}}.dump());
    EXPECT_EQ(a.kind, shell::Answer::Kind::Error);
    EXPECT_EQ(a.body, c.error) << c.data;
  }
  auto saved = call("save_chat_image", shell::json{{"data", base::base64_encode("\x89PNG....")}}.dump());
  ASSERT_EQ(saved.kind, shell::Answer::Kind::Json) << saved.body;
  // The answer is a JSON string, so it must be parsed to get the path without quotes and escapes.
  std::string path = shell::json::parse(saved.body).get<std::string>();
  EXPECT_EQ(fs::path(path).parent_path(), fs::path(dir / "chat-images"));
  EXPECT_EQ(test::slurp(path), "\x89PNG....");
}

}  // namespace
}  // namespace vesk::agent_files
