#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vesk::shell {
class GtkApp;
}

namespace vesk::app {

struct RunOptions {
  // Lets a benchmark watch the application it starts (first paint); unused by the program itself.
  std::function<void(shell::GtkApp&)> before_loop;
};

// The process entry: builds the context, the application and its registrations, and runs the event loop.
// Returns the process's exit status.
int run(int argc, char** argv, const RunOptions& options = {});

}  // namespace vesk::app
