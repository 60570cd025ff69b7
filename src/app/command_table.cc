// The one table of the program's commands: the application's own rows, then each service's. A new service
// adds one line here.
#include "app/command_table.h"

#include <optional>
#include <utility>

#include "app/app_menu.h"
#include "app/data_dir.h"
#include "app/startup.h"
#include "services/agent_files/agent_files.h"
#include "services/agent_window/agent_window.h"
#include "services/audio_tags/audio_tags.h"
#include "services/default_apps/default_apps.h"
#include "services/files/files.h"
#include "services/image/image.h"
#include "services/network/network.h"
#include "services/ocr/ocr.h"
#include "services/office_package/office_package.h"
#include "services/proxies/proxies.h"
#include "services/step/step_native.h"
#include "services/system/system_commands.h"
#include "services/updates/updates.h"

namespace vesk::app {

namespace {
using shell::CommandKind;
using shell::CommandRow;

constexpr CommandRow kOwnRows[] = {
    {"quit_ack", CommandKind::Sync, "frame", &cmd_quit_ack},
    {"take_pending_open", CommandKind::Sync, "frame", &cmd_take_pending_open},
    {"take_rejected_opens", CommandKind::Sync, "frame", &cmd_take_rejected_opens},
    {"set_menu_labels", CommandKind::Sync, "frame", &cmd_set_menu_labels},
    {"set_titlebar_theme", CommandKind::Sync, "frame", &cmd_set_titlebar_theme},
    {"set_page_compositing", CommandKind::Sync, "frame", &cmd_set_page_compositing},
    {"read_app_data", CommandKind::Async, "frame", &cmd_read_app_data},
    {"write_app_data", CommandKind::Sync, "frame", &cmd_write_app_data},
    {"write_debug_log", CommandKind::Sync, "frame", &cmd_write_debug_log},
};

// Asked before the page starts, so that its first frame does not wait for them nor change once they come.
constexpr std::pair<std::string_view, std::string_view> kPageStartAnswers[] = {
    {"hasNativeChrome", "has_native_chrome"},  // whether the page draws its own title bar
    {"platform", "host_telemetry_platform"},    // the platform word, so that an open at start need not ask
};
}  // namespace

const shell::CommandTable& command_table() {
  static const shell::CommandTable table{
      kOwnRows,
      system::command_rows(),
      agent_window::command_rows(),
      files::command_rows(),
      audio_tags::command_rows(),
      image::command_rows(),
      ocr::command_rows(),
      office_package::command_rows(),
      agent_files::command_rows(),
      step::command_rows(),
      network::command_rows(),
      proxies::command_rows(),
      default_apps::command_rows(),
      updates::command_rows(),
  };
  return table;
}

std::span<const CommandRow> command_rows() { return command_table().rows(); }

bool dispatch_command(shell::AppHandle& app, shell::CommandCall call) {
  return command_table().dispatch(app, std::move(call));
}

shell::json page_start_values(shell::AppHandle& app) {
  shell::json out = shell::json::object();
  for (const auto& [key, command] : kPageStartAnswers) {
    // Only a main-thread command has answered by the time dispatch returns.
    const CommandRow* row = command_table().find(command);
    if (!row || row->kind != CommandKind::Sync) continue;
    std::optional<shell::Answer> answer;
    dispatch_command(app, shell::CommandCall{std::string(command), "application/json", "{}", "main",
                                             [&answer](shell::Answer a) { answer = std::move(a); }});
    if (!answer || answer->kind != shell::Answer::Kind::Json) continue;
    auto value = shell::json::parse(answer->body, nullptr, false);
    if (!value.is_discarded()) out[std::string(key)] = std::move(value);
  }
  return out;
}

}  // namespace vesk::app
