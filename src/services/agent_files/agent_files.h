// The files of the outside agent and the command-line tool in the data folder that the page cannot handle
// safely through the plain app-data commands: the open-request files (listed with their content, deleted
// one by one), the open results (published whole and only once) and the chat images.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "shell/command_table.h"

namespace vesk::agent_files {

struct RequestFile {
  std::string name;
  std::string content;
};

// The newest 128 open-request files of `dir` (regular files, no links, at most 65,536 bytes of UTF-8), in
// name order. A file that cannot be read or is not UTF-8 is left out and named on standard error, so one bad
// file does not hide every later request.
base::Result<std::vector<RequestFile>> list_request_files(const std::filesystem::path& dir);
base::Result<void> remove_request_file(const std::filesystem::path& dir, std::string_view name);
// Publishes `content` under `name` once: the same content again is no error, other content is
// "OPEN_RESULT_TERMINAL_EXISTS".
base::Result<void> publish_result_file(const std::filesystem::path& dir, std::string_view name,
                                       std::string_view content);

inline constexpr std::size_t kMaxChatImageBytes = 20971520;
inline constexpr std::int64_t kChatImageKeepSeconds = 604800;
// Stores a decoded image under `folder` (created when missing), pruning "shot-" files older than seven days
// measured from `now_s`; the stored file's path.
base::Result<std::filesystem::path> store_chat_image(const std::filesystem::path& folder, std::string_view bytes,
                                                     std::int64_t now_s, std::uint32_t now_ns);
// Whether base64 `text` decodes to more than the chat-image cap, judged from its length alone, so that an
// oversized image is refused before it is decoded (two padding characters at most are allowed for).
bool chat_image_text_too_large(std::string_view text);
// "png", "jpg", "webp", "gif" or "" for anything else.
std::string image_extension(std::string_view bytes);

shell::Answer cmd_list_open_request_files(shell::Invocation& inv);
shell::Answer cmd_remove_open_request_file(shell::Invocation& inv);
shell::Answer cmd_write_open_result_file(shell::Invocation& inv);
shell::Answer cmd_save_chat_image(shell::Invocation& inv);

std::span<const shell::CommandRow> command_rows();

}  // namespace vesk::agent_files
