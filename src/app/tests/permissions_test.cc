#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "app/capabilities.h"
#include "shell/permissions.h"
#include "shell/plugins.h"

namespace vesk::shell {
namespace {

const PermissionLayer& layer() {
  static const PermissionLayer l(app::resolve_allow_list());
  return l;
}

bool allowed(const std::string& window, const std::string& op) {
  return layer().judge(op, Caller::own_page(window)).has_value();
}

struct JudgeCase {
  const char* window;
  const char* op;
  bool admitted;
};

TEST(Permissions, JudgeByWindow) {
  const JudgeCase cases[] = {
      // The agent window may look at itself but not move, size, close or decorate it through the shell.
      {"agent", "plugin:window|is_maximized", true},
      {"agent", "plugin:window|internal_toggle_maximize", true},
      {"agent", "plugin:window|inner_size", true},
      {"agent", "plugin:window|start_dragging", false},
      {"agent", "plugin:window|close", false},
      {"agent", "plugin:window|destroy", false},
      {"agent", "plugin:window|minimize", false},
      {"agent", "plugin:window|toggle_maximize", false},
      {"agent", "plugin:event|emit", true},
      {"agent", "plugin:event|emit_to", true},
      // Dialogs, clipboard, links, process and updates belong to the main window only.
      {"agent", "plugin:dialog|open", false},
      {"agent", "plugin:dialog|save", false},
      {"agent", "plugin:dialog|message", false},
      {"agent", "plugin:clipboard-manager|read_text", false},
      {"agent", "plugin:clipboard-manager|write_text", false},
      {"agent", "plugin:opener|open_url", false},
      {"agent", "plugin:opener|reveal_item_in_dir", false},
      {"agent", "plugin:updater|check", false},
      {"agent", "plugin:process|restart", false},
      {"main", "plugin:dialog|open", true},
      {"main", "plugin:dialog|save", true},
      {"main", "plugin:dialog|message", true},
      {"main", "plugin:clipboard-manager|read_text", true},
      {"main", "plugin:clipboard-manager|write_text", true},
      {"main", "plugin:opener|open_url", true},
      {"main", "plugin:opener|reveal_item_in_dir", true},
      {"main", "plugin:updater|check", true},
      {"main", "plugin:updater|download_and_install", true},
      {"main", "plugin:window|start_dragging", true},
      {"main", "plugin:window|close", true},
      {"main", "plugin:window|is_maximized", true},
      {"main", "plugin:process|restart", true},
      // Nobody ends the process, writes anything but text to the clipboard, opens paths or makes windows
      // from the page.
      {"main", "plugin:process|exit", false},
      {"main", "plugin:clipboard-manager|write_html", false},
      {"main", "plugin:clipboard-manager|write_image", false},
      {"main", "plugin:clipboard-manager|read_image", false},
      {"main", "plugin:clipboard-manager|clear", false},
      {"main", "plugin:opener|open_path", false},
      {"main", "plugin:window|create", false},
      {"main", "plugin:window|set_title", false},
      {"main", "plugin:webview|create_webview_window", false},
      // Names are exact: no case folding, no other window name, no malformed call names.
      {"Main", "plugin:dialog|open", false},
      {"main ", "plugin:dialog|open", false},
      {"main*", "plugin:dialog|open", false},
      {"", "plugin:event|emit", false},
      {"main", "plugin:Dialog|open", false},
      {"main", "plugin:dialog|Open", false},
      {"main", "dialog|open", false},
      {"main", "plugin:dialog", false},
      {"main", "plugin:dialog|open|x", false},
      {"main", "plugin:nosuch|thing", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(allowed(c.window, c.op), c.admitted) << c.window << " " << c.op;
  }
}

TEST(Permissions, OtherWindowsAndForeignPagesGetNothing) {
  const auto& list = layer().allow_list();
  for (const auto& [op, grants] : list.allowed) {
    EXPECT_FALSE(layer().judge(op, Caller::own_page("other"))) << op.call_name();
    EXPECT_FALSE(layer().judge(op, Caller::own_page("agent-2"))) << op.call_name();
    // A page from anywhere else gets nothing, even in a window that holds the grant.
    for (const char* w : {"main", "agent"}) {
      Caller foreign{w, w, std::string("https://example.com/")};
      EXPECT_FALSE(layer().judge(op, foreign)) << w << " " << op.call_name();
    }
  }
  EXPECT_TRUE(layer().admits_command(Caller::own_page("main")));
  EXPECT_TRUE(layer().admits_command(Caller::own_page("agent")));
  EXPECT_TRUE(layer().admits_command(Caller::own_page("other")));
  EXPECT_FALSE(layer().admits_command(Caller{"main", "main", std::string("https://example.com/")}));
  EXPECT_FALSE(layer().admits_command(Caller{"main", "main", std::string("null")}));
}

TEST(Permissions, ResolvedAllowListHasTheCompiledShape) {
  const auto& list = layer().allow_list();
  EXPECT_TRUE(list.denied.empty());
  EXPECT_TRUE(list.scopes.empty());
  EXPECT_FALSE(list.judge_app_commands);
  ASSERT_EQ(list.family_scopes.size(), 1u);
  const Scope& opener = list.family_scopes.at("opener");
  EXPECT_EQ(opener.allow, (std::vector<json>{{{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}},
                                             {{"url", "https://*"}}}));
  EXPECT_TRUE(opener.deny.empty());

  std::map<std::string, int> main_by_family, agent_by_family;
  std::size_t grants = 0, main_ops = 0, agent_ops = 0;
  for (const auto& [op, gs] : list.allowed) {
    grants += gs.size();
    ASSERT_FALSE(gs.empty());
    ASSERT_LE(gs.size(), 3u) << op.call_name();
    std::set<std::string> windows;
    for (const auto& g : gs) {
      EXPECT_EQ(g.context, PageContext::Local);
      ASSERT_EQ(g.windows.size(), 1u);
      EXPECT_TRUE(g.webviews.empty());
      EXPECT_FALSE(g.scope_key.has_value());
      windows.insert(g.windows[0]);
    }
    // The agent's grant comes before the main window's.
    if (windows.count("agent")) {
      EXPECT_EQ(gs.front().windows[0], "agent") << op.call_name();
    }
    if (windows.count("main")) ++main_ops, ++main_by_family[op.family];
    if (windows.count("agent")) ++agent_ops, ++agent_by_family[op.family];
  }
  EXPECT_EQ(list.allowed.size(), 109u);
  EXPECT_EQ(grants, 202u);
  EXPECT_EQ(main_ops, 109u);
  EXPECT_EQ(agent_ops, 92u);
  const std::map<std::string, int> want_main = {
      {"app", 8},  {"event", 4},   {"image", 5},   {"menu", 22},  {"path", 8},
      {"resources", 1}, {"tray", 12}, {"webview", 4}, {"window", 33}, {"clipboard-manager", 2},
      {"dialog", 3}, {"opener", 2}, {"process", 1}, {"updater", 4}};
  const std::map<std::string, int> want_agent = {{"app", 8},       {"event", 4}, {"image", 5},  {"menu", 22},
                                                 {"path", 8},      {"resources", 1}, {"tray", 12}, {"webview", 4},
                                                 {"window", 28}};
  EXPECT_EQ(main_by_family, want_main);
  EXPECT_EQ(agent_by_family, want_agent);

  const auto& maximised = list.allowed.at({"window", "is_maximized"});
  ASSERT_EQ(maximised.size(), 3u);
  EXPECT_EQ(maximised[0].windows[0], "agent");
  EXPECT_EQ(maximised[1].windows[0], "main");
  EXPECT_EQ(maximised[2].windows[0], "main");
  // Two admitting grants change nothing about the answer.
  auto a = layer().judge(OperationKey{"window", "is_maximized"}, Caller::own_page("main"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->grants.size(), 2u);
  EXPECT_EQ(a->family_scope, nullptr);
}

TEST(Permissions, AdmittedOpenerCarriesItsUrlScope) {
  auto a = layer().judge("plugin:opener|open_url", Caller::own_page("main"));
  ASSERT_TRUE(a);
  ASSERT_NE(a->family_scope, nullptr);
  EXPECT_EQ(a->family_scope->allow.size(), 4u);
}

TEST(Permissions, OpenerUrlScope) {
  const std::pair<const char*, bool> cases[] = {
      {"mailto:someone@example.com", true},
      {"tel:+49301234567", true},
      {"http://example.com", true},
      {"https://example.com/a/b/c?q=1#frag", true},
      {"https://", true},
      {"HTTPS://example.com/", false},
      {"Https://example.com/", false},
      {"MAILTO:a@b.c", false},
      {"file:///etc/passwd", false},
      {"ftp://example.com/file", false},
      {"javascript:alert(1)", false},
      {"https:/example.com", false},
      {" https://example.com", false},
      {"vesk://localhost/index.html", false},
      {"", false},
  };
  const Scope& scope = layer().allow_list().family_scopes.at("opener");
  for (const auto& [url, ok] : cases) {
    EXPECT_EQ(url_in_scope(scope, url), ok) << url;
    EXPECT_EQ(opener_url_allowed(url), ok) << url;
  }
  Scope denying = scope;
  denying.deny.push_back({{"url", "https://blocked.example/*"}});
  EXPECT_FALSE(url_in_scope(denying, "https://blocked.example/x"));
  EXPECT_TRUE(url_in_scope(denying, "https://fine.example/x"));
}

TEST(Permissions, WildcardMatchesWholeText) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"main", "main", true},       {"main", "mainx", false},  {"main", "xmain", false}, {"*", "", true},
      {"*", "a/b", true},           {"a*c", "abbbc", true},    {"a*c", "abbbd", false}, {"a*b*c", "axbyc", true},
      {"a*b*c", "axbyb", false},    {"**", "x", true},         {"", "", true},          {"", "a", false},
      {"http://*", "http://", true}, {"*://*", "a://b/c", true}, {"a*", "A", false},
  };
  for (const auto& [p, t, ok] : cases) EXPECT_EQ(wildcard_match(p, t), ok) << p << " ~ " << t;
}

TEST(Permissions, AllowListMustNameOfferedOperations) {
  AllowList list;
  list.allowed[{"window", "teleport"}].push_back(Grant{PageContext::Local, {"main"}, {}, {}, {}});
  EXPECT_THROW(PermissionLayer{list}, std::invalid_argument);
}

TEST(Permissions, RemoteGrantsAdmitOnlyTheirPages) {
  AllowList list;
  list.allowed[{"event", "emit"}].push_back(
      Grant{PageContext::Remote, {"main"}, {}, {"https://docs.example/*"}, {}});
  list.allowed[{"event", "listen"}].push_back(Grant{PageContext::Local, {}, {"view-*"}, {}, {}});
  PermissionLayer l(list);
  EXPECT_TRUE(l.judge("plugin:event|emit", Caller{"main", "main", std::string("https://docs.example/a")}));
  EXPECT_FALSE(l.judge("plugin:event|emit", Caller{"main", "main", std::string("https://evil.example/a")}));
  EXPECT_FALSE(l.judge("plugin:event|emit", Caller::own_page("main")));
  EXPECT_TRUE(l.judge("plugin:event|listen", Caller{"w", "view-1", std::nullopt}));
  EXPECT_FALSE(l.judge("plugin:event|listen", Caller{"w", "other", std::nullopt}));
}

}  // namespace
}  // namespace vesk::shell
