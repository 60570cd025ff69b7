// The detached agent window "agent": opened and focused, closed on request, closed with "main", and
// announced to every page when it is gone.
#pragma once

#include <string>

#include "lib/commands/invocation.h"
#include "shell/app_handle.h"

namespace vesk::lib {

inline constexpr const char* kAgentWindow = "agent";
inline constexpr const char* kAgentClosedEvent = "vesk-agent:closed";

shell::Result<void> open_agent_window(shell::AppHandle& app);
shell::Result<void> close_agent_window(shell::AppHandle& app);

// The agent window's share of the window events of every window.
void agent_window_on_event(shell::AppHandle& app, const std::string& label, shell::WindowEvent ev);

shell::Answer cmd_open_agent_window(Invocation& inv);
shell::Answer cmd_close_agent_window(Invocation& inv);

}  // namespace vesk::lib
