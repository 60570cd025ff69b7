// The files through which the command-line tool and the running application talk, as both sides read and
// write them: their names, the request ids, the times as the page's clock writes them, and the records.
// Plain values only (no file system), so the tool beside the program and the program's own commands agree
// byte for byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vesk::protocol {

inline constexpr std::size_t kMaxControlFileBytes = 65536;
inline constexpr std::size_t kMaxListedRequests = 128;
inline constexpr std::size_t kMaxNameBytes = 240;

inline constexpr std::string_view kRequestPrefix = "open-request-";
inline constexpr std::string_view kResultPrefix = "open-result-";
inline constexpr std::string_view kLegacyRequestName = "open-request.json";
inline constexpr std::string_view kAppRequestName = "app-request.json";
inline constexpr std::string_view kAppResultName = "app-result.json";
inline constexpr std::string_view kFolderOpsName = "folder-ops.json";
inline constexpr std::string_view kFolderOpsDoneName = "folder-ops-done.json";
inline constexpr std::string_view kSidebarName = "sidebar.json";

// "open-request-" + anything + ".json", 13 to 240 bytes, with no "/", "\", "..", control character or NUL.
bool is_request_file_name(std::string_view name);
// The same rule for "open-result-" names, 12 to 240 bytes.
bool is_result_file_name(std::string_view name);
// ^[A-Za-z0-9_-]{16,80}$
bool is_request_id(std::string_view id);

std::string request_file_name(std::string_view id);
std::string result_file_name(std::string_view id);

// Milliseconds since 1970 written as Date.prototype.toISOString() writes them ("2026-12-17T15:04:05.120Z";
// years outside 0..9999 as a signed six-digit year).
std::string iso_time(std::int64_t unix_ms);
// The current time in that form.
std::string iso_now();
std::int64_t now_unix_ms();
// Reads the ISO 8601 forms the page and the tool write: a date, "T", hours and minutes, optional seconds
// and fraction, and "Z" or an offset. Nothing else.
std::optional<std::int64_t> parse_iso_time(std::string_view text);

// The request the tool writes for `open`.
std::string open_request_text(std::string_view id, std::string_view path, std::string_view at);

struct OpenResult {
  std::string request_id;
  std::string path;
  std::string request_at;
  std::string status;  // "applied", "conflict" or "failed"
  std::string completed_at;
  std::string document_id;
  std::string fingerprint;
  std::int64_t generation = 0;
  std::string code;
  std::string reason;
  std::optional<bool> retryable;
};

// A published result that answers the request (`id`, `path`, `at`): version 1, the same id, path and
// request time, a known status with what that status needs, and a completion not before the request.
std::optional<OpenResult> parse_open_result(std::string_view text, std::string_view id, std::string_view path,
                                            std::string_view at);

// "app-request.json" for `convert` and `goto`.
std::string convert_request_text(std::string_view to, std::string_view out, bool open, std::string_view at);
std::string goto_request_text(double page, std::string_view at);

struct AppResult {
  std::string at;
  std::string op;
  bool ok = false;
  std::string detail;
};
// The answer to the request made at `at` for `op`; anything else is not it.
std::optional<AppResult> parse_app_result(std::string_view text, std::string_view at, std::string_view op);

// The outcome of one folder operation as "folder-ops-done.json" reports it.
struct FolderOpResult {
  std::optional<std::string> id;
  std::string op;
  bool ok = false;
  std::string detail;
};
struct FolderOpsReport {
  std::string at;
  std::vector<FolderOpResult> results;
};
std::optional<FolderOpsReport> parse_folder_ops_report(std::string_view text);

// Pretty-printed with two-space indentation, as the page writes its own files.
std::string pretty(const nlohmann::json& value);

}  // namespace vesk::protocol
