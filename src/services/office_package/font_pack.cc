// The presentation view's local font pack: `pptx-fonts/manifest.json` in the data folder, checked entry by
// entry. Font files are never read here, only their own metadata (links are not followed).
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "platform/file_reader.h"
#include "services/office_package/office_package.h"

namespace vesk::office_package {

namespace {

using json = nlohmann::json;
using ordered = nlohmann::ordered_json;

constexpr std::size_t kMaxFonts = 64;
constexpr std::uint64_t kMaxFontFile = 32ull << 20;
// Five files of the largest allowed size fill this exactly: 5 * 32 MiB = 160 MiB.
constexpr std::uint64_t kMaxFontTotal = 160ull << 20;
constexpr std::size_t kMaxFamilyBytes = 200;
constexpr std::string_view kInvalid = "PPTX 字体包 manifest.json 无效：";

// Builds the value as nlohmann's own DOM parser does, but refuses a key given twice in one object and keeps
// the first failure's text. Without recursion, so nesting depth cannot exhaust the stack.
class StrictDom final : public nlohmann::json_sax<json> {
 public:
  json root;
  std::string error;

  bool null() override { return put(nullptr); }
  bool boolean(bool v) override { return put(v); }
  bool number_integer(number_integer_t v) override { return put(v); }
  bool number_unsigned(number_unsigned_t v) override { return put(v); }
  bool number_float(number_float_t v, const string_t&) override { return put(v); }
  bool string(string_t& v) override { return put(v); }
  bool binary(binary_t&) override { return fail("binary values are not JSON"); }
  bool start_object(std::size_t) override { return open(json::object()); }
  // Only the innermost open object's names are compared, so the same key may appear in different
  // objects. The name is kept in key_ until place() stores the value that follows it.
  bool key(string_t& k) override {
    if (!keys_.back().insert(k).second) return fail("duplicate key `" + k + "`");
    key_ = k;
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    return fail(ex.what());
  }

 private:
  // Returning false makes the parser stop, and the callbacks pass that value straight back.
  bool fail(std::string text) {
    if (error.empty()) error = std::move(text);
    return false;
  }
  // Stores a value where the parser now stands: as the root, at the end of the open array, or
  // under key_ in the open object. The returned address lets open() descend into a container just
  // stored.
  json* place(json value) {
    if (stack_.empty()) {
      root = std::move(value);
      return &root;
    }
    json& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(value));
      return &top.back();
    }
    json& slot = top[key_];
    slot = std::move(value);
    return &slot;
  }
  bool put(json value) {
    place(std::move(value));
    return true;
  }
  // Arrays get a key set too, though they never use it, so that close() can pop both stacks
  // together.
  bool open(json container) {
    stack_.push_back(place(std::move(container)));
    keys_.emplace_back();
    return true;
  }
  bool close() {
    stack_.pop_back();
    keys_.pop_back();
    return true;
  }
  // The open containers, outermost first. The pointers stay valid because only the innermost
  // container grows: a parent array gets no new element, and so cannot reallocate, until its child
  // is closed.
  std::vector<json*> stack_;
  std::vector<std::set<std::string>> keys_;
  // One name is enough for all depths. A nested object overwrites it only after its own slot was
  // taken, and the outer object's next value is preceded by a new key.
  std::string key_;
};

struct Entry {
  std::string family;
  std::string file;
  std::uint32_t weight = 400;
  std::optional<std::string> style;
};

struct Manifest {
  std::uint32_t version = 0;
  bool license_acknowledged = false;
  std::vector<Entry> fonts;
};

// A record read from an object by its keys (unknown ones ignored) or from an array by position.
class Record {
 public:
  // An array's length is checked here, but an object's missing keys only show up later as nullptr
  // from field(). With four keys and two required, a one-element array gives "has 1 elements,
  // expected 2 to 4". The record keeps a reference, so the value must outlive it.
  Record(const json& value, std::vector<std::string_view> keys, std::size_t required, std::string what)
      : value_(value), keys_(std::move(keys)), what_(std::move(what)) {
    if (value.is_object()) return;
    if (!value.is_array()) {
      error_ = what_ + " is not an object or an array";
    } else if (value.size() < required || value.size() > keys_.size()) {
      error_ = what_ + " has " + std::to_string(value.size()) + " elements, expected " +
               (required == keys_.size() ? std::to_string(required)
                                         : std::to_string(required) + " to " + std::to_string(keys_.size()));
    }
  }
  const std::string& error() const { return error_; }
  // The value of field `i`, or nullptr when absent.
  const json* field(std::size_t i) const {
    if (value_.is_object()) {
      auto it = value_.find(std::string(keys_[i]));
      return it == value_.end() ? nullptr : &*it;
    }
    return i < value_.size() ? &value_[i] : nullptr;
  }
  std::string name(std::size_t i) const { return what_ + " field `" + std::string(keys_[i]) + "`"; }

