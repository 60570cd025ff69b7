// The tool on its own, with no application answering: what it refuses, what it writes and how it says that
// nobody answered. (With the application it is driven end to end by e2e/control_files.test.mjs.)
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "scratch.h"

namespace {

namespace fs = std::filesystem;

// Runs the tool through a shell against a scratch folder and checks its exit code, its merged
// output and the files it leaves behind. Each test makes its own folder and hands it to run, which
// uses it both as VESK_HOME and as the working folder. The tests expect code 2 for wrong usage, 1
// for an output path the tool will not use, and 3 when an answer or the sidebar export is missing.
struct Outcome {
  // -1 when the shell did not exit normally, for example when a signal ended it.
  int code;
  std::string out;  // standard output and error together
};

Outcome run(const std::string& home, const std::string& args) {
  // The shell splits args into words, so one string can hold several arguments. The cd makes
  // relative names such as a.md resolve inside home, and 2>&1 sends errors into the pipe that
  // popen reads.
  std::string cmd = "cd '" + home + "' && VESK_HOME='" + home + "' '" VESK_CLI "' " + args + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  // Reads to end of file before pclose waits for the shell, so a long output cannot fill the pipe
  // and leave both sides waiting.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  int status = ::pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(CommandLineTool, RefusesWrongUsage) {
  vesk::test::TempDir home("cli");
  struct Case {
    const char* args;
    const char* says;
  };
  const Case cases[] = {
      {"", "Usage: vesk"},
      {"frob", "unknown command 'frob'"},
      {"open", "open takes one PATH"},
      {"goto 0", "at least 1"},
      {"goto two", "at least 1"},
      {"convert --to html", "needs --to EXT and --out PATH"},
      {"convert --to html --out x --zip", "does not take '--zip'"},
      {"folders", "folders needs an operation"},
      {"folders move a.md", "wrong arguments for 'folders move'"},
      {"--timeout -1 sidebar", "positive number"},
  };
  for (const auto& c : cases) {
    Outcome r = run(home.path(), c.args);
    EXPECT_EQ(r.code, 2) << c.args;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << ": " << r.out;
  }
  Outcome help = run(home.path(), "--help");
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("folders sort NAME MODE"), std::string::npos);
  // Nothing was asked of the application.
  for (auto& e : fs::directory_iterator(home.path())) EXPECT_EQ(e.path().filename(), "README.md");
}

TEST(CommandLineTool, NamesWhatDidNotAnswerAndWithdrawsItsRequest) {
  vesk::test::TempDir home("cli");
  vesk::test::write_file(home / "a.md", "# a\n");
  Outcome open = run(home.path(), "--timeout 0.2 open a.md");
  EXPECT_EQ(open.code, 3);
  EXPECT_NE(open.out.find("no answer from the Vesk application within 0.2 s: the open request open-request-cli-"),
            std::string::npos)
      << open.out;
  EXPECT_NE(open.out.find(home.path()), std::string::npos);

  // The file holds an operation before the tool runs, so a withdrawal that deleted or emptied the
  // whole file would fail the comparison below.
  vesk::test::write_file(home / "folder-ops.json", R"({"version":1,"ops":[{"op":"create","name":"Waiting"}]})");
  Outcome folders = run(home.path(), "--timeout 0.2 folders create Mine");
  EXPECT_EQ(folders.code, 3);
  // The other caller's operation stays; this call's is gone.
  EXPECT_EQ(nlohmann::json::parse(*vesk::test::slurp(home / "folder-ops.json")),
            nlohmann::json::parse(R"({"version":1,"ops":[{"op":"create","name":"Waiting"}]})"));

  Outcome sidebar = run(home.path(), "sidebar");
  EXPECT_EQ(sidebar.code, 3);
  EXPECT_NE(sidebar.out.find("no sidebar export"), std::string::npos);
  for (auto& e : fs::directory_iterator(home.path())) {
    EXPECT_FALSE(e.path().filename().string().starts_with("open-request-")) << e.path();
  }
}

TEST(CommandLineTool, WritesItsRequestsWhole) {
  vesk::test::TempDir home("cli");
  Outcome r = run(home.path(), "--timeout 0.2 goto 2.5");
  EXPECT_EQ(r.code, 3);
  // This request stays in app-request.json after the time limit runs out, unlike the withdrawn
  // open request, so it can be read here. The convert run below then replaces it in the same file.
  auto request = nlohmann::json::parse(*vesk::test::slurp(home / "app-request.json"));
  EXPECT_EQ(request["op"], "goto");
  // A fractional page goes through as a number, while 0 and two are refused as wrong usage.
  EXPECT_EQ(request["page"], 2.5);
  EXPECT_TRUE(request["at"].is_string());

  r = run(home.path(), "--timeout 0.2 convert --to HTML --out out.html --open");
  request = nlohmann::json::parse(*vesk::test::slurp(home / "app-request.json"));
  EXPECT_EQ(request["out"], home / "out.html");  // made absolute against the working folder
  EXPECT_EQ(request["open"], true);
  EXPECT_FALSE(request.contains("force"));
}

TEST(CommandLineTool, KeepsAnExistingOutputUnlessForced) {
  vesk::test::TempDir home("cli");
  vesk::test::write_file(home / "kept.html", "mine");
  fs::create_directory(home / "folder.html");
  Outcome kept = run(home.path(), "--timeout 0.2 convert --to html --out kept.html");
  EXPECT_EQ(kept.code, 1);
  EXPECT_NE(kept.out.find("exists; add --force"), std::string::npos);
  // With --force a regular file may be named as the output, but a folder is still refused.
  Outcome folder = run(home.path(), "--timeout 0.2 convert --to html --out folder.html --force");
  EXPECT_EQ(folder.code, 1);
  EXPECT_NE(folder.out.find("is not a regular file"), std::string::npos);
  // Must come before the forced run, which does write this file. Its absence shows that both
  // refusals happened before any request was made.
  EXPECT_FALSE(fs::exists(home / "app-request.json"));
  Outcome forced = run(home.path(), "--timeout 0.2 convert --to html --out kept.html --force");
  EXPECT_EQ(forced.code, 3);
  EXPECT_EQ(nlohmann::json::parse(*vesk::test::slurp(home / "app-request.json"))["force"], true);
  // The tool only passes the force flag on; with nobody answering, the old content is untouched.
  EXPECT_EQ(vesk::test::slurp(home / "kept.html"), "mine");
}

}  // namespace
