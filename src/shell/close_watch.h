// Whether a page took the close requests of its window. A page that hangs (a busy loop, a stuck web process)
// or whose script never runs cannot hold its window open: each close request handed to the page gets a
// ticket, the page's taking of it is noted, and a ticket still untaken when its time is up has the window
// destroyed. The page's events run in order, so taking a later request answers every earlier one too.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace vesk::shell {

// How long a page has to take a close request before the window is destroyed without it.
inline constexpr unsigned kCloseAnswerMs = 5000;

class CloseWatch {
 public:
  // A close request of the window was handed to its page; its ticket.
  std::uint64_t requested(const std::string& label);
  // The page ran the request with this ticket.
  void taken(const std::string& label, std::uint64_t ticket);
  // The ticket's time is up: true when the page has not taken it, and the window must go now.
  bool expired(const std::string& label, std::uint64_t ticket) const;
  // The window is gone; its tickets mean nothing any more.
  void forget(const std::string& label);

 private:
  struct Tickets {
    std::uint64_t issued = 0;
    std::uint64_t taken = 0;
  };
  std::map<std::string, Tickets> windows_;
};

}  // namespace vesk::shell