 private:
  const json& value_;
  std::vector<std::string_view> keys_;
  std::string what_;
  std::string error_;
};

base::Result<std::uint64_t> read_unsigned(const json* v, std::uint64_t max, const std::string& name, const char* type) {
  // The parser stores non-negative whole numbers as unsigned, so -1 and 400.0 are both refused.
  // The null test must come first, as an absent field arrives as nullptr.
  if (!v || !v->is_number_unsigned() || v->get<std::uint64_t>() > max) {
    return base::Error{name + " is not " + type};
  }
  return v->get<std::uint64_t>();
}

base::Result<std::string> read_text(const json* v, const std::string& name) {
  if (!v || !v->is_string()) return base::Error{name + " is not a string"};
  return v->get<std::string>();
}

base::Result<Entry> read_entry(const json& value, std::size_t n) {
  Record r(value, {"family", "file", "weight", "style"}, 2, "font entry " + std::to_string(n));
  if (!r.error().empty()) return base::Error{r.error()};
  Entry e;
  auto family = read_text(r.field(0), r.name(0));
  if (!family.ok()) return base::Error{family.error()};
  auto file = read_text(r.field(1), r.name(1));
  if (!file.ok()) return base::Error{file.error()};
  e.family = std::move(*family);
  e.file = std::move(*file);
  // An explicit null counts as absent and leaves the default of 400. Any 16-bit number passes
  // here; the narrower 1 to 1000 range is tested in read_font_pack, where a miss costs one entry
  // and not the whole manifest.
  if (const json* w = r.field(2); w && !w->is_null()) {
    auto weight = read_unsigned(w, std::numeric_limits<std::uint16_t>::max(), r.name(2), "an unsigned 16-bit integer");
    if (!weight.ok()) return base::Error{weight.error()};
    e.weight = static_cast<std::uint32_t>(*weight);
  }
  if (const json* s = r.field(3); s && !s->is_null()) {
    auto style = read_text(s, r.name(3));
    if (!style.ok()) return base::Error{style.error()};
    e.style = std::move(*style);
  }
  return e;
}

base::Result<Manifest> parse_manifest(std::string_view text) {
  StrictDom dom;
  // The last argument makes the parser refuse text after the JSON value.
  if (!json::sax_parse(text, &dom, json::input_format_t::json, true) || !dom.error.empty()) {
    return base::Error{dom.error.empty() ? std::string("unreadable JSON") : dom.error};
  }
  // All three fields are required, so the array form must have exactly three elements, such as [1,
  // true, []].
  Record r(dom.root, {"version", "licenseAcknowledged", "fonts"}, 3, "manifest");
  if (!r.error().empty()) return base::Error{r.error()};
  Manifest m;
  auto version = read_unsigned(r.field(0), std::numeric_limits<std::uint32_t>::max(), r.name(0),
                               "an unsigned 32-bit integer");
  if (!version.ok()) return base::Error{version.error()};
  m.version = static_cast<std::uint32_t>(*version);
  const json* ack = r.field(1);
  if (!ack || !ack->is_boolean()) return base::Error{r.name(1) + " is not a boolean"};
  m.license_acknowledged = ack->get<bool>();
  const json* fonts = r.field(2);
  if (!fonts || !fonts->is_array()) return base::Error{r.name(2) + " is not an array"};
  for (std::size_t i = 0; i < fonts->size(); ++i) {
    // One malformed entry fails the whole manifest. Entries are numbered from 1 in the messages.
    auto entry = read_entry((*fonts)[i], i + 1);
    if (!entry.ok()) return base::Error{entry.error()};
    m.fonts.push_back(std::move(*entry));
  }
  return m;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Trimmed of Unicode white space at both ends (the text is valid UTF-8: the JSON parser checked it).
std::string trim_family(const std::string& text) {
  // Pairs each code point with its starting byte, so trimming can count characters and still cut
  // at byte offsets. For " Ab " the offsets are 0 to 3, first ends at 1 and last at 3, and two
  // bytes from offset 1 remain.
  std::vector<std::pair<std::size_t, char32_t>> points;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t at = i;
    points.emplace_back(at, base::next_code_point(text, i));
  }
  std::size_t first = 0, last = points.size();
  while (first < last && is_unicode_space(points[first].second)) ++first;
  while (last > first && is_unicode_space(points[last - 1].second)) --last;
  if (first == last) return {};
  std::size_t begin = points[first].first;
  // When nothing is trimmed at the end, no code point follows the kept text, so its end is the
  // text's size.
  std::size_t end = last < points.size() ? points[last].first : text.size();
  return text.substr(begin, end - begin);
}

