// The file service: what the page reads and writes on disk. Its nouns, each in a header of its own:
//   plain_io.h         whole-file reads (text, decoded text, bytes) and plain writes
//   safe_save.h        safe saves: replace a file only while it holds what the page loaded
//   versions.h         the bounded store of earlier contents of safely saved files
//   file_ops.h         rename, move with undo, free names, copies, listings, status
//   html.h             a local web page's source, decoded or with its resources inlined
//   markdown_assets.h  the asset folder beside a Markdown document
//   path_names.h       path names read the way the page's paths are meant
// and the command rows it adds to the application's table (commands.cc).
#pragma once

#include <span>

#include "shell/command_table.h"

namespace vesk::files {

std::span<const shell::CommandRow> command_rows();

}  // namespace vesk::files
