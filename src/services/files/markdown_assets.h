// The asset folder beside a Markdown document ("notes.md" keeps its images in "notes.assets"): storing
// bytes and copying files into it under safe, free names, answered as references relative to the
// document's folder.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/invocation.h"

namespace vesk::files {

// Control characters and \ / : * ? " < > | become "-"; white space is trimmed and leading dots dropped;
// nothing left gives "image.png".
std::string sanitize_file_name(std::string_view name);

// The path of the first name among `name`, stem-2.ext ... stem-9999.ext that nothing occupies; "NO_FREE_NAME".
base::Result<std::string> unique_asset_name(const std::string& folder, std::string_view name);

// Both answer "<stem>.assets/<file name>". The new file is created exclusively (never over an existing
// name or through a link), the next free name taken when another writer got there first.
base::Result<std::string> save_markdown_asset(std::string_view doc_path, std::string_view name,
                                               std::string_view base64_data);
base::Result<std::string> copy_markdown_asset(std::string_view doc_path, std::string_view source);

shell::Answer cmd_save_markdown_asset(shell::Invocation& inv);
shell::Answer cmd_copy_markdown_asset(shell::Invocation& inv);

}  // namespace vesk::files
