// The body of a page call. Bytes read off a request stay in the one buffer they were read into, which grew
// without being copied; a body given as text (internal calls, tests) is kept as that text.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "platform/file_reader.h"

namespace vesk::shell {

class RequestBody {
 public:
  RequestBody() = default;
  RequestBody(std::string text) : text_(std::move(text)) {}  // NOLINT: a text is a body
  RequestBody(const char* text) : text_(text) {}             // NOLINT
  explicit RequestBody(platform::ByteBuffer bytes) : bytes_(std::move(bytes)), buffered_(true) {}
  RequestBody(RequestBody&&) noexcept = default;
  RequestBody& operator=(RequestBody&&) noexcept = default;
  // A copy holds its bytes as text; only a body read off a request needs the buffer.
  RequestBody(const RequestBody& o) : text_(o.view()) {}
  RequestBody& operator=(const RequestBody& o) {
    if (this != &o) *this = RequestBody(std::string(o.view()));
    return *this;
  }

  std::string_view view() const { return buffered_ ? bytes_.view() : std::string_view(text_); }
  std::size_t size() const { return view().size(); }
  bool empty() const { return size() == 0; }

 private:
  std::string text_;
  platform::ByteBuffer bytes_;
  bool buffered_ = false;
};

}  // namespace vesk::shell
