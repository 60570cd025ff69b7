/*
 * Drives the agent window's commands and event handler against a recording app, so no real window
 * is needed. call() sends a command by name through a table built from command_rows() and returns
 * the captured answer. The tests then compare the specs, window operations and events that the app
 * recorded.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "services/agent_window/agent_window.h"
#include "shell/command_table.h"
#include "test_app.h"

namespace vesk::agent_window {
namespace {

// Keeps each spec before passing the creation on, so a test can count creations as well as read
// the fields.
class AgentApp : public test::RecordingApp {
 public:
  std::vector<shell::WindowSpec> specs;
  bool focus_works = true;
  base::Result<void> create_window(const shell::WindowSpec& win_spec) override {
    specs.push_back(win_spec);
    return RecordingApp::create_window(win_spec);
  }
  // With focus_works false the base call is skipped, which stands for a window that exists but
  // refuses the focus.
  bool window_focus(std::string_view l) override { return focus_works && RecordingApp::window_focus(l); }
};

shell::Answer call(AgentApp& app, const std::string& name, const std::string& window = "main") {
  // The reply callback writes to this local by reference, so it has to run before call() returns;
  // drain() comes first for that reason. The starting error shows up in a test if no reply
  // arrives.
  shell::Answer out = shell::Answer::of_error("no answer");
  static const shell::CommandTable table{command_rows()};
  EXPECT_TRUE(table.dispatch(app, shell::CommandCall{name, "application/json", "{}", window,
                                                      [&](shell::Answer a) { out = std::move(a); }}));
  app.drain();
  return out;
}

TEST(AgentWindow, OpenCreatesOnceThenBringsItBack) {
  AgentApp app;
  auto a = call(app, "open_agent_window");
  EXPECT_EQ(a.body, "null");
  ASSERT_EQ(app.specs.size(), 1u);
  const auto& s = app.specs[0];
  EXPECT_EQ(s.label, "agent");
  EXPECT_EQ(s.url, "index.html?agentWindow=1");
  EXPECT_EQ(s.title, "Vesk AI");
  EXPECT_EQ(s.width, 440);
  EXPECT_EQ(s.height, 640);
  EXPECT_EQ(s.min_width, 320);
  EXPECT_EQ(s.min_height, 360);
  EXPECT_TRUE(s.decorations);

  // Drops what the creation recorded, so the list compared below holds the second opening alone.
  app.window_ops.clear();
  a = call(app, "open_agent_window", "agent");
  EXPECT_EQ(a.body, "null");
  EXPECT_EQ(app.specs.size(), 1u);
  EXPECT_EQ(app.window_ops, (std::vector<std::string>{"unminimize:agent", "show:agent", "focus:agent"}));

  app.focus_works = false;
  a = call(app, "open_agent_window");
  EXPECT_EQ(a.kind, shell::Answer::Kind::Error);
  EXPECT_EQ(app.specs.size(), 1u);
}

TEST(AgentWindow, CloseAsksOnlyAnExistingWindow) {
  AgentApp app;
  EXPECT_EQ(call(app, "close_agent_window").body, "null");
  EXPECT_TRUE(app.window_ops.empty());
  // Inserted straight into the set rather than opened, so the close is the only operation
  // recorded.
  app.windows.insert("agent");
  // The agent's own page may close it: program commands carry no grant list.
  EXPECT_EQ(call(app, "close_agent_window", "agent").body, "null");
  EXPECT_EQ(app.window_ops, (std::vector<std::string>{"close:agent"}));
}

TEST(AgentWindow, WindowEvents) {
  struct Case {
    std::set<std::string> windows;
    std::string label;
    shell::WindowEvent ev;
    std::vector<std::string> ops;
    bool closed_event;
  };
  // The first row has the agent already gone from the set, as after its destruction: one event and
  // no operation. The third has "main" destroyed with no agent open, so nothing is closed. The
  // CloseRequested rows must leave everything alone, since a requested close has not yet destroyed
  // the window.
  const Case cases[] = {
      {{"main"}, "agent", shell::WindowEvent::Destroyed, {}, true},
      {{"main", "agent"}, "main", shell::WindowEvent::Destroyed, {"close:agent"}, false},
      {{}, "main", shell::WindowEvent::Destroyed, {}, false},
      {{"main", "agent"}, "agent", shell::WindowEvent::CloseRequested, {}, false},
      {{"main", "agent"}, "main", shell::WindowEvent::CloseRequested, {}, false},
      {{"main", "agent"}, "other", shell::WindowEvent::Destroyed, {}, false},
  };
  for (const auto& c : cases) {
    AgentApp app;
    app.windows = c.windows;
    agent_window_on_event(app, c.label, c.ev);
    EXPECT_EQ(app.window_ops, c.ops) << c.label;
    if (c.closed_event) {
      ASSERT_EQ(app.events.size(), 1u);
      EXPECT_EQ(app.events[0].window, "");
      EXPECT_EQ(app.events[0].event, "vesk-agent:closed");
      EXPECT_TRUE(app.events[0].payload.is_null());
    } else {
      EXPECT_TRUE(app.events.empty()) << c.label;
    }
  }
}

}  // namespace
}  // namespace vesk::agent_window
