// The application's command table: its own commands and the rows every service exports.
#pragma once

#include <span>

#include "shell/app_handle.h"
#include "shell/command_table.h"

namespace vesk::app {

const shell::CommandTable& command_table();
std::span<const shell::CommandRow> command_rows();

// Runs a known command (see shell::CommandTable::dispatch); false for an unknown name.
bool dispatch_command(shell::AppHandle& app, shell::CommandCall call);

// The page's start values (shell::AppOptions::page_start_values): the answers of the quick commands that
// its first frame depends on, keyed as the page reads them ({"hasNativeChrome": false}).
shell::json page_start_values(shell::AppHandle& app);

}  // namespace vesk::app
