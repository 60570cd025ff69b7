// Schemes that services add to the web views ("office"): what their handler receives and answers. The
// shell registers such a scheme like its own asset scheme (secure, CORS-enabled, only our own page gets
// through), runs the handler as a job on the blocking pool and finishes the request once on the main loop.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vesk::shell {

struct SchemeRequest {
  std::string path;    // the URI's path as the web view gives it, without the query ("/" when empty)
  std::string window;  // label of the requesting window
};

struct SchemeAnswer {
  int status = 200;
  std::string content_type = "application/octet-stream";
  std::vector<std::pair<std::string, std::string>> headers;  // the shell adds its CORS headers itself
  std::string body;

  // An error text as the body of a plain-text answer.
  static SchemeAnswer failure(int status, std::string text) {
    return {status, "text/plain; charset=utf-8", {}, std::move(text)};
  }
};

// Runs on a pool thread; may block. A handler that throws is answered 500 with the exception's text.
using SchemeHandler = std::function<SchemeAnswer(const SchemeRequest&)>;

// The handler's answer, or the 500 answer for what it threw.
SchemeAnswer run_scheme_handler(const SchemeHandler& handler, const SchemeRequest& request);

}  // namespace vesk::shell
