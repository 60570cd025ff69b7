// The native half of a per-call message channel: a command that reports while it runs (the STEP
// converter's progress) takes the page's channel as an argument and sends messages on it from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "shell/invocation.h"

namespace vesk::shell {

class Channel {
 public:
  // Reads the channel argument: the channel's number as the page's command layer writes it, or the
  // object {"__channel": number}. Anything else rejects the call like any unreadable argument.
  static Channel read(Invocation& inv, std::string_view key);

  // Emits {"index": n, "message": message} as the event "__channel:<id>" to the calling window, n
  // counting from 0, so that the page restores the order even if two sends pass each other. Safe from
  // any thread: the event goes out on the main loop.
  void send(json message) const;

  std::uint64_t id() const { return id_; }

 private:
  Channel(AppHandle* app, std::string window, std::uint64_t id)
      : app_(app), window_(std::move(window)), id_(id), next_(std::make_shared<std::atomic<std::uint64_t>>(0)) {}
  AppHandle* app_;
  std::string window_;
  std::uint64_t id_;
  std::shared_ptr<std::atomic<std::uint64_t>> next_;
};

}  // namespace vesk::shell
