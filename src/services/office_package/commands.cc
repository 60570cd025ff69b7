/*
 * Each command handler takes what it needs from the invocation, calls one of the package's readers
 * and wraps the result, or its error text, in an Answer. The two package reads answer raw bytes,
 * while the font pack command ignores its invocation and answers JSON text. A table binds the
 * handlers to their command names, and command_rows hands it out.
 */
#include <system_error>

#include "platform/data_folder.h"
#include "platform/fsutil.h"
#include "services/office_package/office_package.h"

namespace vesk::office_package {

using shell::Answer;
using shell::Invocation;

Answer cmd_read_office_index(Invocation& inv) {
  std::string path = inv.path("path");
  auto index = read_office_index(path);
  return index.ok() ? Answer::of_raw(std::move(*index)) : Answer::of_error(index.error());
}

Answer cmd_read_office_range(Invocation& inv) {
  std::string path = inv.path("path");
  std::uint64_t offset = inv.u64("offset");
  std::uint64_t length = inv.u64("length");
  auto bytes = read_office_range(path, offset, length);
  return bytes.ok() ? Answer::of_raw(std::move(*bytes)) : Answer::of_error(bytes.error());
}

Answer cmd_read_pptx_font_pack(Invocation&) {
  auto dir = platform::resolve_data_dir();
  if (!dir.ok()) return Answer::of_error(dir.error());
  std::filesystem::path folder = *dir / "pptx-fonts";
  std::error_code ec;
  // An existing folder is no error here. A newly made one has no manifest, which read_font_pack
  // answers with an empty pack.
  std::filesystem::create_directories(folder, ec);
  if (ec) return Answer::of_error(platform::os_error_text(ec.value()));
  auto pack = read_font_pack(folder);
  return pack.ok() ? Answer{Answer::Kind::Json, std::move(*pack)} : Answer::of_error(pack.error());
}

namespace {
using shell::CommandKind;
constexpr shell::CommandRow kRows[] = {
    {"read_office_index", CommandKind::Async, "office", &cmd_read_office_index},
    {"read_office_range", CommandKind::Async, "office", &cmd_read_office_range},
    {"read_pptx_font_pack", CommandKind::Sync, "office", &cmd_read_pptx_font_pack},
};
}  // namespace

std::span<const shell::CommandRow> command_rows() { return kRows; }

}  // namespace vesk::office_package
