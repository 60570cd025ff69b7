// Bodies of the file, version and HTML commands of the command table.
#pragma once

#include "lib/commands/invocation.h"

namespace vesk::lib::files {

// Reading and writing
shell::Answer cmd_read_text_file(Invocation& inv);
// Each body here has the `Handler` signature, so a table row can hold it as a plain function
// pointer.
shell::Answer cmd_read_text_file_decoded(Invocation& inv);
shell::Answer cmd_read_binary_file(Invocation& inv);
// One body can serve two command names because the name sits in the row, not in the function; a
// change here alters both.
shell::Answer cmd_read_file_bytes(Invocation& inv);  // also read_pdf_bytes
shell::Answer cmd_write_text_file(Invocation& inv);
shell::Answer cmd_write_binary_file(Invocation& inv);
shell::Answer cmd_write_base64_file(Invocation& inv);
shell::Answer cmd_is_directory(Invocation& inv);
shell::Answer cmd_sandbox_remember_path(Invocation& inv);

// Safe saves
shell::Answer cmd_safe_write_text_file(Invocation& inv);
// A failure may be returned as an error answer or thrown: run_row turns the exception into an
// error answer.
shell::Answer cmd_safe_write_binary_file(Invocation& inv);
shell::Answer cmd_replace_base64_file(Invocation& inv);

// Versions
shell::Answer cmd_list_file_versions(Invocation& inv);
shell::Answer cmd_read_file_version(Invocation& inv);
shell::Answer cmd_delete_file_version(Invocation& inv);

// File operations
shell::Answer cmd_rename_file(Invocation& inv);
// Arguments have to be read before the first change on disk: an argument error thrown after the
// move would reject a call that has already moved the file.
shell::Answer cmd_move_into_dir(Invocation& inv);
shell::Answer cmd_move_file_back(Invocation& inv);
shell::Answer cmd_unique_path_in_dir(Invocation& inv);
shell::Answer cmd_copy_file_to(Invocation& inv);
shell::Answer cmd_list_dir(Invocation& inv);
shell::Answer cmd_list_dir_deep(Invocation& inv);
shell::Answer cmd_stat_files(Invocation& inv);
shell::Answer cmd_paths_readable(Invocation& inv);
shell::Answer cmd_file_to_data_uri(Invocation& inv);
shell::Answer cmd_source_fingerprint(Invocation& inv);  // binary_source_fingerprint, pdf_source_fingerprint

// HTML
shell::Answer cmd_read_html_source(Invocation& inv);
shell::Answer cmd_read_html_inlined(Invocation& inv);

}  // namespace vesk::lib::files
