// The argument layer's path and name readers: what a command may be given to work on.
#include <gtest/gtest.h>

#include <string>

#include "shell/command_table.h"
#include "test_app.h"

namespace vesk::shell {
namespace {

using namespace std::string_literals;

// Runs `read` against the one argument {"a": value} as a command body would, through the dispatcher's
// handling of a refused argument.
Answer read_arg(const json& value, Handler read) {
  test::RecordingApp app;
  auto payload = parse_payload("application/json", json{{"a", value}}.dump());
  EXPECT_TRUE(payload.ok());
  Invocation inv("cmd_x", payload.value(), "main", &app);
  return run_row(CommandRow{"cmd_x", CommandKind::Sync, "test", read}, inv);
}

struct Case {
  json value;
  std::string answer;  // the error, or the JSON of the accepted value
};

TEST(ArgumentPaths, AbsoluteAndFreeOfNul) {
  const Case cases[] = {
      {"/home/me/a.md", R"("/home/me/a.md")"},
      {"/", R"("/")"},
      {"/a/../b", R"("/a/../b")"},  // lexically absolute: where it leads is the file system's business
      {"", "路径是空的"},
      {"a.md", "不是绝对路径：a.md"},
      {"./a.md", "不是绝对路径：./a.md"},
      {"~/a.md", "不是绝对路径：~/a.md"},
      {"/home/me/a.md\0.png"s, "路径中含有空字符：/home/me/a.md\\0.png"},
      {"\0/etc/passwd"s, "路径中含有空字符：\\0/etc/passwd"},
      {7, "invalid args `a` for command `cmd_x`: invalid type: integer `7`, expected a string"},
  };
  for (const auto& c : cases) {
    auto a = read_arg(c.value, [](Invocation& i) { return Answer::of_json(i.path("a")); });
    EXPECT_EQ(a.body, c.answer) << c.value.dump();
  }
  // What the path was for joins the message.
  auto a = read_arg("notes.md", [](Invocation& i) { return Answer::of_json(i.path("a", "无法打开")); });
  EXPECT_EQ(a.body, "不是绝对路径，无法打开：notes.md");
  a = read_arg("", [](Invocation& i) { return Answer::of_json(i.path("a", "无法打开")); });
  EXPECT_EQ(a.body, "路径是空的，无法打开");
}

TEST(ArgumentPaths, ListsAreCheckedWhole) {
  const Case cases[] = {
      {json::array({"/a", "/b"}), R"(["/a","/b"])"},
      {json::array(), "[]"},
      {json::array({"/a", "b"}), "不是绝对路径：b"},
      {json::array({"/a", "/b\0"s}), "路径中含有空字符：/b\\0"},
  };
  for (const auto& c : cases) {
    auto a = read_arg(c.value, [](Invocation& i) { return Answer::of_json(i.paths("a")); });
    EXPECT_EQ(a.body, c.answer) << c.value.dump();
  }
}

TEST(ArgumentNames, PlainNamesOnly) {
  const Case cases[] = {
      {"report.md", R"("report.md")"},
      {".gitignore", R"(".gitignore")"},
      {"...", R"("...")"},
      {"a\\b", R"("a\\b")"},  // a backslash is an ordinary character here
      {"", "非法的文件名："},
      {".", "非法的文件名：."},
      {"..", "非法的文件名：.."},
      {"../x.md", "非法的文件名：../x.md"},
      {"sub/x.md", "非法的文件名：sub/x.md"},
      {"/etc/passwd", "非法的文件名：/etc/passwd"},
      {"x.md\0.png"s, "非法的文件名：x.md\\0.png"},
  };
  for (const auto& c : cases) {
    auto a = read_arg(c.value, [](Invocation& i) { return Answer::of_json(i.name("a")); });
    EXPECT_EQ(a.body, c.answer) << c.value.dump();
  }
}

}  // namespace
}  // namespace vesk::shell
