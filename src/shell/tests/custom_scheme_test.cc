#include <gtest/gtest.h>

#include <stdexcept>

#include "shell/custom_scheme.h"

namespace vesk::shell {
namespace {

// The shell finishes every request with whatever this gives, so a handler that throws must still answer.
TEST(CustomScheme, EveryHandlerAnswers) {
  SchemeRequest request{"/abc", "main"};
  struct Case {
    SchemeHandler handler;
    int status;
    std::string body;
  } cases[] = {
      {[](const SchemeRequest& r) { return SchemeAnswer{200, "image/png", {}, r.path}; }, 200, "/abc"},
      {[](const SchemeRequest&) -> SchemeAnswer { throw std::runtime_error("broken part"); }, 500, "broken part"},
      {[](const SchemeRequest&) -> SchemeAnswer { throw 7; }, 500, "scheme handler failed"},
  };
  for (const auto& c : cases) {
    SchemeAnswer a = run_scheme_handler(c.handler, request);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, c.body);
  }
}

}  // namespace
}  // namespace vesk::shell
