// The Office package service: what the page's Word and workbook views need of packages too large to read
// whole (a part index without the media, ranged reads, and the `office` scheme that serves one media part),
// and the presentation view's local font pack. Its nouns:
//   office_package.h  limits, the index, ranges, the scheme and the font pack (this header)
//   zip_reader.h      libzip over a user file (through platform::ReadableFile) and the capped part reader
// and the command rows it adds to the application's table (commands.cc).
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/command_table.h"
#include "shell/custom_scheme.h"

namespace vesk::office_package {

inline constexpr std::uint64_t kMaxEntries = 10'000;
inline constexpr std::uint64_t kPartLimit = 64ull << 20;        // per part, declared and inflated
inline constexpr std::uint64_t kMetadataLimit = 256ull << 20;  // sum of the declared non-media sizes
inline constexpr std::uint64_t kRangeLimit = 8ull << 20;

// "word/media/..." or "xl/media/...": parts the index leaves empty and the scheme serves.
bool is_media_part(std::string_view name);

// The part index: every non-folder entry of the package in its order and name, stored, mode 0644, media
// parts empty. Refuses more than kMaxEntries entries, duplicate names and names that climb ("..") or
// start at a root ("/" or "\").
base::Result<std::string> read_office_index(const std::string& path);

// Exactly `length` bytes of the file from `offset`.
base::Result<std::string> read_office_range(const std::string& path, std::uint64_t offset, std::uint64_t length);

// One half of an Office URL path: hex digits (either case), two per byte, of UTF-8 text.
base::Result<std::string> parse_office_url(std::string_view hex);

struct MediaPart {
  std::string bytes;
  std::string mime;
};

// The media part named by a request path "/<hex package path>.<hex part name>" (any number of leading
// slashes).
base::Result<MediaPart> read_office_media_part(std::string_view uri_path);

// Held by whoever serves an `office` request, from the URL's parsing to the end of the part's read, so
// that a page full of pictures inflates them one after another.
std::mutex& office_scheme_lock();

// The answer to one `office` request: 200 with the part, or 404 with the error text. Blocks.
shell::SchemeAnswer serve_office_media(std::string_view uri_path);
// The `office` scheme's handler, which the shell runs as a job on its blocking pool.
shell::SchemeAnswer handle_office_protocol(const shell::SchemeRequest& request);

// The font pack: `manifest.json` in `folder` read, checked and answered as JSON {fonts, warnings}.
base::Result<std::string> read_font_pack(const std::filesystem::path& folder);

shell::Answer cmd_read_office_index(shell::Invocation& inv);
shell::Answer cmd_read_office_range(shell::Invocation& inv);
shell::Answer cmd_read_pptx_font_pack(shell::Invocation& inv);

std::span<const shell::CommandRow> command_rows();

}  // namespace vesk::office_package
