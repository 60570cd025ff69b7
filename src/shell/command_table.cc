/*
 * Finds the row for a page's command by name and runs its handler where the row's kind says: at
 * once on the calling thread, on the blocking pool, or posted to the main loop. All three ways go
 * through run_row, which turns exceptions into error answers, and end in the invocation's finish.
 */
#include "shell/command_table.h"

#include <atomic>
#include <exception>
#include <memory>

namespace vesk::shell {

CommandTable::CommandTable(std::initializer_list<std::span<const CommandRow>> groups) {
  for (auto group : groups) rows_.insert(rows_.end(), group.begin(), group.end());
}

// A linear search in group order, so of two rows with the same name the first wins.
const CommandRow* CommandTable::find(std::string_view name) const {
  for (const auto& row : rows_) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

Answer run_row(const CommandRow& row, Invocation& inv) {
  // Atomic because rows run on pool threads and the main thread at once. An ArgError takes no
  // number.
  static std::atomic<unsigned long> task_ids{0};
  try {
    return row.handler(inv);
  } catch (const ArgError& e) {
    inv.answer_now();
    return Answer::of_error(wrap_arg_error(row.name, e));
  } catch (const std::exception& e) {
    inv.answer_now();
    return Answer::of_error("task " + std::to_string(++task_ids) + " panicked with message \"" +
                            std::string(e.what()) + "\"");
  } catch (...) {
    inv.answer_now();
    return Answer::of_error("task " + std::to_string(++task_ids) + " panicked");
  }
}

bool CommandTable::dispatch(AppHandle& app, CommandCall call) const {
  const CommandRow* row = find(call.name);
  if (!row) return false;
  auto respond = std::move(call.respond);
  auto payload = parse_payload(call.content_type, std::move(call.body));
  if (!payload.ok()) {
    respond(Answer::of_error(payload.error()));
    return true;
  }
  auto inv = std::make_shared<Invocation>(std::move(call.name), std::move(payload).value(), std::move(call.window),
                                          &app);
  inv->set_responder(std::move(respond));
  switch (row->kind) {
    case CommandKind::Sync:
      inv->finish(run_row(*row, *inv));
      break;
    case CommandKind::Async:
      // The job keeps a bare pointer into rows_, so the table must outlive it.
      app.run_blocking([row, inv] { inv->finish(run_row(*row, *inv)); });
      break;
    case CommandKind::AsyncMain:
      app.post_main([row, inv] { inv->finish(run_row(*row, *inv)); });
      break;
  }
  return true;
}

}  // namespace vesk::shell
