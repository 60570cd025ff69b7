// The one list of the program's commands. A subsystem adds its rows when their bodies exist.
#include <array>

#include "lib/app_menu.h"
#include "lib/commands/table.h"
#include "lib/startup.h"

namespace vesk::lib {

namespace {
constexpr std::array kRows = {
    CommandRow{"quit_ack", Kind::Sync, "frame", &cmd_quit_ack},
    CommandRow{"take_pending_open", Kind::Sync, "frame", &cmd_take_pending_open},
    CommandRow{"set_menu_labels", Kind::Sync, "frame", &cmd_set_menu_labels},
    CommandRow{"set_titlebar_theme", Kind::Sync, "frame", &cmd_set_titlebar_theme},
};
}  // namespace

std::span<const CommandRow> command_rows() { return kRows; }

}  // namespace vesk::lib
