// libzip over the user's file: the package test and opening shared by the index and the scheme, and the
// one way a part's content is read, through a cap that a lying size field cannot get past.
#pragma once

#include <zip.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vesk::office_package {

struct ZipDiscard {
  void operator()(zip_t* za) const { zip_discard(za); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipDiscard>;

// True for an extension (compared without regard to ASCII case) of docx, xlsx or xlsm.
bool has_ooxml_extension(std::string_view path);

// The extension test ("not an OOXML document"), the file opened through platform::ReadableFile (the
// system's text) and its ZIP directory read (libzip's text).
base::Result<ZipArchive> check_ooxml(const std::string& path);

// A ZIP archive over bytes in memory, which must outlive it.
base::Result<ZipArchive> open_zip_bytes(std::string_view bytes);

// The inflated content of entry `index`, reading at most `cap` + 1 bytes; `over` tells whether more than
// `cap` came. `expected` (the declared size, at most `cap`) only sizes the buffer. A failed open or read
// answers libzip's text.
base::Result<std::string> read_part_capped(zip_t* za, zip_uint64_t index, std::uint64_t expected, std::uint64_t cap,
                                           bool& over);

// The part index of an open package (read_office_index after check_ooxml).
base::Result<std::string> build_office_index(zip_t* za);

// libzip's text for an archive's last error.
std::string zip_error_text(zip_t* za);

}  // namespace vesk::office_package
