// The one queue every decode of this service goes through: preview pages, HEIC previews and conversions
// run one at a time, in order, on a thread of the queue's own, so the shared worker pool never waits for a
// decode. Preview requests are superseded per caller: each window keeps one current request (the save-as
// conversion's "convert-" ids apart), and a request that is no longer current when it reaches the front
// leaves without decoding; one that stops being current while it decodes gives the decode up at the next
// band of rows and answers "cancelled" too.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "services/image/decode.h"
#include "shell/invocation.h"

namespace vesk::image {

inline constexpr std::string_view kConvertPrefix = "convert-";

class DecodeQueue {
 public:
  // Test and benchmark seam: called on the queue's thread just before each decode starts, with the
  // request id ("" for conversions and HEIC previews). It may block (to hold a decode "in progress") or
  // throw (to end one abnormally).
  using BeforeDecode = std::function<void(const std::string& request_id)>;

  explicit DecodeQueue(BeforeDecode before_decode = {});
  ~DecodeQueue();  // answers what is still queued with its fallback, after the running job ends
  DecodeQueue(const DecodeQueue&) = delete;
  DecodeQueue& operator=(const DecodeQueue&) = delete;

  // A page of `path` as a preview envelope; `window` is the calling window.
  void preview(const std::string& window, std::string path, std::uint32_t frame, std::string request_id,
               shell::Responder respond);
  // Clears the caller's current request if it is exactly `request_id`.
  void cancel(const std::string& window, const std::string& request_id);
  bool is_current(const std::string& window, const std::string& request_id) const;

  // Frame 0 of a HEIC or HEIF file written to `dst` in `out`'s format.
  void convert(std::string src, std::string dst, Output out, shell::Responder respond);
  // Frame 0 of a HEIC or HEIF file as JPEG bytes.
  void heic_preview(std::string path, shell::Responder respond);

 private:
  static std::string slot_of(const std::string& window, const std::string& request_id);
  void push(std::function<void()> job);
  void run();

  BeforeDecode before_decode_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::map<std::string, std::string> current_;  // caller slot -> its current request id
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace vesk::image
