// Bodies of the file, version and HTML commands; their rows are in commands.cc.
#pragma once

#include "shell/invocation.h"

namespace vesk::files {

// Reading and writing
shell::Answer cmd_read_text_file(shell::Invocation& inv);
// Answers an object with the text and the encoding it was decoded from.
shell::Answer cmd_read_text_file_decoded(shell::Invocation& inv);
// Answers a JSON array of numbers, one for each byte.
shell::Answer cmd_read_binary_file(shell::Invocation& inv);
shell::Answer cmd_read_file_bytes(shell::Invocation& inv);  // also read_pdf_bytes
shell::Answer cmd_write_text_file(shell::Invocation& inv);
shell::Answer cmd_write_binary_file(shell::Invocation& inv);
// Bad base64 is an error and leaves the file untouched.
shell::Answer cmd_write_base64_file(shell::Invocation& inv);
shell::Answer cmd_is_directory(shell::Invocation& inv);
shell::Answer cmd_sandbox_remember_path(shell::Invocation& inv);

// Safe saves
shell::Answer cmd_safe_write_text_file(shell::Invocation& inv);
// Takes expectedFingerprint or, without it, expectedData; a mismatch is a "conflict" record, not
// an error.
shell::Answer cmd_safe_write_binary_file(shell::Invocation& inv);
// Refuses data that decodes to nothing.
shell::Answer cmd_replace_base64_file(shell::Invocation& inv);

// Versions
shell::Answer cmd_list_file_versions(shell::Invocation& inv);
// Answers the bytes in the same form as cmd_read_binary_file.
shell::Answer cmd_read_file_version(shell::Invocation& inv);
shell::Answer cmd_delete_file_version(shell::Invocation& inv);

// File operations
shell::Answer cmd_rename_file(shell::Invocation& inv);
// Answers the final path, which may have a number added.
shell::Answer cmd_move_into_dir(shell::Invocation& inv);
// Needs the exact target to be free; no number is added.
shell::Answer cmd_move_file_back(shell::Invocation& inv);
shell::Answer cmd_unique_path_in_dir(shell::Invocation& inv);
shell::Answer cmd_copy_file_to(shell::Invocation& inv);
shell::Answer cmd_list_dir(shell::Invocation& inv);
// Lists files only; folders are walked but not reported.
shell::Answer cmd_list_dir_deep(shell::Invocation& inv);
// Leaves out folders and paths it cannot examine.
shell::Answer cmd_stat_files(shell::Invocation& inv);
// Answers one boolean for each path, for the first 500 paths.
shell::Answer cmd_paths_readable(shell::Invocation& inv);
shell::Answer cmd_file_to_data_uri(shell::Invocation& inv);
shell::Answer cmd_source_fingerprint(shell::Invocation& inv);  // binary_source_fingerprint, pdf_source_fingerprint

// HTML
shell::Answer cmd_read_html_source(shell::Invocation& inv);
shell::Answer cmd_read_html_inlined(shell::Invocation& inv);

}  // namespace vesk::files
