// The chat files that an outside agent and the page share in the data folder, as the agent's side (the
// connect loop of the command-line tool) reads and writes them: presence, busy state, the two chat files of
// a session and the restart request.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vesk::protocol {

inline constexpr std::string_view kPresenceName = "agent.online";
inline constexpr std::string_view kBusyName = "agent-busy.json";
inline constexpr std::string_view kRestartName = "agent-restart.json";
// What the busy file holds while the agent works on nothing: no `at`, so the page reads it as idle.
inline constexpr std::string_view kIdleBusyText = "{}";

// The page's session ids: local date, "-", local time, "-", four of 0-9 a-z ("20260314-091522-k3f9").
bool is_chat_session_id(std::string_view sid);
// The session of a "chat-user-<sid>.jsonl" name; nothing for any other name.
std::optional<std::string> user_chat_session(std::string_view file_name);
std::string user_chat_file_name(std::string_view sid);
std::string agent_chat_file_name(std::string_view sid);

std::string presence_text(std::string_view at, std::string_view name, std::string_view restarted_at);

struct BusyReport {
  std::string session;
  std::string phase;  // "tool", "responding", anything else reads as thinking
  std::string at;
  std::string since;
  std::string last_output;  // empty: no output yet
  std::string note;
};
std::string busy_text(const BusyReport& report);

struct UserMessage {
  std::string at;
  std::string text;
  std::string file;  // empty when no document was open
  nlohmann::json context = nlohmann::json::object();
};
// One line of a user chat file; nothing for a line that is not a user message (broken lines are dropped).
std::optional<UserMessage> parse_user_line(std::string_view line);

// One agent chat line, ended by a line feed; `error` only when not empty.
std::string agent_line(std::string_view at, std::string_view text, std::string_view error);

// The text an agent is given for one message: the message and its context, marked as what they are.
std::string agent_prompt(const UserMessage& message, std::string_view tool_path);

// The `at` of a restart request; nothing when the file holds none.
std::optional<std::string> restart_request_at(std::string_view text);

}  // namespace vesk::protocol
