#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/app_menu.h"
#include "app/command_table.h"
#include "app/config.h"
#include "app/startup.h"
#include "test_app.h"

namespace vesk::app {
namespace {

namespace fs = std::filesystem;

struct TempTree {
  fs::path root;
  TempTree() {
    char tmpl[] = "/tmp/vesk-startup-XXXXXX";
    root = ::mkdtemp(tmpl);
    fs::create_directories(root / "sub");
    for (const char* n : {"a.md", "b.txt", "-dash.md", "dash.md", "sub/c.txt"}) std::ofstream(root / n) << n;
    fs::create_symlink(root / "a.md", root / "link.md");
    fs::create_symlink(root / "nowhere", root / "dangling.md");
  }
  ~TempTree() { fs::remove_all(root); }
  std::string p(const char* n) const { return (root / n).string(); }
};

TEST(Startup, CollectFileArgs) {
  TempTree t;
  std::vector<std::string> args = {t.p("a.md"),  // the program path is never taken, even when it is a file
                                   t.p("b.txt"),   "-x",          t.p("-dash.md"), t.p("dash.md"), t.p("sub"),
                                   t.p("missing"), "",            t.p("link.md"),  t.p("dangling.md"),
                                   t.p("b.txt"),   std::string("/tmp/\xFF\xFE")};
  auto got = collect_file_args(args, 1);
  // "-dash.md" as an absolute path does not begin with "-" and is kept.
  std::vector<std::string> want = {t.p("b.txt"), t.p("-dash.md"), t.p("dash.md"), t.p("link.md"), t.p("b.txt")};
  EXPECT_EQ(got, want);

  // Relative names: a leading dash is skipped even when such a file exists; others test against the base.
  auto rel = collect_file_args({"vesk", "-dash.md", "dash.md", "sub/c.txt", "nope.md"}, 1, t.root);
  EXPECT_EQ(rel, (std::vector<std::string>{t.p("dash.md"), t.p("sub/c.txt")}));
}

TEST(Startup, SecondInstanceQueuesInOrderWithOneEvent) {
  TempTree t;
  test::RecordingApp app;
  auto pending = std::make_shared<PendingOpen>();
  app.state().manage(pending);
  handle_second_instance(app, {"/usr/bin/vesk", "a.md", "b.txt", "a.md"}, t.root.string());
  ASSERT_EQ(app.events.size(), 1u);
  EXPECT_EQ(app.events[0].event, "open-pending");
  EXPECT_TRUE(app.events[0].payload.is_null());
  EXPECT_EQ(app.window_ops, (std::vector<std::string>{"unminimize:main", "show:main", "focus:main"}));
  EXPECT_EQ(pending->take(), (std::vector<std::string>{t.p("a.md"), t.p("b.txt"), t.p("a.md")}));
  EXPECT_TRUE(pending->take().empty());
}

// A main page that listens gets the files in the event itself, with whatever waited in the queues before
// them, and the queues are left empty; otherwise every page is told to ask, and the queues keep them.
TEST(Startup, SecondInstanceCarriesTheFilesToAListeningPage) {
  TempTree t;
  const std::string bad = "bad\xff.md";
  std::ofstream(t.root / bad) << "x";
  const shell::json refusedBad = {{"name", t.p("bad") + "\xef\xbf\xbd.md"}, {"reason", kNotUtf8Reason}};
  struct Case {
    const char* what;
    std::set<std::string> listening;
    std::vector<std::string> queued_before;
    std::vector<std::string> args;
    shell::json carried;  // null: the event carries nothing, and the files wait in the queue
  };
  const std::vector<Case> cases = {
      {"listening main page", {"main:open-pending"}, {}, {"vesk", "a.md", "b.txt"},
       {{"paths", {t.p("a.md"), t.p("b.txt")}}, {"rejected", shell::json::array()}}},
      {"earlier files first", {"main:open-pending"}, {t.p("dash.md")}, {"vesk", "a.md"},
       {{"paths", {t.p("dash.md"), t.p("a.md")}}, {"rejected", shell::json::array()}}},
      {"refused names too", {"main:open-pending"}, {}, {"vesk", bad},
       {{"paths", shell::json::array()}, {"rejected", {refusedBad}}}},
      {"page not listening yet", {}, {}, {"vesk", "a.md"}, nullptr},
      {"another window listens", {"agent:open-pending"}, {}, {"vesk", "a.md"}, nullptr},
      {"main listens to another event", {"main:menu"}, {}, {"vesk", "a.md"}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::RecordingApp app;
    app.listening = c.listening;
    auto pending = std::make_shared<PendingOpen>();
    auto refused = std::make_shared<RejectedOpens>();
    app.state().manage(pending);
    app.state().manage(refused);
    pending->append(c.queued_before);
    handle_second_instance(app, c.args, t.root.string());
    ASSERT_EQ(app.events.size(), 1u);
    EXPECT_EQ(app.events[0].event, "open-pending");
    EXPECT_EQ(app.window_ops, (std::vector<std::string>{"unminimize:main", "show:main", "focus:main"}));
    if (c.carried.is_null()) {
      EXPECT_EQ(app.events[0].window, "");
      EXPECT_TRUE(app.events[0].payload.is_null());
      EXPECT_EQ(pending->take().size(), c.queued_before.size() + 1);
    } else {
      EXPECT_EQ(app.events[0].window, "main");
      EXPECT_EQ(app.events[0].payload, c.carried);
      EXPECT_TRUE(pending->take().empty());
      EXPECT_TRUE(refused->take().empty());
    }
  }
}

TEST(Startup, SecondInstanceWithNothingOpenableChangesNothing) {
  TempTree t;
  const std::vector<std::vector<std::string>> cases = {
      {"/usr/bin/vesk"},
      {"/usr/bin/vesk", "--flag", "-x"},
      {"/usr/bin/vesk", t.p("sub"), t.p("missing.md")},
      {"/usr/bin/vesk", "-dash.md"},
  };
  for (const auto& args : cases) {
    test::RecordingApp app;
    auto pending = std::make_shared<PendingOpen>();
    app.state().manage(pending);
    handle_second_instance(app, args, t.root.string());
    EXPECT_TRUE(app.events.empty());
    EXPECT_TRUE(app.window_ops.empty());
    EXPECT_TRUE(pending->take().empty());
  }
}

TEST(Startup, SecondInstanceWithoutMainStillQueuesAndAnnounces) {
  TempTree t;
  test::RecordingApp app;
  app.windows.clear();
  auto pending = std::make_shared<PendingOpen>();
  app.state().manage(pending);
  handle_second_instance(app, {"vesk", t.p("a.md")}, "/");
  EXPECT_EQ(app.events.size(), 1u);
  EXPECT_EQ(pending->take().size(), 1u);
}

TEST(Startup, SetupQueuesOwnArgumentsWithoutEventAndStylesMain) {
  TempTree t;
  test::RecordingApp app;
  auto pending = std::make_shared<PendingOpen>();
  app.state().manage(pending);
  auto r = setup_app(app, {{t.p("a.md"), t.p("b.txt"), "--automation"}, "Tavren Vesk", "0.9.26"});
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(app.events.empty());
  EXPECT_EQ(app.titles["main"], "Vesk");
  EXPECT_EQ(app.window_ops, (std::vector<std::string>{"title:main", "light:main", "undecorated:main"}));
  ASSERT_TRUE(app.state().get<AppMenu>());

  // The page drains the queue: everything once, then nothing.
  std::string answer;
  auto take = [&] {
    dispatch_command(app, {"take_pending_open", "application/json", "{}", "main", [&](shell::Answer a) { answer = a.body; }});
  };
  take();
  EXPECT_EQ(answer, shell::json(std::vector<std::string>{t.p("b.txt")}).dump());
  take();
  EXPECT_EQ(answer, "[]");
}

TEST(Startup, SetupQueuesRelativeArgumentsJoinedToTheWorkingFolder) {
  TempTree t;
  const fs::path before = fs::current_path();
  fs::current_path(t.root);
  test::RecordingApp app;
  auto pending = std::make_shared<PendingOpen>();
  app.state().manage(pending);
  auto r = setup_app(app, {{"vesk", "a.md", "sub/c.txt", "missing.md"}, "Tavren Vesk", "0.9.26"});
  fs::current_path(before);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(pending->take(), (std::vector<std::string>{t.p("a.md"), t.p("sub/c.txt")}));
}

// A file whose name is not UTF-8 cannot travel to the page; it is kept out of the queue, and the page is
// told which one and why, from the first start and from a hand-over alike.
TEST(Startup, NamesThatAreNotUtf8AreRejectedWithAReason) {
  TempTree t;
  const std::string bad = "bad\xff\xfe.md";
  std::ofstream(t.root / bad) << "x";
  const std::string shown = t.p("bad") + "\xef\xbf\xbd\xef\xbf\xbd.md";
  const std::string reason = "文件名不是有效的 UTF-8，无法打开";
  auto take = [](test::RecordingApp& app) {
    std::string answer;
    dispatch_command(app, {"take_rejected_opens", "application/json", "{}", "main",
                           [&](shell::Answer a) { answer = a.body; }});
    return answer;
  };
  shell::json one = shell::json::array({{{"name", shown}, {"reason", reason}}});
  {
    // The first start queues what it can and keeps the rest for the page, which asks when it starts.
    test::RecordingApp app;
    auto pending = std::make_shared<PendingOpen>();
    app.state().manage(pending);
    app.state().manage(std::make_shared<RejectedOpens>());
    ASSERT_TRUE(setup_app(app, {{"vesk", (t.root / bad).string(), t.p("b.txt")}, "Tavren Vesk", "0.9.26"}).ok());
    EXPECT_TRUE(app.events.empty());
    EXPECT_EQ(pending->take(), (std::vector<std::string>{t.p("b.txt")}));
    EXPECT_EQ(take(app), one.dump());
    EXPECT_EQ(take(app), "[]");
  }
  {
    // A hand-over of nothing but such a file still tells the page, and brings the window forward.
    test::RecordingApp app;
    auto pending = std::make_shared<PendingOpen>();
    app.state().manage(pending);
    app.state().manage(std::make_shared<RejectedOpens>());
    handle_second_instance(app, {"/usr/bin/vesk", bad, "/tmp/missing\xff.md"}, t.root.string());
    ASSERT_EQ(app.events.size(), 1u);
    EXPECT_EQ(app.events[0].event, "open-pending");
    EXPECT_EQ(app.window_ops, (std::vector<std::string>{"unminimize:main", "show:main", "focus:main"}));
    EXPECT_TRUE(pending->take().empty());
    EXPECT_EQ(take(app), one.dump()) << "a missing file is ignored whatever its name";
    EXPECT_EQ(take(app), "[]");
  }
}

// Closing the main window closes the agent window: the application hands window events to it.
TEST(Startup, WindowEventsReachTheAgentWindow) {
  test::RecordingApp app;
  app.windows = {"main", "agent"};
  on_window_event(app, "main", shell::WindowEvent::Destroyed);
  EXPECT_EQ(app.window_ops, (std::vector<std::string>{"close:agent"}));
}

TEST(QuitHandshake, WatchdogExitsUnlessAcknowledged) {
  set_quit_grace_ms(50);
  {
    test::RecordingApp app;
    handle_menu_event(app, "quit_app");
    handle_menu_event(app, "quit_app");  // a second choice within the grace relays but starts no watchdog
    EXPECT_EQ(app.events.size(), 2u);
    EXPECT_EQ(app.events[0].event, "menu");
    EXPECT_EQ(app.events[0].payload, "quit_app");
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ASSERT_EQ(app.main_queue.size(), 1u);  // one exit request from one watchdog
    app.drain();
    EXPECT_EQ(app.exit_code, 0);
    EXPECT_FALSE(quit_flags().pending.load());
  }
  {
    test::RecordingApp app;
    handle_menu_event(app, "quit_app");
    dispatch_command(app, {"quit_ack", "application/json", "", "main", [](shell::Answer) {}});
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_TRUE(app.main_queue.empty());
    EXPECT_EQ(app.exit_code, -1);
    EXPECT_FALSE(quit_flags().pending.load());
    // A later choice starts a new handshake, which clears the earlier acknowledgement.
    handle_menu_event(app, "quit_app");
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    app.drain();
    EXPECT_EQ(app.exit_code, 0);
  }
  {
    test::RecordingApp app;
    for (const char* id : {"save", "toggle_edit", "no_such_item"}) handle_menu_event(app, id);
    ASSERT_EQ(app.events.size(), 3u);
    EXPECT_EQ(app.events[2].payload, "no_such_item");
    EXPECT_FALSE(quit_flags().pending.load());
  }
  set_quit_grace_ms(2000);
}

std::vector<std::string> titles(const AppMenu& m) {
  std::vector<std::string> out;
  for (const auto& [_, sub] : m.submenus) out.push_back(*sub->text());
  return out;
}

std::vector<std::string> texts(const shell::Submenu& s) {
  std::vector<std::string> out;
  for (const auto& e : s.items()) {
    if (auto item = std::get_if<std::shared_ptr<shell::MenuItem>>(&e)) {
      out.push_back((*item)->type == shell::MenuItem::Type::Separator ? "---" : (*item)->text);
    }
  }
  return out;
}

TEST(AppMenu, BuildsTheDocumentedMenu) {
  auto m = build_app_menu("Tavren Vesk", "0.9.26");
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(titles(*m), (std::vector<std::string>{"File", "Edit", "\u89c6\u56fe", "Window", "Help"}));
  std::vector<std::string> recorded;
  for (const auto& [t, _] : m->submenus) recorded.push_back(t);
  EXPECT_EQ(recorded, titles(*m));
  EXPECT_EQ(texts(*m->submenus[0].second),
            (std::vector<std::string>{"New", "---", "\u68c0\u67e5\u66f4\u65b0 (Check for Updates)", "Open\u2026", "Save",
                                      "Save As\u2026", "Close File", "---", "Close Window", "Quit"}));
  EXPECT_FALSE(m->created_file);
  ASSERT_TRUE(m->created_view);
  const std::pair<const char*, std::optional<std::string>> accels[] = {
      {"new", "CmdOrCtrl+N"}, {"open", "CmdOrCtrl+O"}, {"save", std::nullopt}, {"save_as", "CmdOrCtrl+Shift+S"},
      {"close", std::nullopt}, {"check_update", std::nullopt}, {"toggle_edit", "CmdOrCtrl+E"},
      {"toggle_source", std::nullopt}};
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(m->items[i]->id, accels[i].first);
    EXPECT_EQ(m->items[i]->accelerator, accels[i].second) << accels[i].first;
  }
}

std::string labels_json(const char* lang, bool drop_last = false, const char* extra = "") {
  std::string en[13] = {"File", "View", "Edit", "Window", "Help", "New", "Open", "Save", "Save As", "Close File",
                        "Check for Updates", "Preview / Edit", "HTML Source"};
  std::string zh[13] = {"文件", "视图", "编辑", "窗口", "帮助", "新建", "打开", "保存", "另存为", "关闭文件",
                        "检查更新", "预览 / 编辑", "HTML 源码视图"};
  auto* t = std::string(lang) == "en" ? en : zh;
  shell::json o = shell::json::object();
  for (std::size_t i = 0; i < (drop_last ? 12u : 13u); ++i) o[kMenuLabelKeys[i]] = t[i];
  std::string s = o.dump();
  if (*extra) s = s.substr(0, s.size() - 1) + "," + extra + "}";
  return R"({"labels":)" + s + "}";
}

TEST(AppMenu, RelabelsThroughHandlesAndRecordedTitles) {
  test::RecordingApp app;
  auto built = build_app_menu("Tavren Vesk", "0.9.26");
  ASSERT_TRUE(built.ok());
  auto menu = std::make_shared<AppMenu>(std::move(built).value());
  app.state().manage(menu);
  auto run = [&](const std::string& body) {
    std::string out;
    dispatch_command(app, {"set_menu_labels", "application/json", body, "main", [&](shell::Answer a) { out = a.body; }});
    return out;
  };
  EXPECT_EQ(run(labels_json("en")), "null");
  EXPECT_EQ(titles(*menu), (std::vector<std::string>{"File", "Edit", "View", "Window", "Help"}));
  EXPECT_EQ(menu->items[0]->text, "New");
  EXPECT_EQ(run(labels_json("zh")), "null");
  EXPECT_EQ(titles(*menu), (std::vector<std::string>{"文件", "编辑", "视图", "窗口", "帮助"}));
  EXPECT_EQ(menu->items[7]->text, "HTML 源码视图");

  // Refused forms change nothing.
  auto missing = run(labels_json("en", true));
  EXPECT_EQ(missing, "invalid args `labels` for command `set_menu_labels`: missing field `toggleSource`");
  auto dup = run(R"({"labels":{"file":"A","file":"B","view":"","edit":"","window":"","help":"","newDoc":"","open":"","save":"","saveAs":"","closeFile":"","checkUpdate":"","toggleEdit":"","toggleSource":""}})");
  EXPECT_EQ(dup, "invalid args `labels` for command `set_menu_labels`: duplicate field `file`");
  auto short_array = run(R"({"labels":["a","b"]})");
  EXPECT_NE(short_array.find("struct MenuLabels with 13 elements"), std::string::npos);
  EXPECT_EQ(titles(*menu), (std::vector<std::string>{"文件", "编辑", "视图", "窗口", "帮助"}));

  EXPECT_EQ(run(labels_json("en", false, R"("fourteenth":"x")")), "null");
  EXPECT_EQ(run(R"({"labels":["F","V","E","W","H","N","O","S","SA","C","U","T","X"]})"), "null");
  EXPECT_EQ(titles(*menu), (std::vector<std::string>{"F", "E", "V", "W", "H"}));
}

TEST(Config, CompiledValues) {
  auto ctx = build_app_context();
  EXPECT_EQ(ctx.config.identifier, "com.tavren.vesknolt");
  EXPECT_EQ(std::string(ctx.config.identifier).size(), 19u);
  ASSERT_EQ(ctx.config.windows.size(), 1u);
  const auto& w = ctx.config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.width, 1180);
  EXPECT_EQ(w.height, 760);
  EXPECT_EQ(w.min_width, 640);
  EXPECT_EQ(w.min_height, 440);
  EXPECT_EQ(w.user_agent.size(), 117u);
  EXPECT_EQ(ctx.config.asset_scope, (std::vector<std::string>{"/**", "$HOME/**"}));
  EXPECT_EQ(ctx.config.updater_pubkey.size(), 152u);
  EXPECT_EQ(ctx.package.version.minor, 9u);
  EXPECT_THROW(parse_semver("0.9"), std::invalid_argument);
  EXPECT_THROW(parse_semver("01.2.3"), std::invalid_argument);
  EXPECT_THROW(parse_semver("1.2.3-beta"), std::invalid_argument);
}

}  // namespace
}  // namespace vesk::app
