// The command table: every program command with its kind, its owner and its body, and the dispatcher that
// the shell calls for each page call.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "lib/commands/invocation.h"

namespace vesk::lib {

enum class Kind {
  Sync,       // runs on the main thread
  Async,      // reads its arguments and runs its body on the blocking pool
  AsyncMain,  // answers later, but its work needs the main thread (windows)
};

// A body reads every argument it needs before doing any work, so that an unreadable argument rejects the
// call with nothing changed.
using Handler = shell::Answer (*)(Invocation&);

struct CommandRow {
  std::string_view name;
  Kind kind;
  std::string_view owner;
  Handler handler;
};

// The one list of commands (command_table.cc).
std::span<const CommandRow> command_rows();
const CommandRow* find_command(std::string_view name);

struct CommandCall {
  std::string name;
  std::string content_type;
  std::string body;
  std::string window;
  // Answers the page; callable from any thread, exactly once.
  std::function<void(shell::Answer)> respond;
};

// Runs a known command and answers through the call's responder; answers nothing and returns false for an
// unknown name (the shell then rejects the call).
bool dispatch_command(shell::AppHandle& app, CommandCall call);

// Runs one row's body against an invocation: argument errors become the wrapped text, exceptions a
// runtime error text. Used by the dispatcher and by tests.
shell::Answer run_row(const CommandRow& row, Invocation& inv);

}  // namespace vesk::lib
