/*
 * Reads the body of a page call by its media type into a JSON object of arguments, with binary
 * data left in the request body, and hands single arguments out by type. The parse comes first and
 * reports bad input as an error result. The typed readers then go through one lookup and throw
 * ArgError on a missing or mistyped value, which wrap_arg_error turns into the rejection text.
 * Byte arguments may be views into the body the payload owns, so they hold only as long as the
 * invocation does.
 */
#include "shell/invocation.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <limits>
#include <optional>
#include <unordered_set>

#include "shell/asset_scope.h"

namespace vesk::shell {

namespace {

// The value of one parameter of a media type ("a/b; name=value; ..."), names compared without case.
std::optional<std::string_view> type_parameter(std::string_view content_type, std::string_view name) {
  // Walks from semicolon to semicolon. Quotes have no special meaning, so a value that contains a
  // semicolon must come encoded.
  std::size_t at = content_type.find(';');
  while (at != std::string_view::npos) {
    std::size_t end = content_type.find(';', at + 1);
    std::string_view param = content_type.substr(at + 1, end == std::string_view::npos ? end : end - at - 1);
    while (!param.empty() && (param.front() == ' ' || param.front() == '\t')) param.remove_prefix(1);
    std::size_t eq = param.find('=');
    // Comparing the lengths first keeps std::equal inside the parameter. The casts are needed
    // because tolower is undefined for negative char values.
    if (eq != std::string_view::npos && eq == name.size() &&
        std::equal(name.begin(), name.end(), param.begin(),
                   [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); })) {
      std::string_view value = param.substr(eq + 1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      return value;
    }
    at = end;
  }
  return std::nullopt;
}

}  // namespace

base::Result<Payload> parse_payload(std::string_view content_type, RequestBody request_body) {
  const std::string_view body = request_body.view();
  if (body.size() > kMaxBodyBytes) return base::Error{"request body too large"};
  // The comparison with the known types is exact. An absent, unknown or differently spelled type
  // is read as plain JSON.
  auto media_type = content_type.substr(0, content_type.find(';'));
  Payload p;
  if (media_type == kBytesType) {
    p.is_bytes = true;
    p.body = std::move(request_body);
    return p;
  }
  std::string_view json_text = body;
  bool framed = false;
  if (media_type == kFramedType) {
    if (body.size() < 4) return base::Error{"invalid framed body: too short"};
    std::uint32_t len = 0;
    // Goes from the highest byte down, as the length is little-endian. A body of 02 00 00 00
    // followed by {} gives len 2, the JSON text at offset 4 and attachments from offset 6.
    for (int i = 3; i >= 0; --i) len = (len << 8) | static_cast<unsigned char>(body[i]);
    // Subtracting from the size, known to be at least 4 here, avoids the wrap that adding 4 to a
    // 32-bit length near its maximum would cause.
    if (len > body.size() - 4) return base::Error{"invalid framed body: JSON length past the end"};
    json_text = body.substr(4, len);
    p.blobs_at = 4 + static_cast<std::size_t>(len);
    framed = true;
  }
  std::string args_text;
  if (media_type == kBlobsType) {
    auto encoded = type_parameter(content_type, "args");
    // A missing parameter and one that does not decode end in the same error. On success blobs_at
    // stays 0, since the whole body is attachments.
    auto decoded = encoded ? percent_decode(*encoded) : std::nullopt;
    if (!decoded || decoded->empty()) return base::Error{"invalid attachments body: no readable args parameter"};
    args_text = std::move(*decoded);
    // json_text only views args_text, which is declared outside this block so that it outlives the
    // parse.
    json_text = args_text;
    framed = true;
  }
  if (json_text.empty()) return p;  // no body: an empty argument object
  // One entry for each object or array still open during the parse. The keys seen so far reveal a
  // repeat, and last_key tells which member is being read.
  struct Frame {
    bool object = false;
    std::unordered_set<std::string> keys;
    std::string last_key;
  };
  std::vector<Frame> frames;
  // Path of the innermost open container, built from the containers around it. The last frame is
  // left out, because its last_key is the key being reported. Array positions are not tracked and
  // appear as "-".
  auto pointer = [&frames] {
    std::string ptr;
    for (std::size_t i = 0; i + 1 < frames.size(); ++i) ptr += "/" + (frames[i].object ? frames[i].last_key : "-");
    return ptr;
  };
  json::parser_callback_t watch = [&](int, json::parse_event_t ev, json& parsed_value) {
    switch (ev) {
      case json::parse_event_t::object_start: frames.push_back({true, {}, {}}); break;
      case json::parse_event_t::array_start: frames.push_back({false, {}, {}}); break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        if (!frames.empty()) frames.pop_back();
        break;
      case json::parse_event_t::key: {
        auto& f = frames.back();
        f.last_key = parsed_value.get<std::string>();
        // For {"a":{"b":1,"b":2}} the second "b" is recorded as ("/a", "b"). Repeats at the top
        // level, where only one frame is open, are not recorded.
        if (!f.keys.insert(f.last_key).second && frames.size() > 1) {
          p.duplicate_keys.emplace_back(pointer(), f.last_key);
        }
        break;
      }
      default: break;
    }
    // Returning false would drop the value from the parsed result; the callback only observes.
    return true;
  };
  json parsed = json::parse(json_text.begin(), json_text.end(), watch, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) {
    // The first parse reports failure without a reason, so the text is parsed again with
    // exceptions on to obtain the message.
    try {
      (void)json::parse(json_text.begin(), json_text.end());
    } catch (const json::exception& e) {
      return base::Error{std::string("invalid JSON body: ") + e.what()};
    }
    return base::Error{"invalid JSON body"};
  }
  if (!parsed.is_object()) return base::Error{"invalid JSON body: the arguments must be a JSON object"};
  p.args = std::move(parsed);
  // The move waits for the end of the parse, because the JSON text of a framed call is a view into
  // this body.
  if (framed) p.body = std::move(request_body);
  return p;
}

std::string wrap_arg_error(std::string_view command, const ArgError& e) {
  if (e.for_user) return e.inner;
  std::string s = "invalid args `";
  s += e.key;
  s += "` for command `";
  s += command;
  s += "`: ";
  s += e.inner;
  return s;
}

std::string unknown_command_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

std::string Invocation::describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    // The parser stores non-negative integers as unsigned and negative ones as signed, hence the
    // two integer cases.
    case json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case json::value_t::string: {
      auto s = v.dump();
      // The dump includes its quotes. A longer one keeps its first 77 bytes, opening quote
      // included, and gets dots and a new closing quote.
      if (s.size() > 80) s = s.substr(0, 77) + "...\"";
      return "string " + s;
    }
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

void Invocation::reject(std::string_view key, std::string inner) const {
  throw ArgError{std::string(key), std::move(inner)};
}

// With required set the result is never null, since reject throws, and callers dereference it
// unchecked. Otherwise null stands for a missing key or a JSON null. A bare byte payload has no
// keys, so it is rejected even for optional ones.
const json* Invocation::lookup(std::string_view key, bool required) {
  if (payload_.is_bytes) {
    reject(key, "command " + name_ + " expected a value for key " + std::string(key) +
                    " but the IPC call used a bytes payload");
  }
  auto it = payload_.args.find(key);
  if (it == payload_.args.end()) {
    if (required) reject(key, "command " + name_ + " missing required key " + std::string(key));
    return nullptr;
  }
  if (it->is_null() && !required) return nullptr;
  return &*it;  // a null for a required key fails the type check of its reader
}

namespace {
std::string expect(const json& v, std::string_view what) {
  return "invalid type: " + Invocation::describe(v) + ", expected " + std::string(what);
}

// Gives no value only for a null pointer, so readers of required keys dereference the result
// directly. As a u8, 255 is read, 300 and -1 are invalid values, and 1.0 is an invalid type
// because it is stored as floating point.
template <class T>
std::optional<T> read_unsigned(Invocation& inv, std::string_view key, const json* v, std::string_view what) {
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) {
    auto n = v->get<std::uint64_t>();
    if (n > std::numeric_limits<T>::max()) {
      inv.reject(key, "invalid value: integer `" + std::to_string(n) + "`, expected " + std::string(what));
    }
    return static_cast<T>(n);
  }
  if (v->is_number_integer()) {
    inv.reject(key, "invalid value: integer `" + std::to_string(v->get<std::int64_t>()) + "`, expected " +
                        std::string(what));
  }
  inv.reject(key, expect(*v, what));
}
}  // namespace

