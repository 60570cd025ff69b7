// `vesk agent connect` against a data folder with stand-in agents: small scripts that answer with what they
// were given. The loop is started as a process and stopped with SIGTERM, as a user's Ctrl+C would.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "scratch.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vesk::test::slurp;
using vesk::test::TempDir;
using vesk::test::write_file;

// One session id ties the files together: it stands in the names of both chat files and is
// expected as "session" in agent-busy.json. The tests write the user file and read the replies
// from the agent file.
constexpr const char* kSid = "20260314-091522-k3f9";
const std::string kUserFile = std::string("chat-user-") + kSid + ".jsonl";
const std::string kAgentFile = std::string("chat-agent-") + kSid + ".jsonl";
// The wrapper installed beside the tool, which the page's connect line names.
const std::string kConnectScript = (fs::path(VESK_CLI).parent_path() / "connect.sh").string();

// UTC with milliseconds, each part padded to a fixed width, so that comparing two times as text
// also orders them in time. A remainder of 7 ms is printed as ".007Z".
std::string iso_now() {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  std::time_t s = ms / 1000;
  std::tm tm{};
  ::gmtime_r(&s, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return buf;
}

// The default for `at` is worked out anew at each call, so each message carries the time it was
// made. dump escapes quotes and line breaks, which keeps a message on the single line that the
// chat file gives it.
std::string user_line(const std::string& text, const std::string& at = iso_now()) {
  return json({{"role", "user"}, {"at", at}, {"text", text}, {"file", "/docs/a.md"}}).dump() + "\n";
}

void script(const std::string& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
}

// Waits for a condition the loop brings about; the bound only turns a hang into a failure.
bool eventually(const std::function<bool()>& ready) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last look, so a condition that came true during the final sleep still counts.
  return ready();
}

std::vector<json> agent_lines(const TempDir& home) {
  std::vector<json> out;
  std::string text = slurp(home / kAgentFile).value_or("");
  std::size_t start = 0;
  // Only text up to a line break is parsed. A last line still being written is left for the next
  // call, which keeps json::parse from throwing on half an object. A missing file gives no lines.
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    out.push_back(json::parse(text.substr(start, end - start)));
  }
  return out;
}

// The tool in the background, in `work` as its folder, with `bin` first on PATH.
class Connect {
 public:
  Connect(const TempDir& home, const std::string& work, const std::string& bin, std::vector<std::string> args,
          bool through_script = false) {
    const std::string program = through_script ? kConnectScript : VESK_CLI;
    // The wrapper gets just the options, so it has to add "agent connect" itself; the tool started
    // directly gets those words here. Either way the program's own path comes first, as argv[0].
    if (through_script) {
      args.insert(args.begin(), program);
    } else {
      args.insert(args.begin(), {program, "agent", "connect"});
    }
    // Put together before the fork, in the parent. With `bin` in front, a script named "claude"
    // there is found before a real one installed on the machine.
    std::string path = bin + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setenv("VESK_HOME", home.path().c_str(), 1);
      ::setenv("PATH", path.c_str(), 1);
      // The child leaves through _exit, so a failed start can't run on into the rest of the tests.
      // stop() would then return 120 for the folder or 121 for the program, which tells the two
      // apart.
      if (::chdir(work.c_str()) != 0) ::_exit(120);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(121);
    }
  }
  // Sends SIGTERM and waits, so the files the loop leaves behind can be checked as soon as this
  // returns. It gives the exit status, or -1 when the process was ended by a signal, was stopped
  // before or never started.
  int stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Marks the process as gone: the destructor calls stop() again, and by then the number could
    // belong to another process.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Also reached when an ASSERT leaves the test early. The tests declare Connect after Scene, so
  // the loop has ended before the folders' objects are destroyed.
  ~Connect() { stop(); }

 private:
  pid_t pid_ = -1;
};

// The working folder is kept apart from the data folder, so that stray files can be looked for in
// each. The loop counts as online while agent.online exists, and each test with a working loop
// waits for that before it writes a new message.
struct Scene {
  TempDir home{"agent-home"};
  TempDir work{"agent-work"};
  TempDir bin{"agent-bin"};
  bool online() const { return slurp(home / "agent.online").has_value(); }
};

