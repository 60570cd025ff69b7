// Helpers shared by the file-service tests: command calls through the service's own rows.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "scratch.h"
#include "services/files/files.h"
#include "shell/command_table.h"
#include "test_app.h"

namespace vesk::test {

// The file service's commands, as the application's table holds them.
inline const shell::CommandTable& files_table() {
  static const shell::CommandTable table{files::command_rows()};
  return table;
}

// Calls a command through the dispatcher, running its blocking work at once.
inline shell::Answer call(RecordingApp& app, const std::string& name, const shell::json& args) {
  shell::Answer out = shell::Answer::of_error("no answer");
  bool known = files_table().dispatch(app, shell::CommandCall{name, "application/json", args.dump(), "main",
                                                           [&](shell::Answer a) { out = std::move(a); }});
  app.drain();
  if (!known) return shell::Answer::of_error(shell::unknown_command_text(name));
  return out;
}

// A framed call: `args` references byte attachments written as {"$blob":[offset,length]}.
inline shell::Answer call_framed(RecordingApp& app, const std::string& name, shell::json args,
                                 const std::vector<std::pair<std::string, std::string>>& blobs) {
  std::string attachments;
  for (const auto& [key, bytes] : blobs) {
    args[key] = {{"$blob", {attachments.size(), bytes.size()}}};
    attachments += bytes;
  }
  std::string text = args.dump();
  std::string body(4, '\0');
  for (int k = 0; k < 4; ++k) body[k] = static_cast<char>((text.size() >> (8 * k)) & 0xFF);
  body += text;
  body += attachments;
  shell::Answer out = shell::Answer::of_error("no answer");
  files_table().dispatch(app, shell::CommandCall{name, "application/vnd.vesk.args", body, "main",
                                              [&](shell::Answer a) { out = std::move(a); }});
  app.drain();
  return out;
}

inline shell::json json_of(const shell::Answer& a) { return shell::json::parse(a.body); }

}  // namespace vesk::test
