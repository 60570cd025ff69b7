// The detached agent window "agent": opened and focused, closed on request, closed with "main", and
// announced to every page when it is gone.
#pragma once

#include <span>
#include <string>

#include "shell/app_handle.h"
#include "shell/command_table.h"

namespace vesk::agent_window {

inline constexpr const char* kAgentWindow = "agent";
inline constexpr const char* kAgentClosedEvent = "vesk-agent:closed";

base::Result<void> open_agent_window(shell::AppHandle& app);
base::Result<void> close_agent_window(shell::AppHandle& app);

// The agent window's share of the window events of every window.
void agent_window_on_event(shell::AppHandle& app, const std::string& label, shell::WindowEvent ev);

shell::Answer cmd_open_agent_window(shell::Invocation& inv);
shell::Answer cmd_close_agent_window(shell::Invocation& inv);

// The commands this service adds to the command table.
std::span<const shell::CommandRow> command_rows();

}  // namespace vesk::agent_window