std::optional<std::string> Invocation::opt_text(std::string_view key) {
  const json* v = lookup(key, false);
  if (!v) return std::nullopt;
  if (!v->is_string()) reject(key, expect(*v, "a string"));
  return v->get<std::string>();
}
std::string Invocation::text(std::string_view key) {
  const json* v = lookup(key, true);
  if (!v->is_string()) reject(key, expect(*v, "a string"));
  return v->get<std::string>();
}

std::optional<bool> Invocation::opt_boolean(std::string_view key) {
  const json* v = lookup(key, false);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) reject(key, expect(*v, "a boolean"));
  return v->get<bool>();
}
bool Invocation::boolean(std::string_view key) {
  const json* v = lookup(key, true);
  if (!v->is_boolean()) reject(key, expect(*v, "a boolean"));
  return v->get<bool>();
}

std::optional<std::uint32_t> Invocation::opt_u32(std::string_view key) {
  return read_unsigned<std::uint32_t>(*this, key, lookup(key, false), "u32");
}
std::uint32_t Invocation::u32(std::string_view key) {
  return *read_unsigned<std::uint32_t>(*this, key, lookup(key, true), "u32");
}
std::optional<std::uint64_t> Invocation::opt_u64(std::string_view key) {
  return read_unsigned<std::uint64_t>(*this, key, lookup(key, false), "u64");
}
std::uint64_t Invocation::u64(std::string_view key) {
  return *read_unsigned<std::uint64_t>(*this, key, lookup(key, true), "u64");
}

