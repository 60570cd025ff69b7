// The shell's own operations that a page may call by name ("plugin:dialog|open"): windows, events,
// dialogs, clipboard, opener and process. Which window may call which is the permission layer's decision.
#pragma once

#include <string>
#include <vector>

namespace vesk::shell {
class GtkApp;

void register_plugins(GtkApp& app, std::vector<std::string> argv);

// The opener's rule for links and URLs handed to the system: mailto:, tel:, http:// and https:// only.
bool opener_url_allowed(const std::string& url);

}  // namespace vesk::shell
