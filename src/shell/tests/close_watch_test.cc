/*
 * Checks when a close request that its page leaves unanswered destroys the window. Each request
 * yields a ticket, the page's answer settles that ticket and earlier ones, and a time-out asks
 * with its ticket whether the window must go. No clock runs here: the tests put the time-out's
 * question directly, after the other steps.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "shell/close_watch.h"

namespace vesk::shell {
namespace {

// Each row: the steps for window "main" and, at the end, which tickets' time-outs destroy the window.
TEST(CloseWatch, AWindowGoesWhenItsPageDoesNotTakeTheCloseInTime) {
  struct Step {
    char op;  // 'r' request, 't' taken (ticket), 'f' window gone
    // A new watch numbers from 1, so the second 'r' in a row stands for ticket 2; 'r' and 'f'
    // steps don't read this field.
    std::uint64_t ticket;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<std::pair<std::uint64_t, bool>> expiries;
  };
  // Taking ticket 2 also settles 1, but taking 7 when only 1 was issued settles nothing, so 1
  // still destroys.
  const Case cases[] = {
      {"a page that never answers", {{'r', 0}}, {{1, true}}},
      {"a page that takes the request (then asks about unsaved work)", {{'r', 0}, {'t', 1}}, {{1, false}}},
      {"a second click while the first is being decided, both taken", {{'r', 0}, {'t', 1}, {'r', 0}, {'t', 2}},
       {{1, false}, {2, false}}},
      {"the page took the first and hung before the second", {{'r', 0}, {'t', 1}, {'r', 0}}, {{1, false}, {2, true}}},
      {"taking a later request answers the earlier ones", {{'r', 0}, {'r', 0}, {'t', 2}}, {{1, false}, {2, false}}},
      {"the window went away first", {{'r', 0}, {'f', 0}}, {{1, false}}},
      {"an answer for a ticket never issued counts for nothing", {{'r', 0}, {'t', 7}}, {{1, true}}},
  };
  for (const auto& c : cases) {
    CloseWatch watch;
    for (const auto& s : c.steps) {
      if (s.op == 'r') watch.requested("main");
      if (s.op == 't') watch.taken("main", s.ticket);
      if (s.op == 'f') watch.forget("main");
    }
    for (const auto& [ticket, destroy] : c.expiries) EXPECT_EQ(watch.expired("main", ticket), destroy) << c.what;
  }
}

TEST(CloseWatch, WindowsAreWatchedApart) {
  CloseWatch watch;
  auto main_ticket = watch.requested("main");
  auto agent_ticket = watch.requested("agent");
  watch.taken("agent", agent_ticket);
  // The answer for "agent" must not settle the request of "main".
  EXPECT_TRUE(watch.expired("main", main_ticket));
  EXPECT_FALSE(watch.expired("agent", agent_ticket));
}

}  // namespace
}  // namespace vesk::shell
