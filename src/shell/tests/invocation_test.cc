// The argument layer's path and name readers: what a command may be given to work on.
#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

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


// A body that answers later, from a thread of its own: the call is answered once, by that thread, and a body
// that fails after taking the responder still answers with its error.
namespace later {
std::thread worker;

Answer answers_from_thread(Invocation& inv) {
  std::string word = inv.text("a");
  auto respond = inv.answer_later();
  worker = std::thread([respond, word] { respond(Answer::of_json(word + "!")); });
  return Answer::of_error("the return value of a body that answers later");
}

Answer fails_after_taking(Invocation& inv) {
  auto respond = inv.answer_later();
  throw std::runtime_error("lost");
}

Answer answers_twice(Invocation& inv) {
  auto respond = inv.answer_later();
  respond(Answer::of_json(1));
  respond(Answer::of_json(2));
  return Answer::of_json(3);
}
}  // namespace later

TEST(AnswerLater, TheBodysOwnThreadAnswersOnce) {
  struct Row {
    Handler body;
    std::string args;
    std::vector<std::string> answers;
  };
  const Row rows[] = {
      {&later::answers_from_thread, R"({"a":"hi"})", {R"("hi!")"}},
      {&later::answers_from_thread, R"({})", {"invalid args `a` for command `cmd_x`: command cmd_x missing required key a"}},
      {&later::fails_after_taking, R"({})", {R"(task 1 panicked with message "lost")"}},
      {&later::answers_twice, R"({})", {"1"}},
  };
  for (const auto& r : rows) {
    test::RecordingApp app;
    const CommandRow row{"cmd_x", CommandKind::Async, "test", r.body};
    CommandTable table{std::span<const CommandRow>(&row, 1)};
    std::mutex mu;
    std::vector<std::string> answers;
    ASSERT_TRUE(table.dispatch(app, CommandCall{"cmd_x", "application/json", r.args, "main", [&](Answer a) {
                                                  std::lock_guard lock(mu);
                                                  answers.push_back(a.body);
                                                }}));
    app.drain();
    if (later::worker.joinable()) later::worker.join();
    std::string expected_first = r.answers[0];
    if (expected_first.rfind("task ", 0) == 0) {
      ASSERT_EQ(answers.size(), 1u);
      EXPECT_NE(answers[0].find("panicked with message \"lost\""), std::string::npos) << answers[0];
    } else {
      EXPECT_EQ(answers, r.answers) << r.args;
    }
  }
}

}  // namespace
}  // namespace vesk::shell
