// `vesk ui`: the requests the tool writes and how it reads the page's answer, with this test playing the
// page. (The real page answers them in e2e.)
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <regex>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "scratch.h"

namespace {

using nlohmann::json;
using vesk::test::slurp;
using vesk::test::TempDir;
using vesk::test::write_file;

// Starts the tool as a child process, waits for the request file it writes, and answers in the
// page's place so that both the request and the tool's reading of the answer can be checked. Each
// test gives run_ui a callback that records or checks the request and returns the answer, or
// nothing to end the run. State lives in the scratch folder and carries over between runs that
// share it: a snapshot taken in one run is named by the actions of later ones.
struct Outcome {
  int code;
  std::string out;
  std::string err;
};

// Runs the tool; `page` is called with the request it wrote and answers in the page's stead (or not).
// `answer` names the file the page's answer goes to, from the request; by default the control result.
Outcome run_ui(const TempDir& home, std::vector<std::string> args, const std::function<std::optional<json>(const json&)>& page,
               const std::string& command = "ui", const std::string& request_file = "agent-control-request.json",
               const std::function<void(const json&, const json&)>& answer = nullptr) {
  std::string out_path = home / "out.txt", err_path = home / "err.txt";
  // Gives argv as the tool's path, --timeout 20, the command, then the case's own arguments. The
  // long limit leaves time for the polling below to answer.
  args.insert(args.begin(), {VESK_CLI, "--timeout", "20", command});
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("VESK_HOME", home.path().c_str(), 1);
    // The child leaves through _exit so that it does not run the test program's exit handlers or
    // flush its copied buffers. Codes 122 and 121 tell a failed redirection from a failed exec.
    if (!std::freopen(out_path.c_str(), "w", stdout) || !std::freopen(err_path.c_str(), "w", stderr)) ::_exit(122);
    // These pointers refer into the strings of args, and execv needs the closing null. No shell is
    // involved, so each argument reaches the tool exactly as written.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(VESK_CLI, argv.data());
    ::_exit(121);
  }
  int status = 0;
  bool answered = false;
  // WNOHANG returns 0 while the child still runs, so the loop can poll for the request and notice
  // the exit in turn. A run refused at once ends without page being called.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (!answered) {
      // With exceptions off, a missing or half-written file parses to a value that is not an
      // object, and the next round tries again. A request left by an earlier run would be taken
      // for this one, so it must be gone beforehand.
      json request = json::parse(slurp(home / request_file).value_or(""), nullptr, false);
      if (request.is_object()) {
        answered = true;
        if (auto result = page(request)) {
          if (answer) {
            answer(request, *result);
          } else {
            // The request's id is part of the file name, which ties the answer to this one
            // request.
            write_file(home / ("agent-control-result-" + request["id"].get<std::string>() + ".json"), result->dump());
          }
        } else {
          ::kill(pid, SIGTERM);  // nobody answers: no need to sit out the time limit
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The output files are read only after the child has been reaped, so they are complete. A run
  // ended by SIGTERM gives -1.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out_path).value_or(""), slurp(err_path).value_or("")};
}

TEST(UiCommand, RefusesWrongUsageWithoutWritingARequest) {
  TempDir home("ui");
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{}, "ui needs an operation"},
      {{"frob"}, "unknown ui operation 'frob'"},
      {{"click"}, "one control ID"},
      {{"fill", "e1"}, "a control ID and a VALUE"},
      {{"scroll", "e1", "far"}, "[ID] PIXELS"},
      {{"viewer", "zoom", "--factor", "big"}, "--factor needs a number"},
      {{"snapshot", "extra"}, "no arguments"},
  };
  auto never = [](const json&) -> std::optional<json> { ADD_FAILURE() << "a request was written"; return std::nullopt; };
  for (const auto& c : cases) {
    Outcome r = run_ui(home, c.args, never);
    EXPECT_EQ(r.code, 2) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  // The usage is right here, so the code is 1 rather than 2: this folder has never had a snapshot
  // for the click to refer to.
  Outcome first = run_ui(home, {"click", "e1"}, never);
  EXPECT_EQ(first.code, 1);
  EXPECT_NE(first.err.find("take a snapshot first"), std::string::npos) << first.err;
}

TEST(UiCommand, ActionsNameTheLastSnapshotAndFailuresSayWhy) {
  TempDir home("ui");
  json seen;
  // This run must come first, because the click case below expects the tool to have remembered
  // snap-1 from this answer.
  Outcome snap = run_ui(home, {"snapshot", "--expect", home.path()}, [&](const json& r) -> std::optional<json> {
    seen = r;
    return json{{"id", r["id"]}, {"ok", true}, {"snapshot", "snap-1"}, {"controls", json::array({{{"id", "e1"}}})}};
  });
  ASSERT_EQ(snap.code, 0) << snap.err;
  EXPECT_EQ(seen["op"], "snapshot");
  EXPECT_EQ(seen["expectedPath"], home.path());
  EXPECT_FALSE(seen.contains("png"));
  EXPECT_EQ(json::parse(snap.out)["snapshot"], "snap-1");
  EXPECT_TRUE(std::regex_match(seen["id"].get<std::string>(), std::regex("^[a-zA-Z0-9_-]{16,80}$")));

  struct Case {
    std::vector<std::string> args;
    json expect;  // members the request must carry
  };
  // The fill value holds shell syntax to show that it travels as plain text. In scroll -300, the
  // single argument is the amount, not a control ID or an option.
  const Case cases[] = {
      {{"click", "e1"}, {{"op", "click"}, {"target", "e1"}, {"snapshot", "snap-1"}}},
      {{"fill", "e2", "$(touch x) `y`"}, {{"op", "fill"}, {"target", "e2"}, {"value", "$(touch x) `y`"}}},
      {{"press", "e3", "Enter"}, {{"op", "press"}, {"key", "Enter"}}},
      {{"scroll", "-300"}, {{"op", "scroll"}, {"amount", -300}}},
      {{"viewer", "zoom", "--factor", "2"}, {{"op", "viewer"}, {"viewer", {{"action", "zoom"}, {"factor", 2}}}}},
  };
  for (const auto& c : cases) {
    Outcome r = run_ui(home, c.args, [&](const json& req) -> std::optional<json> {
      // Only the listed members are compared, so a request may carry more. A missing member reads
      // as null and fails.
      for (auto& [k, v] : c.expect.items()) EXPECT_EQ(req.value(k, json()), v) << k << " in " << req.dump();
      return json{{"id", req["id"]}, {"ok", true}, {"dispatched", true}};
    });
    EXPECT_EQ(r.code, 0) << r.err;
    // The tool prints the answer without id and ok, leaving just the page's own members.
    EXPECT_EQ(json::parse(r.out), json({{"dispatched", true}}));
  }
  Outcome refused = run_ui(home, {"click", "e1"}, [](const json& req) -> std::optional<json> {
    return json{{"id", req["id"]}, {"ok", false}, {"error", "Error: Stale snapshot; run ui snapshot again"}};
  });
  EXPECT_EQ(refused.code, 1);
  // A refusal by the page is reported on standard output, unlike the usage errors, which go to
  // standard error.
  EXPECT_EQ(refused.out, "failed: Error: Stale snapshot; run ui snapshot again\n");
  // Answered requests and their results are cleared away.
  EXPECT_FALSE(slurp(home / "agent-control-request.json"));
}

TEST(UiCommand, ShotSavesThePicturesBytesOrSaysWhyNot) {
  TempDir home("ui");
  // An answer from an earlier request lies there already: it is not taken for this one.
  write_file(home / "shot-latest.txt", "data:image/jpeg;base64,T0xE");
  struct Case {
    std::vector<std::string> args;
    std::string answer;
    int code;
    const char* scope;
    const char* says;
  };
  const Case cases[] = {
      {{"--out", home / "a.jpg"}, "data:image/jpeg;base64,/9j/AA==", 0, "full", "a.jpg"},
      {{"--selection", "--out", home / "b.jpg"}, "ERROR: Error: tainted", 1, "selection", "failed: Error: tainted"},
  };
  for (const auto& c : cases) {
    json seen;
    // The answer here is bare text in a file with a fixed name, so the callback writes the string
    // itself; dump would add JSON quotes around it.
    Outcome r = run_ui(
        home, c.args, [&](const json& req) -> std::optional<json> { seen = req; return json(c.answer); }, "shot",
        "shot-request.json",
        [&](const json&, const json& result) { write_file(home / "shot-latest.txt", result.get<std::string>()); });
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(seen.value("scope", ""), c.scope);
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    // Without this, the next run could pick up the old request at once, and the selection case
    // would see scope full.
    std::filesystem::remove(home / "shot-request.json");
  }
  // The length is given because the last byte is zero, where a plain C string would stop: /9j/
  // decodes to FF D8 FF and AA== to 00.
  EXPECT_EQ(slurp(home / "a.jpg"), std::string("\xFF\xD8\xFF\x00", 4));
}

TEST(SkinCommand, AsksThePageForTheSkinActionWithoutASnapshot) {
  TempDir home("skin");
  write_file(home / "mine.json", R"({"name":"Dusk","accent":"#336699"})");
  write_file(home / "broken.json", "not json");
  struct Case {
    std::vector<std::string> args;
    // For apply, this holds the parsed content of the file, not its path.
    json skin;  // the skin member the request must carry; null: no request is written
    int code;
    const char* says;
  };
  const Case cases[] = {
      {{"list"}, {{"action", "list"}}, 0, ""},
      {{"use", "custom:ab12"}, {{"action", "use"}, {"id", "custom:ab12"}}, 0, ""},
      {{"undo"}, {{"action", "undo"}}, 0, ""},
      {{"delete", "custom:ab12"}, {{"action", "delete"}, {"id", "custom:ab12"}}, 0, ""},
      {{"apply", home / "mine.json"}, {{"action", "apply"}, {"skin", {{"name", "Dusk"}, {"accent", "#336699"}}}}, 0, ""},
      {{"apply", home / "broken.json"}, nullptr, 1, "holds no skin"},
      {{}, nullptr, 2, "skin needs an action"},
      {{"use"}, nullptr, 2, "wrong arguments for 'skin use'"},
      {{"list", "extra"}, nullptr, 2, "wrong arguments for 'skin list'"},
  };
  for (const auto& c : cases) {
    json seen;
    Outcome r = run_ui(
        home, c.args,
        [&](const json& req) -> std::optional<json> {
          seen = req;
          return json{{"id", req["id"]}, {"ok", true}, {"using", "default"}};
        },
        "skin");
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // seen is set only inside the page callback, so null proves that no request was picked up. The
    // checks after continue need a request and a JSON answer, which these cases do not have.
    if (c.skin.is_null()) {
      EXPECT_TRUE(seen.is_null()) << seen.dump();
      continue;
    }
    EXPECT_EQ(seen["op"], "skin");
    EXPECT_EQ(seen["skin"], c.skin);
    // No snapshot was ever taken in this folder, a state in which ui click fails, yet the skin
    // actions succeed.
    EXPECT_FALSE(seen.contains("snapshot"));
    EXPECT_EQ(json::parse(r.out), json({{"using", "default"}}));
  }
}

}  // namespace
