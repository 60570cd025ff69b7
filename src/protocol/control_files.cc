/*
 * Builds and checks the text of the request and result files, and converts between Unix
 * milliseconds and ISO 8601 times. A request carries its id or time, and the parser of the answer
 * takes that same value back and refuses a result that does not repeat it, so a leftover from an
 * earlier request is not taken for the answer. The parsers return nullopt on broken or mismatched
 * input and do not throw for it. The date helpers work on whole days in UTC, and iso_time and
 * parse_iso_time add the time of day around them.
 */
#include "protocol/control_files.h"

#include <chrono>
#include <cstdio>

namespace vesk::protocol {

using nlohmann::json;

namespace {

bool has_unsafe_bytes(std::string_view name) {
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos) return true;
  // Refused anywhere in the name, not just as a path component: "a..b" fails too.
  if (name.find("..") != std::string_view::npos) return true;
  // A name with a line break or a NUL in it is nothing the tool writes, and would be mangled on its way
  // through the page and back.
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

bool is_control_name(std::string_view name, std::string_view prefix) {
  if (name.size() < prefix.size() || name.size() > kMaxNameBytes) return false;
  if (!name.starts_with(prefix) || !name.ends_with(".json")) return false;
  // For a request that is 13 + 5 = 18 bytes, so "open-request-.json" passes with nothing in
  // between. The legacy name "open-request.json" lacks the last dash of the prefix and is not
  // matched.
  if (name.size() < prefix.size() + 5) return false;
  return !has_unsafe_bytes(name);
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  // Counts from 0000-03-01 instead of 1970-01-01. With years starting in March the leap day is the
  // last day of a year and does not shift the months before it.
  z += 719468;
  // An era is 400 years, or 146097 days. Division truncates toward zero, so a negative z is
  // shifted first to round down.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days so that dividing by 365 gives the year. For 1970-01-01, z is 719468,
  // era 4, doe 135080 and yoe 369, which is the March-based year 1969.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0. Day 306 of that year gives mp 10 and d 1, so January 1.
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, so 1969 becomes 1970 here.
  if (m <= 2) ++y;
}

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // The inverse of civil_from_days: January and February are moved to the year before, so both
  // functions must keep the same March start and the same 719468.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Rounds down where plain division rounds toward zero. One millisecond before 1970 is then day -1
// with 86399999 ms left, and iso_time prints 1969-12-31T23:59:59.999Z.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Checks the bounds itself and writes `out` only on success. The callers ask for at most 6 digits,
// which an int holds easily.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

// Points into `obj`, so it is good only while that object lives unchanged. A member holding JSON
// null is found; only a missing one gives nullptr.
const json* member(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const json& obj, const char* key) {
  const json* v = member(obj, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

}  // namespace

bool is_request_file_name(std::string_view name) { return is_control_name(name, kRequestPrefix); }
bool is_result_file_name(std::string_view name) { return is_control_name(name, kResultPrefix); }

bool is_request_id(std::string_view id) {
  // The allowed characters include no "." or slash, and 13 + 80 + 5 = 98 bytes is below
  // kMaxNameBytes, so request_file_name of a valid id passes is_request_file_name.
  if (id.size() < 16 || id.size() > 80) return false;
  for (char c : id) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string request_file_name(std::string_view id) { return std::string(kRequestPrefix) + std::string(id) + ".json"; }
std::string result_file_name(std::string_view id) { return std::string(kResultPrefix) + std::string(id) + ".json"; }

std::string iso_time(std::int64_t unix_ms) {
  std::int64_t days = floor_div(unix_ms, 86400000);
  std::int64_t in_day = unix_ms - days * 86400000;
  std::int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  int hh = static_cast<int>(in_day / 3600000), mm = static_cast<int>(in_day / 60000 % 60),
      ss = static_cast<int>(in_day / 1000 % 60), ms = static_cast<int>(in_day % 1000);
  char year[16];
  if (y >= 0 && y <= 9999) {
    std::snprintf(year, sizeof year, "%04lld", static_cast<long long>(y));
  } else {
    // Year 10000 becomes "+010000", the form that parse_iso_time reads back through its sign
    // branch.
    std::snprintf(year, sizeof year, "%c%06lld", y < 0 ? '-' : '+', static_cast<long long>(y < 0 ? -y : y));
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s-%02u-%02uT%02d:%02d:%02d.%03dZ", year, m, d, hh, mm, ss, ms);
  return buf;
}

std::int64_t now_unix_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string iso_now() { return iso_time(now_unix_ms()); }

std::optional<std::int64_t> parse_iso_time(std::string_view s) {
  std::size_t at = 0;
  int sign = 1, year = 0;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    sign = s[0] == '-' ? -1 : 1;
    if (!digits(s, 1, 6, year)) return std::nullopt;
    at = 7;
  } else {
    if (!digits(s, 0, 4, year)) return std::nullopt;
    at = 4;
  }
  int month, day, hh, mm, ss = 0, ms = 0;
  // The length test comes first, so s[at] and s[at + 3] are in range when they are read.
  if (at + 6 > s.size() || s[at] != '-' || !digits(s, at + 1, 2, month) || s[at + 3] != '-' ||
      !digits(s, at + 4, 2, day))
    return std::nullopt;
  at += 6;
  if (at >= s.size() || s[at] != 'T' || !digits(s, at + 1, 2, hh) || at + 3 >= s.size() || s[at + 3] != ':' ||
      !digits(s, at + 4, 2, mm))
    return std::nullopt;
  at += 6;
  // Seconds may be missing, but a fraction is accepted only after them.
  if (at < s.size() && s[at] == ':') {
    if (!digits(s, at + 1, 2, ss)) return std::nullopt;
    at += 3;
    if (at < s.size() && s[at] == '.') {
      std::size_t start = ++at;
      int scale = 100;
      while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
        // Keeps three digits and drops the rest: ".5" gives 5 * 100 = 500 ms, and ".1239" gives
        // 123, since scale has reached 0 by the 9.
        if (scale > 0) ms += (s[at] - '0') * scale;
        scale /= 10;
        ++at;
      }
      // A point without a digit after it is refused.
      if (at == start) return std::nullopt;
    }
  }
  std::int64_t offset_min = 0;
  if (at < s.size() && s[at] == 'Z') {
    ++at;
  } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
    int oh, om;
    if (!digits(s, at + 1, 2, oh) || at + 3 >= s.size() || s[at + 3] != ':' || !digits(s, at + 4, 2, om))
      return std::nullopt;
    if (oh > 23 || om > 59) return std::nullopt;
    // Minutes ahead of UTC, subtracted at the end: 10:00+02:00 gives 120 and so 08:00 UTC.
    offset_min = (s[at] == '-' ? -1 : 1) * (oh * 60 + om);
    at += 6;
  } else {
    return std::nullopt;  // a time without a zone means local time to the page; the tool never writes one
  }
  if (at != s.size()) return std::nullopt;
  std::int64_t y = sign * static_cast<std::int64_t>(year);
  // Hour 24 is let through here and limited to exactly 24:00 below; second 60 is refused.
  if (month < 1 || month > 12 || day < 1 || hh > 24 || mm > 59 || ss > 59) return std::nullopt;
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  unsigned last = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  if (static_cast<unsigned>(day) > last) return std::nullopt;
  // 24:00 is the end of the day: days * 24 + 24 hours equals 00:00 of the next day.
  if (hh == 24 && (mm != 0 || ss != 0 || ms != 0)) return std::nullopt;
  std::int64_t days = days_from_civil(y, static_cast<unsigned>(month), static_cast<unsigned>(day));
  return ((days * 24 + hh) * 60 + mm - offset_min) * 60000 + ss * 1000 + ms;
}

std::string pretty(const json& value) { return value.dump(2); }

std::string open_request_text(std::string_view id, std::string_view path, std::string_view at) {
  json j = json::object();
  j["version"] = 1;
  j["requestId"] = std::string(id);
  j["path"] = std::string(path);
  j["at"] = std::string(at);
  // This dump throws on text that is not valid UTF-8, so the path must be valid before it gets
  // here.
  return j.dump();
}

std::optional<OpenResult> parse_open_result(std::string_view text, std::string_view id, std::string_view path,
                                            std::string_view at) {
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  const json* version = member(j, "version");
  // Compared as a double, so both 1 and 1.0 are accepted.
  if (!version || !version->is_number() || version->get<double>() != 1) return std::nullopt;
  OpenResult r;
  auto rid = text_member(j, "requestId");
  auto rpath = text_member(j, "path");
  auto rat = text_member(j, "requestAt");
  auto status = text_member(j, "status");
  auto done = text_member(j, "completedAt");
  // The request time must match as text, character for character; an equal moment written
  // differently is refused.
  if (!rid || *rid != id || !rpath || rpath->empty() || *rpath != path || !rat || *rat != at) return std::nullopt;
  if (!status || (*status != "applied" && *status != "conflict" && *status != "failed")) return std::nullopt;
  auto t0 = rat ? parse_iso_time(*rat) : std::nullopt;
  auto t1 = done ? parse_iso_time(*done) : std::nullopt;
  // Compared as milliseconds, so differing offsets do not matter. A completion at the very moment
  // of the request is accepted.
  if (!t0 || !t1 || *t1 < *t0) return std::nullopt;
  r.request_id = *rid;
  r.path = *rpath;
  r.request_at = *rat;
  r.status = *status;
  r.completed_at = *done;
  r.document_id = text_member(j, "documentId").value_or("");
  r.fingerprint = text_member(j, "fingerprint").value_or("");
  if (const json* g = member(j, "generation"); g && g->is_number()) {
    double v = g->get<double>();
    if (v == static_cast<double>(static_cast<std::int64_t>(v))) r.generation = static_cast<std::int64_t>(v);
  }
  r.code = text_member(j, "code").value_or("");
  r.reason = text_member(j, "reason").value_or("");
  // Stays unset when missing or not a boolean, which keeps "not said" apart from false.
  if (const json* v = member(j, "retryable"); v && v->is_boolean()) r.retryable = v->get<bool>();
  if (r.status == "applied") {
    // A missing generation is still 0 from the struct's default and fails here.
    if (r.document_id.empty() || r.fingerprint.empty() || r.generation < 1) return std::nullopt;
  } else if (r.code.empty() || !member(j, "reason") || !member(j, "reason")->is_string()) {
    return std::nullopt;
  }
  return r;
}

std::string convert_request_text(std::string_view to, std::string_view out, bool open, std::string_view at) {
  json j = json::object();
  j["op"] = "convert";
  j["to"] = std::string(to);
  j["out"] = std::string(out);
  // Written only when true; a request without the key does not ask for opening.
  if (open) j["open"] = true;
  j["at"] = std::string(at);
  return j.dump();
}

std::string goto_request_text(double page, std::string_view at) {
  json j = json::object();
  j["op"] = "goto";
  // A double is written with its fraction, so page 3 appears as 3.0.
  j["page"] = page;
  j["at"] = std::string(at);
  return j.dump();
}

std::optional<AppResult> parse_app_result(std::string_view text, std::string_view at, std::string_view op) {
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto rat = text_member(j, "at");
  auto rop = text_member(j, "op");
  const json* ok = member(j, "ok");
  // Both `at` and `op` must equal the request's, so the caller has to keep the exact time text it
  // wrote.
  if (!rat || *rat != at || !rop || *rop != op || !ok || !ok->is_boolean()) return std::nullopt;
  return AppResult{*rat, *rop, ok->get<bool>(), text_member(j, "detail").value_or("")};
}

std::optional<FolderOpsReport> parse_folder_ops_report(std::string_view text) {
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  const json* results = member(j, "results");
  if (!results || !results->is_array()) return std::nullopt;
  FolderOpsReport report;
  report.at = text_member(j, "at").value_or("");
  for (const json& r : *results) {
    // Entries that are not objects are dropped, so the report can be shorter than the array and
    // positions need not match.
    if (!r.is_object()) continue;
    FolderOpResult one;
    one.id = text_member(r, "id");
    one.op = text_member(r, "op").value_or("");
    const json* ok = member(r, "ok");
    // A missing `ok`, or one that is not a boolean, counts as failure.
    one.ok = ok && ok->is_boolean() && ok->get<bool>();
    one.detail = text_member(r, "detail").value_or("");
    report.results.push_back(std::move(one));
  }
  return report;
}

}  // namespace vesk::protocol
