// What a page call is answered with: a JSON value, a raw byte body, or one error string.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace vesk::shell {

using json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

struct Answer {
  enum class Kind { Json, Raw, Error };
  Kind kind = Kind::Json;
  std::string body;  // JSON text, raw bytes, or the error string

  static Answer of_json(const json& value) {
    return {Kind::Json, value.dump(-1, ' ', false, json::error_handler_t::replace)};
  }
  static Answer of_raw(std::string bytes) { return {Kind::Raw, std::move(bytes)}; }
  static Answer of_raw(const Bytes& bytes) {
    return {Kind::Raw, std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size())};
  }
  static Answer of_error(std::string text) { return {Kind::Error, std::move(text)}; }

  template <class T>
  static Answer from(base::Result<T> r) {
    if (!r.ok()) return of_error(r.error());
    if constexpr (std::is_same_v<T, std::string>) {
      return of_json(json(std::move(r).value()));
    } else {
      return of_json(json(std::move(r).value()));
    }
  }
  static Answer from(base::Result<void> r) { return r.ok() ? of_json(nullptr) : of_error(r.error()); }
};

}  // namespace vesk::shell
