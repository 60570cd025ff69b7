/*
 * Keeps at most one agent window by reusing an existing one, and ties its life to the main window
 * through the destroy events.
 */
#include "lib/agent_window.h"

#include "lib/config.h"

namespace vesk::lib {

shell::Result<void> open_agent_window(shell::AppHandle& app) {
  if (app.has_window(kAgentWindow)) {
    app.window_unminimize(kAgentWindow);
    app.window_show(kAgentWindow);
    // Focus comes last, once the window is restored and visible; only its failure is reported.
    if (!app.window_focus(kAgentWindow)) return shell::Error{"the agent window cannot take the focus"};
    return {};
  }
  return app.create_window(agent_window_spec());
}

shell::Result<void> close_agent_window(shell::AppHandle& app) {
  // A missing window counts as success, so "main" can be destroyed without the agent window ever
  // having been opened.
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

shell::Answer cmd_open_agent_window(Invocation& inv) { return shell::Answer::from(open_agent_window(inv.app())); }

shell::Answer cmd_close_agent_window(Invocation& inv) { return shell::Answer::from(close_agent_window(inv.app())); }

}  // namespace vesk::lib