TEST(AgentConnect, ThroughTheScriptAnswersNewMessagesOnTheAgentsStandardInputAndRunsNothingOfThePrompt) {
  Scene s;
  // cat copies its standard input, so the reply shows the prompt exactly as the agent received it.
  script(s.bin / "stub", "printf 'heard: '; cat");
  // A session's history from before the connection is not answered again.
  write_file(s.home / kUserFile, user_line("old question", "2026-03-14T09:00:00.000Z"));
  Connect c(s.home, s.work.path(), s.bin.path(), {"--exec", s.bin / "stub"}, true);
  ASSERT_TRUE(eventually([&] { return s.online(); }));
  json presence = json::parse(*slurp(s.home / "agent.online"));
  EXPECT_EQ(presence["name"], "stub");
  EXPECT_TRUE(presence["at"].is_string() && presence["restartedAt"].is_string());

  const std::string hostile = "what is $(touch pwned) and `touch pwned2`; touch pwned3 \"'";
  // The file is written anew each time, so the earlier lines must come first again. The line in
  // the middle is cut off after "at": the loop has to pass over broken JSON and still answer the
  // message behind it.
  std::string lines = *slurp(s.home / kUserFile) + "{\"role\":\"user\",\"at\":\n" + user_line(hostile);
  write_file(s.home / kUserFile, lines);
  ASSERT_TRUE(eventually([&] { return agent_lines(s.home).size() == 1; }));
  json reply = agent_lines(s.home)[0];
  EXPECT_EQ(reply["role"], "agent");
  EXPECT_FALSE(reply.contains("error")) << reply.dump();
  std::string text = reply["text"];
  // rfind with position 0 can match only at the start, which makes this a test for the prefix. The
  // next check wants the message word for word, so an expanded $(...) or a lost quote would fail
  // it.
  EXPECT_EQ(text.rfind("heard: ", 0), 0u) << text;
  EXPECT_NE(text.find(hostile), std::string::npos) << text;
  EXPECT_NE(text.find("Open document: /docs/a.md"), std::string::npos);
  EXPECT_EQ(text.find("old question"), std::string::npos);
  // The touch commands would leave their files in the folder of whichever process ran them, so
  // both folders are searched.
  for (const char* f : {"pwned", "pwned2", "pwned3"}) {
    EXPECT_FALSE(fs::exists(s.work / f)) << f;
    EXPECT_FALSE(fs::exists(s.home / f)) << f;
  }
  // Waited for rather than checked at once, because the reply can be seen before the busy mark is
  // cleared.
  ASSERT_TRUE(eventually([&] { return slurp(s.home / "agent-busy.json") == "{}"; }));

  // Two more messages at once: each answered once, in order.
  // Made one after the other: the order of the operands of one expression is unspecified, and their times order
  // the answers.
  const std::string second = user_line("second");
  const std::string third = user_line("third");
  write_file(s.home / kUserFile, lines + second + third);
  ASSERT_TRUE(eventually([&] { return agent_lines(s.home).size() == 3; }));
  auto all = agent_lines(s.home);
  EXPECT_NE(all[1]["text"].get<std::string>().find("second"), std::string::npos) << all[1].dump();
  EXPECT_NE(all[2]["text"].get<std::string>().find("third"), std::string::npos) << all[2].dump();

  // SIGTERM is an orderly end: status 0, the presence file gone and the busy file back to an empty
  // object.
  EXPECT_EQ(c.stop(), 0);
  EXPECT_FALSE(s.online());
  EXPECT_EQ(slurp(s.home / "agent-busy.json"), "{}");
}

TEST(AgentConnect, GivesThePromptAsOneArgument) {
  struct Case {
    const char* what;
    std::vector<std::string> args;  // "BIN" stands for the stand-ins' folder
  };
  // Each stand-in prints its arguments one a line, so a prompt split into words would show.
  const std::string print_args = "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done";
  const Case cases[] = {
      {"a known agent's one-shot form", {"--agent", "claude"}},
      {"the first known agent on PATH", {}},
      {"an --exec command with $t", {"--exec", "BIN/my\\ agent --flag 'two words' $t"}},
  };
  for (const auto& c : cases) {
    Scene s;
    // Both programs are there in every case. The case without options thus has a "claude" at the
    // front of PATH to find, and the --exec case must pick the name with the space.
    script(s.bin / "claude", print_args);
    script(s.bin / "my agent", print_args);
    std::vector<std::string> args;
    for (auto a : c.args) {
      if (auto at = a.find("BIN"); at != std::string::npos) a.replace(at, 3, s.bin.path());
      args.push_back(a);
    }
    Connect run(s.home, s.work.path(), s.bin.path(), args);
    ASSERT_TRUE(eventually([&] { return s.online(); })) << c.what;
    write_file(s.home / kUserFile, user_line("one $HOME two"));
    ASSERT_TRUE(eventually([&] { return agent_lines(s.home).size() == 1; })) << c.what;
    std::string text = agent_lines(s.home)[0]["text"];
    // The --exec case prints its own two arguments first, the other two cases "-p". Each head ends
    // with the bracket that opens the next argument, where the prompt must begin.
    std::string expected_head = c.args.size() == 2 && c.args[0] == "--exec" ? "[--flag]\n[two words]\n[" : "[-p]\n[";
    EXPECT_EQ(text.rfind(expected_head, 0), 0u) << c.what << ": " << text;
    // $HOME must arrive as typed. The closing bracket right after the prompt's last line shows
    // that message and ending came in one argument; a split prompt would have brackets in between.
    EXPECT_NE(text.find("one $HOME two\n>>>\n]"), std::string::npos) << c.what << ": " << text;
  }
}

