/*
 * Looks a page call up in the command table, parses its body and runs the matching row on the
 * thread its kind asks for. A body that cannot be parsed is answered at once on the calling
 * thread, whatever the kind. Otherwise run_row turns the handler's result or exception into the
 * one answer the responder gets.
 */
#include <atomic>
#include <exception>
#include <memory>

#include "lib/commands/table.h"

namespace vesk::lib {

const CommandRow* find_command(std::string_view name) {
  for (const auto& row : command_rows()) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

shell::Answer run_row(const CommandRow& row, Invocation& inv) {
  static std::atomic<unsigned long> task_ids{0};
  try {
    return row.handler(inv);
  } catch (const ArgError& e) {
    return shell::Answer::of_error(wrap_arg_error(row.name, e));
  } catch (const std::exception& e) {
    // The counter moves only when a handler throws something other than ArgError, so the first
    // such failure reads "task 1".
    return shell::Answer::of_error("task " + std::to_string(++task_ids) + " panicked with message \"" +
                                   std::string(e.what()) + "\"");
  } catch (...) {
    return shell::Answer::of_error("task " + std::to_string(++task_ids) + " panicked");
  }
}

bool dispatch_command(shell::AppHandle& app, CommandCall call) {
  const CommandRow* row = find_command(call.name);
  if (!row) return false;
  auto respond = std::move(call.respond);
  auto payload = parse_payload(call.content_type, std::move(call.body));
  if (!payload.ok()) {
    respond(shell::Answer::of_error(payload.error()));
    return true;
  }
  // Shared, because a queued task runs after this function has returned and std::function needs a
  // copyable lambda.
  auto inv = std::make_shared<Invocation>(std::move(call.name), std::move(payload).value(), std::move(call.window),
                                          &app);
  switch (row->kind) {
    case Kind::Sync:
      respond(run_row(*row, *inv));
      break;
    case Kind::Async:
      app.run_blocking([row, inv, respond] { respond(run_row(*row, *inv)); });
      break;
    case Kind::AsyncMain:
      app.post_main([row, inv, respond] { respond(run_row(*row, *inv)); });
      break;
  }
  return true;
}

}  // namespace vesk::lib
