// The part index over a package in memory, and the halves of an Office URL. Input beginning with "PK" is
// a package; anything else is a URL path, split at its first "." as the scheme does.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "services/office_package/office_package.h"
#include "services/office_package/zip_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  using namespace vesk::office_package;
  if (input.starts_with("PK")) {
    auto archive = open_zip_bytes(input);
    if (archive.ok()) (void)build_office_index(archive->get());
    return 0;
  }
  while (!input.empty() && input.front() == '/') input.remove_prefix(1);
  auto dot = input.find('.');
  (void)parse_office_url(input.substr(0, dot));
  if (dot != std::string_view::npos) (void)parse_office_url(input.substr(dot + 1));
  return 0;
}
