// An application handle that records what the program asks of it, for tests without a display.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "shell/app_handle.h"

namespace vesk::test {

// Stands in for the real application handle by writing each request into public fields that a test
// reads afterwards. The sets of windows and listening events are the test's inputs too: they
// decide what the lookups and window operations return. Work handed over for later is only queued,
// and runs on the caller's thread when the test calls drain(). Nothing here takes a lock, so calls
// from several threads need outside ordering.
class RecordingApp : public shell::AppHandle {
 public:
  struct Emitted {
    std::string window;  // empty: every web view
    std::string event;
    shell::json payload;
  };
  std::vector<Emitted> events;
  std::set<std::string> windows{"main"};
  std::vector<std::string> window_ops;  // "show:main", "focus:main", ...
  std::vector<bool> dark_calls;
  std::map<std::string, std::string> titles;
  // Stays -1 until exit() is called. That call returns here, so the code after it goes on running.
  int exit_code = -1;
  std::deque<std::function<void()>> main_queue;

  bool emit(std::string_view event, const shell::json& payload) override {
    events.push_back({"", std::string(event), payload});
    return true;
  }
  bool emit_to(std::string_view window, std::string_view event, const shell::json& payload) override {
    // Recorded even when the window does not exist; only the return value tells the two cases
    // apart.
    events.push_back({std::string(window), std::string(event), payload});
    return windows.count(std::string(window)) > 0;
  }
  bool has_window(std::string_view label) const override { return windows.count(std::string(label)) > 0; }
  // Events the page of a window subscribed to: "main:open-pending".
  std::set<std::string> listening;
  bool page_listening(std::string_view window, const std::string& event) const override {
    return listening.count(std::string(window) + ":" + event) > 0;
  }
  std::vector<std::string> window_labels() const override { return {windows.begin(), windows.end()}; }
  base::Result<void> create_window(const shell::WindowSpec& win_spec) override {
    windows.insert(win_spec.label);
    window_ops.push_back("create:" + win_spec.label);
    return {};
  }
  // The shared path of the window calls: an unknown label records nothing and returns false, a
  // known one adds an entry such as "show:main".
  bool op(const char* what, std::string_view label) {
    if (!has_window(label)) return false;
    window_ops.push_back(std::string(what) + ":" + std::string(label));
    return true;
  }
  bool window_unminimize(std::string_view l) override { return op("unminimize", l); }
  bool window_show(std::string_view l) override { return op("show", l); }
  bool window_focus(std::string_view l) override { return op("focus", l); }
  bool window_set_title(std::string_view l, std::string_view t) override {
    // The text is kept here because the entry in window_ops holds only the label: "title:main".
    titles[std::string(l)] = std::string(t);
    return op("title", l);
  }
  bool window_set_decorations(std::string_view l, bool on) override { return op(on ? "decorated" : "undecorated", l); }
  bool window_set_dark(std::string_view l, bool dark) override {
    dark_calls.push_back(dark);
    return op(dark ? "dark" : "light", l);
  }
  base::Result<void> window_close(std::string_view l) override {
    // The label stays in windows after a close, and the result is success for an unknown label
    // too; a test that needs the window gone must erase it itself.
    op("close", l);
    return {};
  }
  void exit(int code) override { exit_code = code; }
  // Blocking jobs share one queue with main-loop posts, so drain() runs both kinds in the order
  // they were handed over.
  void run_blocking(std::function<void()> fn) override { main_queue.push_back(std::move(fn)); }
  void post_main(std::function<void()> fn) override { main_queue.push_back(std::move(fn)); }
  // Runs queued work (blocking jobs and main-loop posts) until none is left.
  void drain() {
    while (!main_queue.empty()) {
      // Taken off the queue before it runs, since the work may queue more or call drain() itself;
      // the loop picks up additions as well.
      auto fn = std::move(main_queue.front());
      main_queue.pop_front();
      fn();
    }
  }
};

}  // namespace vesk::test