// Works on code points, not bytes, because bytes 0x80 to 0x9F also occur inside ordinary
// multi-byte characters.
bool has_control(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = base::next_code_point(text, i);
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  }
  return false;
}

std::string ascii_lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

}  // namespace

// An unreadable or malformed manifest, or a version other than 1, is an error. Problems with a
// single well-formed entry become warnings, and the remaining entries are still tried.
base::Result<std::string> read_font_pack(const std::filesystem::path& folder) {
  ordered fonts = ordered::array();
  ordered warnings = ordered::array();
  // Captures by reference, so each call writes out the fonts and warnings gathered up to that
  // moment.
  auto answer = [&] {
    ordered out = ordered::object();
    out["fonts"] = fonts;
    out["warnings"] = warnings;
    return out.dump();
  };

  platform::ReadableFile file((folder / "manifest.json").string());
  if (!file.ok() && file.error() == ENOENT) return answer();
  if (!file.ok()) return base::Error{file.error_text()};
  auto text = file.read_all();
  if (!text.ok()) return base::Error{text.error()};
  auto manifest = parse_manifest(*text);
  if (!manifest.ok()) return base::Error{std::string(kInvalid) + manifest.error()};
  if (manifest->version != 1) return base::Error{"不支持的 PPTX 字体包版本：" + std::to_string(manifest->version)};
  if (!manifest->license_acknowledged) {
    warnings.push_back("字体包未确认合法来源（licenseAcknowledged 不是 true），已全部跳过");
    return answer();
  }

  std::uint64_t total = 0;
  std::set<std::string> accepted;
  for (std::size_t i = 0; i < manifest->fonts.size(); ++i) {
    const Entry& e = manifest->fonts[i];
    std::size_t n = i + 1;
    // Skipped entries count towards the limit as well. Entry 65 adds one warning and ends the
    // loop, however many follow.
    if (n > kMaxFonts) {
      warnings.push_back("字体数量超过 " + std::to_string(kMaxFonts) + "，后续条目已跳过");
      break;
    }
    std::string name = trim_family(e.family);
    // The length is in bytes after trimming: 66 three-byte characters (198) fit, 67 (201) do not.
    if (name.empty() || name.size() > kMaxFamilyBytes || has_control(name)) {
      warnings.push_back("第 " + std::to_string(n) + " 项字体家族名无效，已跳过");
      continue;
    }
    auto warn = [&](std::string_view ending) { warnings.push_back("字体 " + name + std::string(ending)); };
    // Keeps the file directly inside the folder. The ".." test matches anywhere, so a name like
    // "a..ttf" is refused too.
    if (e.file.empty() || e.file.find_first_of("/\\:") != std::string::npos || e.file.find("..") != std::string::npos) {
      warn(" 的文件名越出受控目录，已跳过");
      continue;
    }
    auto dot = e.file.rfind('.');
    // Only the text after the last dot counts, in any case: "Foo.Bold.TTF" gives "ttf". A name
    // without a dot gives an empty extension and is refused below.
    std::string ext = dot == std::string::npos ? std::string() : ascii_lower(e.file.substr(dot + 1));
    if (ext != "woff2" && ext != "woff" && ext != "ttf" && ext != "otf") {
      warn(" 的文件类型不受支持，已跳过");
      continue;
    }
    if (e.weight < 1 || e.weight > 1000) {
      warn(" 的 weight 不在 1..1000，已跳过");
      continue;
    }
    std::string style = ascii_lower(e.style.value_or("normal"));
    if (style != "normal" && style != "italic" && style != "oblique") {
      warn(" 的 style 无效，已跳过");
      continue;
    }
    std::filesystem::path path = folder / e.file;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      warn(" 的文件不存在或不是普通文件，已跳过");
      continue;
    }
    auto size = static_cast<std::uint64_t>(st.st_size);
    // The per-file test comes first, so the sum cannot overflow. An entry that does not fit adds
    // nothing to the total, and a smaller one after it may still be accepted.
    if (size > kMaxFontFile || total + size > kMaxFontTotal) {
      warn(" 超过安全大小限制，已跳过");
      continue;
    }
    // The NUL separators keep the three parts apart, since has_control has already refused a
    // family name containing one. Inserting after all other checks means a rejected entry does not
    // block a later one with the same family, weight and style.
    std::string key = name + '\0' + std::to_string(e.weight) + '\0' + style;
    if (!accepted.insert(key).second) {
      warn(" 的同字重/样式重复，后项已跳过");
      continue;
    }
    total += size;
    ordered font = ordered::object();
    font["family"] = name;
    font["path"] = path.string();
    font["weight"] = e.weight;
    font["style"] = style;
    fonts.push_back(std::move(font));
  }
  return answer();
}

}  // namespace vesk::office_package
