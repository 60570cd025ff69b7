// Packages made by the tests themselves, with libzip: those too large or too many-entried to commit, and
// declared sizes that lie about their content.
#pragma once

#include <zip.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace vesk::office_package::test {

struct Part {
  std::string name;
  std::string data;
};

// A ZIP with every part deflated (folder entries, named with a trailing "/", stay empty).
inline std::string make_zip(const std::vector<Part>& parts) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_source_keep(buffer);
  zip_t* za = zip_open_from_source(buffer, ZIP_TRUNCATE, &err);
  if (!za) throw std::runtime_error(zip_error_strerror(&err));
  for (const auto& p : parts) {
    if (!p.name.empty() && p.name.back() == '/') {
      zip_dir_add(za, p.name.c_str(), ZIP_FL_ENC_UTF_8);
      continue;
    }
    zip_source_t* src = zip_source_buffer(za, p.data.data(), p.data.size(), 0);
    zip_int64_t i = zip_file_add(za, p.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (i < 0) throw std::runtime_error(zip_strerror(za));
    zip_set_file_compression(za, static_cast<zip_uint64_t>(i), ZIP_CM_DEFLATE, 1);
  }
  if (zip_close(za) != 0) throw std::runtime_error(zip_strerror(za));
  zip_stat_t st;
  zip_source_stat(buffer, &st);
  zip_source_open(buffer);
  std::string out(static_cast<std::size_t>(st.size), '\0');
  zip_source_read(buffer, out.data(), out.size());
  zip_source_close(buffer);
  zip_source_free(buffer);
  return out;
}

inline std::uint32_t get32(const std::string& s, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}
inline std::uint16_t get16(const std::string& s, std::size_t at) {
  std::uint16_t v;
  std::memcpy(&v, s.data() + at, 2);
  return v;
}
inline void put32(std::string& s, std::size_t at, std::uint32_t v) { std::memcpy(s.data() + at, &v, 4); }

// Rewrites the uncompressed size that the central directory and the local header declare for `name`,
// leaving the content as it is: a part that lies about what it inflates to.
inline void declare_size(std::string& zip, const std::string& name, std::uint32_t size) {
  std::size_t eocd = zip.rfind(std::string("PK\x05\x06", 4));
  if (eocd == std::string::npos) throw std::runtime_error("no end of central directory");
  std::size_t at = get32(zip, eocd + 16);
  std::uint16_t count = get16(zip, eocd + 10);
  for (std::uint16_t i = 0; i < count; ++i) {
    std::uint16_t name_len = get16(zip, at + 28), extra = get16(zip, at + 30), comment = get16(zip, at + 32);
    if (zip.compare(at + 46, name_len, name) == 0) {
      put32(zip, at + 24, size);
      put32(zip, get32(zip, at + 42) + 22, size);
      return;
    }
    at += 46u + name_len + extra + comment;
  }
  throw std::runtime_error("no entry " + name);
}

}  // namespace vesk::office_package::test
