/*
 * Opens, brings back and closes the window labelled "agent". Both commands reach the open and
 * close functions through the row table, while window events arrive at agent_window_on_event,
 * which reacts only to Destroyed. No state is kept here: each open or close asks the app whether
 * the window exists, so a second open reuses the window and closing an absent one succeeds.
 */
#include "services/agent_window/agent_window.h"

namespace vesk::agent_window {

shell::WindowSpec agent_window_spec() {
  shell::WindowSpec s;
  s.label = "agent";
  s.url = "index.html?agentWindow=1";
  s.title = "Vesk AI";
  s.width = 440;
  s.height = 640;
  s.min_width = 320;
  s.min_height = 360;
  return s;
}

base::Result<void> open_agent_window(shell::AppHandle& app) {
  if (app.has_window(kAgentWindow)) {
    // The window may be minimized or hidden, so both are undone before it is asked to take the
    // focus. Only a refused focus makes this path fail.
    app.window_unminimize(kAgentWindow);
    app.window_show(kAgentWindow);
    if (!app.window_focus(kAgentWindow)) return base::Error{"the agent window cannot take the focus"};
    return {};
  }
  return app.create_window(agent_window_spec());
}

base::Result<void> close_agent_window(shell::AppHandle& app) {
  if (!app.has_window(kAgentWindow)) return {};
  return app.window_close(kAgentWindow);
}

void agent_window_on_event(shell::AppHandle& app, const std::string& label, shell::WindowEvent ev) {
  if (ev != shell::WindowEvent::Destroyed) return;
  if (label == kAgentWindow) {
    (void)app.emit(kAgentClosedEvent, nullptr);
  } else if (label == "main") {
    (void)close_agent_window(app);
  }
}

shell::Answer cmd_open_agent_window(shell::Invocation& inv) { return shell::Answer::from(open_agent_window(inv.app())); }

shell::Answer cmd_close_agent_window(shell::Invocation& inv) { return shell::Answer::from(close_agent_window(inv.app())); }

namespace {
constexpr shell::CommandRow kRows[] = {
    {"open_agent_window", shell::CommandKind::AsyncMain, "external-control", &cmd_open_agent_window},
    {"close_agent_window", shell::CommandKind::Sync, "external-control", &cmd_close_agent_window},
};
}  // namespace

std::span<const shell::CommandRow> command_rows() { return kRows; }

}  // namespace vesk::agent_window
