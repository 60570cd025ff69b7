// Bodies that hand their work on and answer later through a Responder.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell/command_table.h"
#include "test_app.h"

namespace vesk::shell {
namespace {

// Outlives the body's call, so a test chooses when the answer comes. Both tests assign an empty
// Responder before they end, so nothing is carried from one to the next.
Responder kept;

Answer keeps_responder(Invocation& inv) {
  (void)inv.text("a");
  // Reached only once the argument was accepted; a refused one throws above and leaves `kept` as
  // it was.
  kept = inv.answer_later("dropped");
  return Answer::of_json("ignored");
}
// Unwinding destroys the local responder unanswered, so its fallback goes out before the exception
// reaches the dispatcher, and an error answer made there comes too late to count.
Answer throws_after_taking(Invocation& inv) {
  auto responder = inv.answer_later("dropped");
  throw std::runtime_error("boom");
}

constexpr CommandRow kRows[] = {
    {"keeps", CommandKind::Sync, "test", &keeps_responder},
    {"throws", CommandKind::Async, "test", &throws_after_taking},
};

std::vector<std::string> call(test::RecordingApp& app, const std::string& name, const json& args) {
  static const CommandTable table{kRows};
  auto answers = std::make_shared<std::vector<std::string>>();
  table.dispatch(app, CommandCall{name, "application/json", args.dump(), "main",
                                  [answers](Answer a) { answers->push_back(a.body); }});
  // An Async row may answer only while the app drains, so the answers are read after it.
  app.drain();
  return *answers;
}

TEST(AnswerLater, TheResponderAnswersOnceAndTheBodysReturnIsDropped) {
  test::RecordingApp app;
  auto answers = std::make_shared<std::vector<std::string>>();
  static const CommandTable table{kRows};
  table.dispatch(app, CommandCall{"keeps", "application/json", R"({"a":"x"})", "main",
                                  [answers](Answer a) { answers->push_back(a.body); }});
  EXPECT_TRUE(answers->empty());
  kept(Answer::of_json(1));
  kept(Answer::of_json(2));
  EXPECT_EQ(*answers, (std::vector<std::string>{"1"}));
  // Letting go of a responder that has answered must not add the fallback.
  kept = Responder();
  EXPECT_EQ(answers->size(), 1u);
}

TEST(AnswerLater, ADroppedResponderAnswersItsFallback) {
  test::RecordingApp app;
  EXPECT_EQ(call(app, "keeps", {{"a", 1}}).size(), 1u);  // the argument refused: answered by the dispatcher
  auto answers = std::make_shared<std::vector<std::string>>();
  static const CommandTable table{kRows};
  table.dispatch(app, CommandCall{"keeps", "application/json", R"({"a":"x"})", "main",
                                  [answers](Answer a) { answers->push_back(a.body); }});
  // `kept` is the last holder, so the fallback comes within this assignment and the check needs no
  // drain.
  kept = Responder();  // the work went away unanswered
  EXPECT_EQ(*answers, (std::vector<std::string>{"dropped"}));
  EXPECT_EQ(call(app, "throws", json::object()), (std::vector<std::string>{"dropped"}));
}

}  // namespace
}  // namespace vesk::shell
