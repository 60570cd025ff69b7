// The one list of the program's commands. A subsystem adds its rows when their bodies exist.
#include <array>

#include "lib/agent_window.h"
#include "lib/app_menu.h"
#include "lib/commands/table.h"
#include "lib/data_dir.h"
#include "lib/markdown_assets.h"
#include "lib/files/commands.h"
#include "lib/startup.h"
#include "lib/system_commands.h"

namespace vesk::lib {

namespace {
// The array's size is deduced, so a new row needs no count changed, but every element must be
// spelled as a CommandRow. Command and handler names don't always match: "read_file_bytes" and
// "read_pdf_bytes" both run cmd_read_file_bytes, and the two fingerprint commands share
// cmd_source_fingerprint, so a change to either handler reaches both of its commands. Rows sit
// together by their third field, not in name order, which rules out a binary search by name. That
// field is independent of the handler's namespace: the read_html rows say "viewers" though their
// handlers live in files. Only open_agent_window uses AsyncMain; its closing counterpart is Sync.
constexpr std::array kRows = {
    CommandRow{"quit_ack", Kind::Sync, "frame", &cmd_quit_ack},
    CommandRow{"take_pending_open", Kind::Sync, "frame", &cmd_take_pending_open},
    CommandRow{"set_menu_labels", Kind::Sync, "frame", &cmd_set_menu_labels},
    CommandRow{"set_titlebar_theme", Kind::Sync, "frame", &cmd_set_titlebar_theme},
    CommandRow{"read_app_data", Kind::Sync, "frame", &cmd_read_app_data},
    CommandRow{"write_app_data", Kind::Sync, "frame", &cmd_write_app_data},
    CommandRow{"write_debug_log", Kind::Sync, "frame", &cmd_write_debug_log},
    CommandRow{"open_external", Kind::Sync, "frame", &cmd_open_external},
    CommandRow{"reveal_in_finder", Kind::Sync, "frame", &cmd_reveal_in_finder},
    CommandRow{"save_dialog_native", Kind::Sync, "frame", &cmd_save_dialog_native},
    CommandRow{"host_arch", Kind::Sync, "frame", &cmd_host_arch},
    CommandRow{"has_native_chrome", Kind::Sync, "frame", &cmd_has_native_chrome},
    CommandRow{"host_telemetry_platform", Kind::Sync, "frame", &cmd_host_telemetry_platform},
    CommandRow{"system_memory_bytes", Kind::Sync, "frame", &cmd_system_memory_bytes},
    CommandRow{"open_agent_window", Kind::AsyncMain, "external-control", &cmd_open_agent_window},
    CommandRow{"close_agent_window", Kind::Sync, "external-control", &cmd_close_agent_window},
    CommandRow{"is_directory", Kind::Sync, "files", &files::cmd_is_directory},
    CommandRow{"read_binary_file", Kind::Sync, "files", &files::cmd_read_binary_file},
    CommandRow{"read_file_bytes", Kind::Async, "files", &files::cmd_read_file_bytes},
    CommandRow{"read_pdf_bytes", Kind::Async, "files", &files::cmd_read_file_bytes},
    CommandRow{"read_text_file", Kind::Sync, "files", &files::cmd_read_text_file},
    CommandRow{"read_text_file_decoded", Kind::Sync, "files", &files::cmd_read_text_file_decoded},
    CommandRow{"sandbox_remember_path", Kind::Sync, "files", &files::cmd_sandbox_remember_path},
    CommandRow{"write_base64_file", Kind::Async, "files", &files::cmd_write_base64_file},
    CommandRow{"write_binary_file", Kind::Sync, "files", &files::cmd_write_binary_file},
    CommandRow{"write_text_file", Kind::Sync, "files", &files::cmd_write_text_file},
    CommandRow{"replace_base64_file", Kind::Async, "files", &files::cmd_replace_base64_file},
    CommandRow{"safe_write_binary_file", Kind::Sync, "files", &files::cmd_safe_write_binary_file},
    CommandRow{"safe_write_text_file", Kind::Sync, "files", &files::cmd_safe_write_text_file},
    CommandRow{"delete_file_version", Kind::Sync, "files", &files::cmd_delete_file_version},
    CommandRow{"list_file_versions", Kind::Sync, "files", &files::cmd_list_file_versions},
    CommandRow{"read_file_version", Kind::Sync, "files", &files::cmd_read_file_version},
    CommandRow{"binary_source_fingerprint", Kind::Async, "files", &files::cmd_source_fingerprint},
    CommandRow{"copy_file_to", Kind::Async, "files", &files::cmd_copy_file_to},
    CommandRow{"file_to_data_uri", Kind::Async, "files", &files::cmd_file_to_data_uri},
    CommandRow{"list_dir", Kind::Sync, "files", &files::cmd_list_dir},
    CommandRow{"list_dir_deep", Kind::Async, "files", &files::cmd_list_dir_deep},
    CommandRow{"move_file_back", Kind::Sync, "files", &files::cmd_move_file_back},
    CommandRow{"move_into_dir", Kind::Sync, "files", &files::cmd_move_into_dir},
    CommandRow{"paths_readable", Kind::Async, "files", &files::cmd_paths_readable},
    CommandRow{"pdf_source_fingerprint", Kind::Async, "files", &files::cmd_source_fingerprint},
    CommandRow{"rename_file", Kind::Sync, "files", &files::cmd_rename_file},
    CommandRow{"stat_files", Kind::Sync, "files", &files::cmd_stat_files},
    CommandRow{"unique_path_in_dir", Kind::Sync, "files", &files::cmd_unique_path_in_dir},
    CommandRow{"read_html_inlined", Kind::Sync, "viewers", &files::cmd_read_html_inlined},
    CommandRow{"read_html_source", Kind::Sync, "viewers", &files::cmd_read_html_source},
    CommandRow{"save_markdown_asset", Kind::Async, "markdown", &cmd_save_markdown_asset},
    CommandRow{"copy_markdown_asset", Kind::Async, "markdown", &cmd_copy_markdown_asset},
};
}  // namespace

// Gives the sole access to the table from outside, as the array itself has internal linkage. The
// span is a view and copies no rows; it takes its length from the array, so added rows show up
// without a change here. The array has static storage, so the span and pointers to its rows stay
// valid for the whole run, and being constexpr it is filled before any dynamic initialization,
// which lets static initializers elsewhere call this too. Rows are const, so callers can't alter
// an entry through the view.
std::span<const CommandRow> command_rows() { return kRows; }

}  // namespace vesk::lib