// One element that is not a string, null included, rejects the whole list under the list's key.
std::vector<std::string> Invocation::texts(std::string_view key) {
  const json* v = lookup(key, true);
  if (!v->is_array()) reject(key, expect(*v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const auto& e : *v) {
    if (!e.is_string()) reject(key, expect(e, "a string"));
    out.push_back(e.get<std::string>());
  }
  return out;
}

ByteArgument Invocation::byte_argument(std::string_view key) {
  const json* v = lookup(key, true);
  if (v->is_object()) {
    // A reference into the framed call's attachments.
    auto it = v->find("$blob");
    // Only an object with this single member and two non-negative integers counts as a reference.
    // Any other object falls through to the sequence error below.
    if (v->size() == 1 && it != v->end() && it->is_array() && it->size() == 2 && (*it)[0].is_number_unsigned() &&
        (*it)[1].is_number_unsigned()) {
      auto off = (*it)[0].get<std::uint64_t>();
      auto len = (*it)[1].get<std::uint64_t>();
      std::string_view blobs = payload_.blobs();
      // Checking the offset first keeps the subtraction from wrapping, and no sum can overflow.
      // With 10 bytes of attachments, [4,6] is accepted, [10,0] gives an empty view and [4,7] is
      // rejected.
      if (off <= blobs.size() && len <= blobs.size() - off) return ByteArgument::viewing(blobs.substr(off, len));
      reject(key, "invalid value: attachment range outside the call's attachments, expected a byte range");
    }
  }
  if (!v->is_array()) reject(key, expect(*v, "a sequence"));
  std::string out;
  out.reserve(v->size());
  for (const auto& e : *v) {
    // The pointer is never null here, so a value is present whenever this returns; a number above
    // 255 throws instead.
    auto b = read_unsigned<std::uint8_t>(*this, key, &e, "u8");
    out.push_back(static_cast<char>(*b));
  }
  return ByteArgument::holding(std::move(out));
}

Bytes Invocation::bytes(std::string_view key) {
  std::string_view b = byte_argument(key).view();
  const auto* p = reinterpret_cast<const std::uint8_t*>(b.data());
  return Bytes(p, p + b.size());
}

namespace {

// A NUL is shown as "\0", so the message says where it was.
std::string shown(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\0') {
      out += "\\0";
    } else {
      out += c;
    }
  }
  return out;
}

// The user's message for a path that cannot be used, in the words of the other path errors; nothing for
// a usable one.
std::optional<std::string> path_fault(std::string_view path, std::string_view use) {
  // The use follows the fault after a full-width comma, and the path comes last. The emptiness
  // test must precede front(), which needs at least one character.
  std::string joined = use.empty() ? std::string() : "，" + std::string(use);
  if (path.empty()) return "路径是空的" + joined;
  if (path.find('\0') != std::string_view::npos) return "路径中含有空字符" + joined + "：" + shown(path);
  if (path.front() != '/') return "不是绝对路径" + joined + "：" + std::string(path);
  return std::nullopt;
}

}  // namespace

std::string Invocation::path(std::string_view key, std::string_view use) {
  std::string p = text(key);
  // The flag true makes wrap_arg_error return this message alone, without the key and command
  // around it.
  if (auto fault = path_fault(p, use)) throw ArgError{std::string(key), std::move(*fault), true};
  return p;
}

std::vector<std::string> Invocation::paths(std::string_view key) {
  std::vector<std::string> list = texts(key);
  // The first unusable path rejects the whole list.
  for (const auto& p : list) {
    if (auto fault = path_fault(p, {})) throw ArgError{std::string(key), std::move(*fault), true};
  }
  return list;
}

std::string Invocation::name(std::string_view key) {
  std::string n = text(key);
  // The length 2 is given explicitly because a plain literal would end at its NUL, leaving only
  // the slash to be searched for.
  if (n.empty() || n == "." || n == ".." || n.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
    throw ArgError{std::string(key), "非法的文件名：" + shown(n), true};
  }
  return n;
}

// The reference points into the payload and lives as long as the invocation. The value may be a
// JSON null, since only a missing key is rejected here.
const json& Invocation::value(std::string_view key) { return *lookup(key, true); }

// Matches only the object directly under the key. A repeat deeper down, recorded under "/a/b", is
// not found by asking for "a".
std::optional<std::string> Invocation::duplicate_in(std::string_view key) const {
  std::string ptr = "/" + std::string(key);
  for (const auto& [where, dup] : payload_.duplicate_keys) {
    if (where == ptr) return dup;
  }
  return std::nullopt;
}

// Works once per call: the exchange leaves respond_ empty, so a second request throws, as does one
// made before set_respond. The check comes before the flag is set, so a failed request does not
// mark the call as answered later.
Responder Invocation::answer_later(std::string fallback) {
  if (!respond_) throw std::logic_error("this call cannot answer later");
  answers_later_ = true;
  return Responder(std::exchange(respond_, nullptr), std::move(fallback));
}

}  // namespace vesk::shell
