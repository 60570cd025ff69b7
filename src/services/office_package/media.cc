// The `office` scheme: one media part of a package per request.
#include <cstdint>
#include <mutex>

#include "base/utf8.h"
#include "services/office_package/office_package.h"
#include "services/office_package/zip_reader.h"

namespace vesk::office_package {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Looks only behind the last slash, so a dot in a folder name is not taken for an extension.
// Without a dot the result is empty, and media_type_for falls back to its generic type.
std::string_view extension_of(std::string_view name) {
  std::string_view last = name.substr(name.rfind('/') == std::string_view::npos ? 0 : name.rfind('/') + 1);
  auto dot = last.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : last.substr(dot + 1);
}

std::string media_type_for(std::string_view name) {
  std::string ext(extension_of(name));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "bmp") return "image/bmp";
  if (ext == "webp") return "image/webp";
  if (ext == "svg") return "image/svg+xml";
  return "application/octet-stream";
}

}  // namespace

// Two hex digits of either case make one byte: "2F61" becomes "/a". Empty input gives an empty
// string. UTF-8 is checked on the finished text because one character may span several pairs.
base::Result<std::string> parse_office_url(std::string_view hex) {
  if (hex.size() % 2 != 0) return base::Error{"invalid Office URL"};
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int hi = hex_value(hex[i]);
    int lo = hex_value(hex[i + 1]);
    if (hi < 0 || lo < 0) return base::Error{"invalid Office URL"};
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  if (auto fault = base::utf8_fault(out)) return base::Error{base::describe(*fault)};
  return out;
}

base::Result<MediaPart> read_office_media_part(std::string_view uri_path) {
  while (!uri_path.empty() && uri_path.front() == '/') uri_path.remove_prefix(1);
  // Hex digits contain no dot, so the first one must be the separator. A second dot ends up in the
  // part's half and fails there as a bad digit.
  auto dot = uri_path.find('.');
  if (dot == std::string_view::npos) return base::Error{"invalid Office URL"};
  auto package = parse_office_url(uri_path.substr(0, dot));
  if (!package.ok()) return base::Error{package.error()};
  auto part = parse_office_url(uri_path.substr(dot + 1));
  if (!part.ok()) return base::Error{part.error()};
  // A NUL would cut the path short where the file is opened, after the extension test saw the whole text.
  if (package->find('\0') != std::string::npos || part->find('\0') != std::string::npos) {
    return base::Error{"invalid Office URL"};
  }
  // Tested before the package is opened, so a request for any other part costs no file access.
  if (!is_media_part(*part)) return base::Error{"not an Office media part"};
  MediaPart media;
  media.mime = media_type_for(*part);

  auto archive = check_ooxml(*package);
  if (!archive.ok()) return base::Error{archive.error()};
  zip_t* za = archive->get();
  zip_int64_t index = zip_name_locate(za, part->c_str(), ZIP_FL_ENC_GUESS);
  if (index < 0) return base::Error{zip_error_text(za)};
  zip_stat_t st;
  if (zip_stat_index(za, static_cast<zip_uint64_t>(index), 0, &st) != 0) return base::Error{zip_error_text(za)};
  // The declared size allows an early refusal and counts as 0 when the archive gives none. The
  // capped read still reports through over when the actual data passes the limit.
  std::uint64_t declared = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
  if (declared > kPartLimit) return base::Error{"Office image exceeds the per-image limit"};
  bool over = false;
  auto bytes = read_part_capped(za, static_cast<zip_uint64_t>(index), declared, kPartLimit, over);
  if (!bytes.ok()) return base::Error{bytes.error()};
  if (over) return base::Error{"Office image expands beyond the safe limit"};
  media.bytes = std::move(*bytes);
  return media;
}

// One lock shared by all callers, created on first use; the language makes that initialisation
// thread-safe.
std::mutex& office_scheme_lock() {
  static std::mutex lock;
  return lock;
}

shell::SchemeAnswer serve_office_media(std::string_view uri_path) {
  if (uri_path.empty()) uri_path = "/";
  // A placeholder, so that the result outlives the block holding the lock. Packages are read one
  // at a time here, while the answer is built after the lock is released.
  base::Result<MediaPart> media = base::Error{""};
  {
    std::lock_guard hold(office_scheme_lock());
    media = read_office_media_part(uri_path);
  }
  // Every failure becomes a 404, whether the URL is malformed, the package cannot be read or the
  // part is too large; only the text tells them apart.
  if (!media.ok()) return shell::SchemeAnswer::failure(404, media.error());
  shell::SchemeAnswer answer;
  answer.status = 200;
  answer.content_type = media->mime;
  answer.headers = {{"Cache-Control", "no-store"}};
  answer.body = std::move(media->bytes);
  return answer;
}

shell::SchemeAnswer handle_office_protocol(const shell::SchemeRequest& request) {
  return serve_office_media(request.path);
}

}  // namespace vesk::office_package