TEST(AgentConnect, ReportsAgentsThatFailOrAreStopped) {
  struct Case {
    const char* what;
    const char* body;  // nullptr: no such program
    const char* error;
    const char* says;
  };
  const Case cases[] = {
      {"missing program", nullptr, "not_found", "Could not start"},
      {"failing agent", "echo 'please log in' >&2; exit 3", "unknown", "please log in"},
      {"silent failure", "exit 4", "unknown", "ended with status 4"},
      {"restarted while working", "sleep 60", "cancelled", "stopped before it answered"},
  };
  for (const auto& c : cases) {
    Scene s;
    // With a null body no script is made, so the path given to --exec does not exist. The loop
    // still goes online, and the missing program shows up only in the reply to the first message.
    if (c.body) script(s.bin / "agent", c.body);
    Connect run(s.home, s.work.path(), s.bin.path(), {"--exec", s.bin / "agent"});
    ASSERT_TRUE(eventually([&] { return s.online(); })) << c.what;
    std::string before = json::parse(*slurp(s.home / "agent.online"))["restartedAt"];
    write_file(s.home / kUserFile, user_line("hello"));
    if (std::string(c.error) == "cancelled") {
      // The restart must hit an agent that is at work, so the test first waits until the busy file
      // names this session. A missing file reads as "{}", and text that can't be parsed just means
      // another try.
      ASSERT_TRUE(eventually([&] {
        auto busy = json::parse(slurp(s.home / "agent-busy.json").value_or("{}"), nullptr, false);
        return busy.is_object() && busy.value("session", "") == kSid;
      }));
      EXPECT_EQ(json::parse(*slurp(s.home / "agent-busy.json"))["phase"], "thinking");
      std::this_thread::sleep_for(std::chrono::milliseconds(2));  // a restart time unlike the start's
      write_file(s.home / "agent-restart.json", json({{"at", iso_now()}}).dump());
    }
    ASSERT_TRUE(eventually([&] { return agent_lines(s.home).size() == 1; })) << c.what;
    json reply = agent_lines(s.home)[0];
    EXPECT_EQ(reply.value("error", ""), c.error) << c.what;
    EXPECT_NE(reply["text"].get<std::string>().find(c.says), std::string::npos) << c.what << ": " << reply.dump();
    // Beyond the cancelled reply, the presence file must show a new restart time, which proves
    // that the loop took the request and stayed online.
    if (std::string(c.error) == "cancelled") {
      EXPECT_NE(json::parse(*slurp(s.home / "agent.online"))["restartedAt"], before);
    }
  }
}

TEST(AgentConnect, RefusesWrongUsage) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  // Two blanks make a command without words, which is refused apart from the unclosed quote.
  // "--fast" is not an option main knows, so it reaches the agent command as an ordinary word and
  // is refused there.
  const Case cases[] = {
      {{"--exec", "'unclosed"}, "unclosed quote"},
      {{"--exec", "  "}, "needs a command"},
      {{"--agent", "gpt"}, "unknown agent 'gpt'"},
      {{"--fast"}, "does not take '--fast'"},
  };
  for (const auto& c : cases) {
    Scene s;
    std::string err = s.work / "err.txt";
    std::vector<std::string> args = {VESK_CLI, "agent", "connect"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("VESK_HOME", s.home.path().c_str(), 1);
      // Done in the child, so the test's own error output is untouched. The redirection outlasts
      // execv, which is how the tool's messages end up in err.txt.
      FILE* f = std::freopen(err.c_str(), "w", stderr);
      (void)f;
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(VESK_CLI, argv.data());
      ::_exit(121);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Status 2 is the tool's code for wrong usage; 121 would mean that it could not be started.
    // The missing presence file shows that the options are checked before the loop announces
    // itself.
    EXPECT_EQ(WEXITSTATUS(status), 2) << c.says;
    EXPECT_NE(slurp(err).value_or("").find(c.says), std::string::npos) << slurp(err).value_or("");
    EXPECT_FALSE(s.online());
  }
}

}  // namespace
