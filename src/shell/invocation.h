// One page call as the command bodies see it: its name, its arguments read by the command layer's rules,
// the calling window and the application handle.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/answer.h"
#include "shell/app_handle.h"
#include "shell/request_body.h"

namespace vesk::shell {

// The arguments a call carried: a JSON object (possibly with binary attachments that byte arguments point
// into), or a bare byte payload.
struct Payload {
  bool is_bytes = false;
  json args = json::object();
  // The body as it came, kept for the bytes in it (moved in, never copied): the bare byte payload, or a
  // framed call whose attachments start at `blobs_at`. Empty for a plain JSON call.
  RequestBody body;
  std::size_t blobs_at = 0;
  std::string_view bytes() const { return is_bytes ? body.view() : std::string_view(); }
  // Attachments of a framed call; byte arguments reference ranges of it.
  std::string_view blobs() const { return is_bytes ? std::string_view() : body.view().substr(blobs_at); }
  // Keys given twice inside a nested object of the arguments: (JSON pointer of the object, key). The
  // parser keeps the last value; records that refuse duplicates look here.
  std::vector<std::pair<std::string, std::string>> duplicate_keys;
};

inline constexpr std::string_view kJsonType = "application/json";
inline constexpr std::string_view kBytesType = "application/octet-stream";
// A JSON object followed by binary attachments: u32 little-endian length of the JSON text, the JSON text,
// then the attachments. A byte argument is written as {"$blob":[offset,length]} into the attachments.
inline constexpr std::string_view kFramedType = "application/vnd.vesk.args";
// The attachments alone, from offset 0, with the JSON text percent-encoded in the type's `args` parameter
// ("application/vnd.vesk.blobs; args=%7B%22data%22..."): the page sends a lone byte argument this way, as
// the body it already holds, instead of copying it into a frame behind the JSON.
inline constexpr std::string_view kBlobsType = "application/vnd.vesk.blobs";
inline constexpr std::size_t kMaxBodyBytes = std::size_t{1} << 30;

base::Result<Payload> parse_payload(std::string_view content_type, RequestBody body);

// An argument that could not be read; the dispatcher turns it into the wrapped rejection text, or answers
// `inner` alone when it is already a message for the user (a path or name that cannot be used).
struct ArgError {
  std::string key;
  std::string inner;
  bool for_user = false;
};

std::string wrap_arg_error(std::string_view command, const ArgError& e);

// A byte argument as a command reads it: a view of the call's attachments, which live as long as the
// invocation, or the bytes of a JSON array of numbers, which it holds itself.
class ByteArgument {
 public:
  static ByteArgument viewing(std::string_view bytes) {
    ByteArgument a;
    a.view_ = bytes;
    return a;
  }
  static ByteArgument holding(std::string bytes) {
    ByteArgument a;
    a.held_ = std::move(bytes);
    a.holds_ = true;
    return a;
  }
  std::string_view view() const { return holds_ ? std::string_view(held_) : view_; }

 private:
  std::string held_;
  std::string_view view_;
  bool holds_ = false;
};

std::string unknown_command_text(std::string_view command);

// The answer of a call whose body hands its work to a thread of its own and answers later. Copies share one
// answer: the first call answers the page, later ones are ignored. When the last copy goes unanswered (the
// work was dropped, or ended by an exception), the page gets the fallback text given when it was taken, so
// that no call waits for ever.
class Responder {
 public:
  Responder() = default;
  Responder(std::function<void(Answer)> respond, std::string fallback)
      : state_(std::make_shared<State>(std::move(respond), std::move(fallback))) {}
  void operator()(Answer answer) const {
    if (state_) state_->answer(std::move(answer));
  }
  explicit operator bool() const { return state_ != nullptr; }

 private:
  struct State {
    State(std::function<void(Answer)> r, std::string f) : respond(std::move(r)), fallback(std::move(f)) {}
    ~State() {
      if (respond) respond(Answer::of_error(fallback));
    }
    void answer(Answer a) {
      std::function<void(Answer)> r;
      {
        std::lock_guard lock(mu);
        r = std::move(respond);
        respond = nullptr;
      }
      if (r) r(std::move(a));
    }
    std::mutex mu;
    std::function<void(Answer)> respond;
    std::string fallback;
  };
  std::shared_ptr<State> state_;
};

class Invocation {
 public:
  Invocation(std::string name, Payload payload, std::string window, AppHandle* app)
      : name_(std::move(name)), payload_(std::move(payload)), window_(std::move(window)), app_(app) {}

  const std::string& name() const { return name_; }
  const std::string& window() const { return window_; }
  AppHandle& app() { return *app_; }

  // Readers throw ArgError; a missing key or null of an optional reader gives no value.
  std::string text(std::string_view key);
  std::optional<std::string> opt_text(std::string_view key);
  bool boolean(std::string_view key);
  std::optional<bool> opt_boolean(std::string_view key);
  std::uint32_t u32(std::string_view key);
  std::optional<std::uint32_t> opt_u32(std::string_view key);
  std::uint64_t u64(std::string_view key);
  std::optional<std::uint64_t> opt_u64(std::string_view key);
  std::vector<std::string> texts(std::string_view key);
  Bytes bytes(std::string_view key);
  // The same without copying attachments: for commands that take large byte arguments.
  ByteArgument byte_argument(std::string_view key);
  // Paths the command works on: absolute (a relative one would resolve against whatever folder the program
  // runs in) and free of NUL (which would cut the path short). `use`, when given, says what the path could
  // not be used for ("无法在资源管理器中定位") and joins the messages.
  std::string path(std::string_view key, std::string_view use = {});
  std::vector<std::string> paths(std::string_view key);
  // A plain name of an entry inside a folder: not empty, no "/", not "." or "..", no NUL.
  std::string name(std::string_view key);
  // The raw JSON value of a required key, for records with readers of their own.
  const json& value(std::string_view key);
  // The first key given twice inside the object under this argument key, if any.
  std::optional<std::string> duplicate_in(std::string_view key) const;
  [[noreturn]] void reject(std::string_view key, std::string inner) const;

  // Takes the call's answer over: the dispatcher then leaves answering to the responder, and whatever the
  // body returns is dropped. For bodies that queue their work rather than wait for it; read every argument
  // first. `fallback` answers the call if the responder is dropped unanswered.
  Responder answer_later(std::string fallback);
  bool answers_later() const { return answers_later_; }
  // Set by the dispatcher (and by tests that run a row themselves) before the body runs.
  void set_respond(std::function<void(Answer)> respond) { respond_ = std::move(respond); }

  // Description of a JSON value as the reader's type messages name it ("string \"a\"", "integer `-1`").
  static std::string describe(const json& v);

 private:
  const json* lookup(std::string_view key, bool required);

  std::string name_;
  Payload payload_;
  std::string window_;
  AppHandle* app_;
  std::function<void(Answer)> respond_;
  bool answers_later_ = false;
};

}  // namespace vesk::shell
