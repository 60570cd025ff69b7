/*
 * Tests conversions with a shell script in the converter's place, then the registry, the release
 * and clean-up of files, and at the end the commands with the real converter. Fake supplies the
 * folder and the script, and Events collects what convert reports. Tests that cancel or replace a
 * running job start convert on a second thread and wait for its first event before they act. Most
 * conversions share the process-wide registry(), so the tests that cancel or overlap jobs use
 * numbers of their own.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "scratch.h"
#include "services/step/step_cleanup.h"
#include "services/step/step_native.h"
#include "shell/command_table.h"
#include "test_app.h"

namespace vesk::step {
namespace {

using shell::json;

// A stand-in converter: runs the input file as a shell script, with $2 the output path, so that each
// test says in its input what the converter does.
struct Fake {
  test::TempDir dir{"step"};
  Setup setup;
  Fake() {
    setup.converter = dir / "fake-step2glb";
    setup.temp_dir = dir / "tmp/vesk-step";
    // The dot runs the input inside the same shell, so "exit 5" or "kill -SEGV $$" in it ends the
    // converter process itself, and $2 is still the output path. The temporary stream closes at
    // the end of the statement, which matters because Linux refuses to execute a file that is open
    // for writing.
    std::ofstream(setup.converter) << "#!/bin/sh\n. \"$1\"\n";
    ::chmod(setup.converter.c_str(), 0755);
  }
  std::string input(const std::string& name, const std::string& script) const {
    std::string path = dir / name;
    // Opening the file truncates it, so a table test can write one script after another under the
    // same name.
    std::ofstream(path) << script;
    return path;
  }
  // Repeats the naming rule of convert: process id, job number, ".glb". The two have to change
  // together.
  fs::path output(std::uint32_t job) const {
    return setup.temp_dir / (std::to_string(::getpid()) + "-" + std::to_string(job) + ".glb");
  }
};

// Events of one conversion, with a way to wait until some have arrived.
struct Events {
  // Guards list, which the converting thread fills while the test's own thread may be waiting on
  // it.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<json> list;
  // The returned function holds a pointer to this object, so Events must outlive the conversion it
  // is passed to.
  std::function<void(json)> sink() {
    return [this](json e) {
      std::lock_guard lock(mu);
      list.push_back(std::move(e));
      cv.notify_all();
    };
  }
  void wait_for(std::size_t n) {
    std::unique_lock lock(mu);
    // The condition is tested before the first sleep, so events that arrived before the call count
    // as well.
    cv.wait(lock, [&] { return list.size() >= n; });
  }
};

// Folds success and error into one text, so that a table needs a single column for what it
// expects.
std::string outcome(const base::Result<std::string>& r) { return r.ok() ? "ok" : r.error(); }

TEST(StepConvert, ExitCodesAndOutputs) {
  struct Case {
    const char* script;
    const char* want;
  };
  // The rows for exit codes 5 and 6 write an output before failing, to show that convert deletes
  // it. Codes without a meaning of their own, such as 7 or 255, give "stepInvalidFile".
  const Case cases[] = {
      {"printf glb > \"$2\"; exit 0", "ok"},
      {"exit 0", "stepInvalidFile"},                              // success without an output
      {"printf half > \"$2.part\"; exit 0", "stepInvalidFile"},   // ... and the partial file goes
      {"printf glb > \"$2\"; printf x > \"$2.part\"; exit 5", "stepWriteFailed"},
      {"printf glb > \"$2\"; exit 6", "stepEmpty"},
      {"exit 7", "stepInvalidFile"},
      {"exit 8", "stepOutOfMemory"},
      {"exit 1", "stepInvalidFile"},
      {"exit 3", "stepInvalidFile"},
      {"exit 9", "stepInvalidFile"},
      {"exit 255", "stepInvalidFile"},
      {"kill -SEGV $$", "stepNativeCrashed"},
      {"kill -KILL $$", "stepNativeCrashed"},  // killed by someone else: a crash, not a cancel
  };
  Fake fake;
  // A new number for each row means a new output name, so a file left by one row cannot pass for
  // the result of the next.
  std::uint32_t job = 1;
  for (const auto& c : cases) {
    Events events;
    auto r = convert(fake.setup, registry(), fake.input("in.step", c.script), job, events.sink());
    EXPECT_EQ(outcome(r), c.want) << c.script;
    if (r.ok()) {
      EXPECT_EQ(*r, fake.output(job).string());
      EXPECT_TRUE(fs::is_regular_file(*r));
    } else {
      EXPECT_FALSE(fs::exists(fake.output(job))) << c.script;
      EXPECT_FALSE(fs::exists(fake.output(job).string() + ".part")) << c.script;
    }
    ++job;
  }
}

TEST(StepConvert, MissingConverterCreatesNothing) {
  Fake fake;
  fake.setup.converter = fake.dir / "no-such-converter";
  Events events;
  auto r = convert(fake.setup, registry(), fake.input("in.step", "exit 0"), 1, events.sink());
  EXPECT_EQ(outcome(r), "stepNativeUnavailable");
  // The parent is checked because create_directories would have made "tmp" along with "vesk-step"
  // inside it.
  EXPECT_FALSE(fs::exists(fake.setup.temp_dir.parent_path()));
  // A converter that is there but cannot be started.
  Fake locked;
  ::chmod(locked.setup.converter.c_str(), 0644);
  // The file exists, so the presence check passes and it is the spawn that fails; the caller gets
  // the same code for both.
  auto r2 = convert(locked.setup, registry(), locked.input("in.step", "exit 0"), 2, events.sink());
  EXPECT_EQ(outcome(r2), "stepNativeUnavailable");
}

TEST(StepConvert, ArgumentsReachTheConverterLiterally) {
  Fake fake;
  // A name with blanks, quotes and a leading dash stays one argument, untouched by any shell.
  std::string odd = fake.dir / "-x \"a b\" $(touch pwned);.step";
  // The script writes its own first argument into the output, so the file shows exactly what the
  // converter was given.
  std::ofstream(odd) << "printf '%s' \"$1\" > \"$2\"";
  Events events;
  auto r = convert(fake.setup, registry(), odd, 40, events.sink());
  ASSERT_TRUE(r.ok()) << r.error();
  std::ifstream in(*r);
  std::string seen((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(seen, odd);
  EXPECT_FALSE(fs::exists(fake.dir / "pwned"));
}

TEST(StepProgress, LinesBecomeEvents) {
  // nullptr marks a line that gives no event. A missing or non-numeric progress becomes null and
  // the event still goes out, while a missing or non-text phase drops the line.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"phase":"mesh","progress":0.5})", R"({"kind":"phase","phase":"mesh","progress":0.5})"},
      {R"({"phase":"read"})", R"({"kind":"phase","phase":"read","progress":null})"},
      {R"({"phase":"mesh","progress":"50%"})", R"({"kind":"phase","phase":"mesh","progress":null})"},
      {R"({"phase":"write","progress":1})", R"({"kind":"phase","phase":"write","progress":1.0})"},
      {R"({"phase":"other","extra":true})", R"({"kind":"phase","phase":"other","progress":null})"},
      {R"(["phase","mesh"])", nullptr},
      {R"("mesh")", nullptr},
      {"mesh 50%", nullptr},
      {R"({"progress":1})", nullptr},
      {R"({"phase":3})", nullptr},
      {"", nullptr},
  };
  for (const auto& [line, want] : cases) {
    auto e = progress_event(line);
    if (want) {
      ASSERT_TRUE(e.has_value()) << line;
      EXPECT_EQ(*e, json::parse(want)) << line;
      EXPECT_EQ(e->begin().key(), "kind");
    } else {
      EXPECT_FALSE(e.has_value()) << line;
    }
  }
}

TEST(StepProgress, RelayedInOrderWithCarriageReturnsStripped) {
  Fake fake;
  Events events;
  auto r = convert(fake.setup, registry(),
                   fake.input("in.step",
                              "printf '{\"phase\":\"read\"}\\r\\n'\n"
                              "echo 'not json'\n"
                              "echo '{\"phase\":\"mesh\",\"progress\":0.25}'\n"
                              "printf '{\"phase\":\"write\",\"progress\":1}'\n"  // last line without its end
                              "printf glb > \"$2\"\n"),
                   50, events.sink());
  ASSERT_TRUE(r.ok()) << r.error();
  // Four lines were sent and three arrive: the one that is not JSON is skipped without ending the
  // relay. The list can be read without its lock because convert has returned. The count is
  // asserted first because the indexes below rely on it.
  ASSERT_EQ(events.list.size(), 3u);
  EXPECT_EQ(events.list[0]["phase"], "read");
  EXPECT_EQ(events.list[1]["progress"], 0.25);
  EXPECT_EQ(events.list[2]["phase"], "write");
}

TEST(StepProgress, InvalidUtf8StopsRelayingButNotTheConversion) {
  Fake fake;
  Events events;
  // After the bad line the converter still writes far more than a pipe holds: a reader that stopped
  // reading would block it, one that closed the pipe would kill it.
  auto r = convert(fake.setup, registry(),
                   fake.input("in.step",
                              "echo '{\"phase\":\"read\"}'\n"
                              "printf '{\"phase\":\"\\377\"}\\n'\n"
                              "i=0; while [ $i -lt 4000 ]; do echo '{\"phase\":\"mesh\",\"progress\":0.5}      "
                              "                                                          '; i=$((i+1)); done\n"
                              "printf glb > \"$2\"\n"),
                   60, events.sink());
  // The 4000 lines of more than 80 bytes come to over 320000 bytes, against the 65536 that a Linux
  // pipe holds by default, so success shows that the pipe was drained to its end.
  EXPECT_EQ(outcome(r), "ok");
  // The valid lines after the bad one are not relayed either, which leaves the first event alone.
  ASSERT_EQ(events.list.size(), 1u);
  EXPECT_EQ(events.list[0]["phase"], "read");
}

TEST(StepCancel, StopsARunningJobOnce) {
  Fake fake;
  Events events;
  // exec puts sleep in the shell's place, so the registered pid is the process that holds the
  // pipe. A sleep running as the shell's child would survive the kill and keep the pipe open, and
  // convert would go on reading.
  std::string in = fake.input("in.step", "echo '{\"phase\":\"read\"}'\nexec sleep 100000\n");
  base::Result<std::string> r = base::Error{"not run"};
  std::thread t([&] { r = convert(fake.setup, registry(), in, 70, events.sink()); });
  // convert starts reading after it has registered the child, so a first event proves that the
  // cancel will find the job.
  events.wait_for(1);
  registry().cancel(70);
  registry().cancel(70);  // a second cancel of the same job changes nothing
  // The thread writes r, so it must have ended before r is read.
  t.join();
  EXPECT_EQ(outcome(r), "stepCancelled");
  EXPECT_FALSE(registry().take_mark(70));  // the job took its own mark out
  registry().cancel(70);                   // finished: ignored and not remembered
  registry().cancel(71);                   // never used
  EXPECT_FALSE(registry().take_mark(70));
  EXPECT_FALSE(registry().take_mark(71));
}

TEST(StepCancel, BeforeTheChildExistsIsIgnored) {
  Fake fake;
  Events events;
  // The number has no entry yet, so no mark is made and the job started next under it does not
  // count as cancelled.
  registry().cancel(80);
  auto r = convert(fake.setup, registry(), fake.input("in.step", "printf glb > \"$2\""), 80, events.sink());
  EXPECT_EQ(outcome(r), "ok");
}

TEST(StepCancel, AfterTheJobTookItsEntryIsIgnored) {
  // A cancel that arrives once the job's task has taken its child out (the output ended) neither marks
  // the job nor touches the process: a success stays a success.
  JobRegistry jobs;
  // A bare child that exits at once is enough here. _exit skips the exit handlers and buffered
  // output that the fork copied from the test program.
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  std::uint64_t ticket = jobs.add(90, child);
  ASSERT_TRUE(jobs.take(90, ticket));
  jobs.cancel(90);
  EXPECT_FALSE(jobs.take_mark(90));
  int status = 0;
  // take moved the duty to reap the child from the registry to this test.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(StepJobs, ANumberRegisteredTwiceStopsTheEarlierChild) {
  Fake fake;
  Events first, second;
  std::string slow = fake.input("slow.step", "echo '{\"phase\":\"read\"}'\nexec sleep 100000\n");
  std::string quick = fake.input("quick.step", "printf glb > \"$2\"\n");
  base::Result<std::string> r1 = base::Error{"not run"};
  std::thread t([&] { r1 = convert(fake.setup, registry(), slow, 100, first.sink()); });
  // The slow child must be registered before the second convert starts; otherwise it would be open
  // which of the two replaces the other.
  first.wait_for(1);
  // Registering the quick child kills the slow one. That ends the pipe the other thread is
  // reading, and its take then fails because the entry carries a newer ticket.
  auto r2 = convert(fake.setup, registry(), quick, 100, second.sink());
  t.join();
  EXPECT_EQ(outcome(r1), "stepCancelled");
  ASSERT_EQ(outcome(r2), "ok");
  // The earlier job did not delete the output they share.
  EXPECT_TRUE(fs::is_regular_file(*r2));
}

TEST(StepJobs, TwoSlowJobsBothEnd) {
  Fake fake;
  Events a, b;
  std::string go = fake.dir / "go";
  // Both jobs wait for the file "go", so they have to run side by side: if one held back the
  // other, b's first event would not come.
  std::string script = "echo '{\"phase\":\"read\"}'\nwhile [ ! -e '" + go + "' ]; do sleep 0.05; done\nprintf glb > \"$2\"\n";
  std::string in = fake.input("in.step", script);
  base::Result<std::string> ra = base::Error{"not run"}, rb = base::Error{"not run"};
  std::thread ta([&] { ra = convert(fake.setup, registry(), in, 110, a.sink()); });
  std::thread tb([&] { rb = convert(fake.setup, registry(), in, 111, b.sink()); });
  a.wait_for(1);
  b.wait_for(1);
  // Created after both jobs have reported, so both children were running at the same time.
  std::ofstream(go) << "";
  ta.join();
  tb.join();
  EXPECT_EQ(outcome(ra), "ok");
  EXPECT_EQ(outcome(rb), "ok");
  // The inputs are the same file, but the job number is part of the output name, so the outputs
  // stay apart.
  EXPECT_NE(*ra, *rb);
}

TEST(StepRelease, OnlyGlbFilesDirectlyInTheTemporaryFolder) {
  test::TempDir dir{"step"};
  fs::path temp = fs::path(dir.path()) / "vesk-step";
  fs::create_directories(temp / "sub");
  fs::path outside = fs::path(dir.path()) / "kept.glb";
  struct Case {
    fs::path path;
    bool deleted;
  };
  // The extension is compared with its case, so "1-2.GLB" stays, and that of "1-3.glb.part" is
  // ".part". The last row begins with the temporary folder but leads out of it; its parent is
  // "vesk-step/..", which does not equal the folder.
  const Case cases[] = {
      {temp / "1-1.glb", true},
      {temp / "1-2.GLB", false},
      {temp / "1-3.glb.part", false},
      {temp / "1-4.gltf", false},
      {temp / "sub/1-5.glb", false},
      {outside, false},
      {temp / "../kept2.glb", false},
  };
  for (const auto& c : cases) {
    fs::create_directories(c.path.parent_path());
    std::ofstream(c.path) << "x";
    release(temp, c.path);
    EXPECT_EQ(!fs::exists(c.path), c.deleted) << c.path;
  }
  release(temp, temp / "missing.glb");  // nothing there: nothing happens
}

TEST(StepCleanup, FilesGoFoldersStay) {
  test::TempDir dir{"step"};
  fs::path temp = fs::path(dir.path()) / "vesk-step";
  fs::create_directories(temp / "folder");
  std::ofstream(temp / "1-1.glb") << "x";
  std::ofstream(temp / "1-1.glb.part") << "x";
  std::ofstream(temp / "folder/inner.glb") << "x";
  // Called directly rather than through start_step_temp_cleanup, whose detached thread would give
  // the checks below no moment to wait for.
  clean_step_temp(temp);
  EXPECT_FALSE(fs::exists(temp / "1-1.glb"));
  EXPECT_FALSE(fs::exists(temp / "1-1.glb.part"));
  EXPECT_TRUE(fs::exists(temp / "folder/inner.glb"));
  clean_step_temp(fs::path(dir.path()) / "missing");  // silently nothing
}

// The commands through their rows, with the real converter built beside this test program.
struct Commands {
  test::RecordingApp app;
  shell::CommandTable table{command_rows()};
  shell::Answer call(const std::string& name, const std::string& body) {
    shell::Answer out = shell::Answer::of_error("no answer");
    EXPECT_TRUE(table.dispatch(app, shell::CommandCall{name, "application/json", body, "main",
                                                        [&](shell::Answer a) { out = std::move(a); }}));
    // The callback writes to the local out by reference, so the command has to be finished before
    // this function returns.
    app.drain();
    return out;
  }
};

TEST(StepCommands, ConvertRelaysProgressOnTheChannel) {
  Commands c;
  ASSERT_EQ(c.call("step_native_available", "{}").body, "true");
  std::string box = std::string(VESK_FIXTURES) + "/models/box.step";
  // The page may name its channel as a bare number or as an object with "__channel"; both forms
  // must lead to the same event name.
  for (const char* channel : {"7", R"({"__channel":7})"}) {
    c.app.events.clear();
    // 4000000000 lies above 2147483647, the largest signed 32-bit value, and below 4294967295, so
    // a job number handled as signed anywhere on the way would show in the output's name.
    auto a = c.call("step_convert", R"({"path":")" + box + R"(","job":4000000000,"onEvent":)" + channel + "}");
    ASSERT_EQ(a.kind, shell::Answer::Kind::Json) << a.body;
    std::string out = json::parse(a.body).get<std::string>();
    EXPECT_TRUE(out.ends_with("-4000000000.glb"));
    EXPECT_TRUE(fs::is_regular_file(out));
    ASSERT_FALSE(c.app.events.empty());
    for (std::size_t i = 0; i < c.app.events.size(); ++i) {
      const auto& e = c.app.events[i];
      EXPECT_EQ(e.window, "main");
      EXPECT_EQ(e.event, "__channel:7");
      // The numbering starts at 0 for each conversion, also in the second round on the same
      // channel number.
      EXPECT_EQ(e.payload["index"], i);
      EXPECT_EQ(e.payload["message"]["kind"], "phase");
    }
    EXPECT_EQ(c.app.events.front().payload["message"]["phase"], "read");
    // Both rounds use the same job number and so the same output name; deleting the file here
    // means that the second round has to produce its own.
    EXPECT_EQ(c.call("step_release", R"({"path":")" + out + R"("})").body, "null");
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST(StepCommands, ArgumentsAreCheckedFirst) {
  Commands c;
  // In order: no channel, a channel of the wrong type, a negative job number, a relative path, and
  // a cancel without a job number. An argument error comes back as an Error answer, before an
  // event is sent.
  const std::pair<const char*, const char*> refused[] = {
      {"step_convert", R"({"path":"/a.step","job":1})"},
      {"step_convert", R"({"path":"/a.step","job":1,"onEvent":"x"})"},
      {"step_convert", R"({"path":"/a.step","job":-1,"onEvent":1})"},
      {"step_convert", R"({"path":"a.step","job":1,"onEvent":1})"},
      {"step_cancel", R"({})"},
  };
  for (const auto& [name, body] : refused) {
    EXPECT_EQ(c.call(name, body).kind, shell::Answer::Kind::Error) << body;
    EXPECT_TRUE(c.app.events.empty());
  }
  // An unknown job or a path outside the folder is answered with null like a success, so a late
  // cancel or release needs no error handling by the caller.
  EXPECT_EQ(c.call("step_cancel", R"({"job":12345})").body, "null");
  EXPECT_EQ(c.call("step_release", R"({"path":"relative.glb"})").body, "null");
}

}  // namespace
}  // namespace vesk::step
