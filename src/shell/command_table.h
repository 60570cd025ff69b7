// Program commands as rows (name, kind, owner, body) and the table that dispatches a page call to its row.
// The shell knows no command itself: each service exports its rows and the application puts them together.
#pragma once

#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/invocation.h"

namespace vesk::shell {

enum class CommandKind {
  Sync,       // runs on the main thread
  Async,      // reads its arguments and runs its body on the blocking pool
  AsyncMain,  // answers later, but its work needs the main thread (windows)
};

// A body reads every argument it needs before doing any work, so that an unreadable argument rejects the
// call with nothing changed.
using Handler = Answer (*)(Invocation&);

struct CommandRow {
  std::string_view name;
  CommandKind kind;
  std::string_view owner;
  Handler handler;
};

struct CommandCall {
  std::string name;
  std::string content_type;
  RequestBody body;
  std::string window;
  // Answers the page; callable from any thread, exactly once.
  std::function<void(Answer)> respond;
};

class CommandTable {
 public:
  // The rows of every group, in order.
  CommandTable(std::initializer_list<std::span<const CommandRow>> groups);

  std::span<const CommandRow> rows() const { return rows_; }
  const CommandRow* find(std::string_view name) const;

  // Runs a known command and answers through the call's responder; answers nothing and returns false for
  // an unknown name (the shell then rejects the call).
  bool dispatch(AppHandle& app, CommandCall call) const;

 private:
  std::vector<CommandRow> rows_;
};

// Runs one row's body against an invocation: argument errors become the wrapped text, exceptions a
// runtime error text. Used by the dispatcher and by tests.
Answer run_row(const CommandRow& row, Invocation& inv);

}  // namespace vesk::shell
