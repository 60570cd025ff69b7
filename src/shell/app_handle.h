// The application handle that commands, set-up and plugins act through. The GTK application implements it;
// tests implement it with a recorder, so that start-up rules can be checked without a display.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "shell/answer.h"

namespace vesk::shell {

struct WindowSpec {
  std::string label;
  std::string url;  // page address relative to the page scheme, e.g. "index.html?agentWindow=1"
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool decorations = true;
  bool resizable = true;
  bool visible = true;
  bool focused = true;
};

enum class WindowEvent { CloseRequested, Destroyed };

// Process-wide values that commands find by type. Registered once at start-up, read from any thread;
// each value guards its own mutable parts.
class ManagedState {
 public:
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mu_);
    values_[std::type_index(typeid(T))] = std::move(value);
  }
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mu_);
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Events to the page: every web view, or the one of a window. Main thread only; returns false on failure.
  virtual bool emit(std::string_view event, const json& payload) = 0;
  virtual bool emit_to(std::string_view window, std::string_view event, const json& payload) = 0;
  // Whether the page now shown in a window has asked for an event (plugin:event|listen) since it loaded.
  virtual bool page_listening(std::string_view /*window*/, const std::string& /*event*/) const { return false; }

  // Windows by label. Every call is a no-op answering false when the window does not exist.
  virtual bool has_window(std::string_view label) const = 0;
  virtual std::vector<std::string> window_labels() const = 0;
  virtual base::Result<void> create_window(const WindowSpec& win_spec) = 0;
  virtual bool window_unminimize(std::string_view label) = 0;
  virtual bool window_show(std::string_view label) = 0;
  virtual bool window_focus(std::string_view label) = 0;
  virtual bool window_set_title(std::string_view label, std::string_view title) = 0;
  virtual bool window_set_decorations(std::string_view label, bool on) = 0;
  virtual bool window_set_dark(std::string_view label, bool dark) = 0;
  // Whether the window's page composites its layers through GL now, where the application composites only
  // when a page asks (shell::AppOptions::composite_when_asked); elsewhere pages always do and this changes
  // nothing.
  virtual bool window_set_composited(std::string_view /*label*/, bool /*on*/) { return false; }
  virtual base::Result<void> window_close(std::string_view label) = 0;

  // Ends the event loop; the process exits with this code.
  virtual void exit(int code) = 0;

  ManagedState& state() { return state_; }

  // Runs fn on the blocking pool, then done on the main loop.
  virtual void run_blocking(std::function<void()> fn) = 0;
  // Queues fn onto the main loop (thread-safe).
  virtual void post_main(std::function<void()> fn) = 0;

 private:
  ManagedState state_;
};

}  // namespace vesk::shell
