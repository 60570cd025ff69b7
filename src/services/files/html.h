// The text of a local web page for the web-page view: decoded by byte-order mark, declared charset, UTF-8
// or windows-1252; or read as UTF-8 with its local resources inlined as data: URIs.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vesk::files {

inline constexpr std::size_t kHtmlSourceCap = 67108864;
inline constexpr std::size_t kCharsetWindow = 8192;

base::Result<std::string> read_html_source(const std::string& path);
// The decoding of read_html_source over bytes already read.
std::string decode_html_bytes(std::string_view bytes);
// The label of the first charset declaration in the text, if any.
std::optional<std::string> find_charset_label(std::string_view text);

base::Result<std::string> read_html_inlined(const std::string& path);
std::string inline_html_resources(std::string_view html, const std::string& base_dir);
// Only regular files are read, and no more than the size they had when opened, so a pipe, a device or a
// file that keeps growing cannot hold the reader up.
std::optional<std::string> resource_to_data_uri(std::string_view ref, const std::string& base_dir);

std::string_view mime_for_extension(std::string_view path);

}  // namespace vesk::files
