// Plain whole-file reads and writes for the page: text, decoded text, bytes, base64.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vesk::files {

// The whole file as bytes, following links; the system error text on failure.
base::Result<std::string> read_whole_file(const std::string& path);

// The whole file as UTF-8 text; "stream did not contain valid UTF-8" when it is not.
base::Result<std::string> read_text_file(const std::string& path);

struct DecodedText {
  std::string content;
  std::string encoding;  // "UTF-8", "UTF-16LE", "UTF-16BE" or "GB18030"
};
// A UTF-16 byte-order mark, else UTF-8, else GB18030 when no byte is zero.
base::Result<DecodedText> decode_text(std::string_view bytes);

// Replaces the file's content with `bytes`. A read-only file is made writable first and stays so. An
// existing regular file is replaced through a temporary sibling, so a failure (a full disk, say) leaves the
// old content whole; links are followed to the file they name. Where a replacement could not keep what the
// file is (its owner, its other hard links) or its folder refuses new names, it is written in place. The
// system error text on failure.
base::Result<void> write_file_bytes(const std::string& path, std::string_view bytes);

// The replacement behind write_file_bytes: `fill` writes the new content into the descriptor it is given
// and answers 0 or an errno.
base::Result<void> write_replacing(const std::string& path, const std::function<int(int fd)>& fill);

bool is_directory(const std::string& path);

// The fingerprint of a file streamed through one 64 KiB buffer; the system error text on failure.
base::Result<std::string> fingerprint_file(const std::string& path);

}  // namespace vesk::files
