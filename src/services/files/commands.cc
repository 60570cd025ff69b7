/*
 * Turns named commands from the page into file-system work and the results back into answers. A
 * typical handler takes its arguments out of the Invocation, calls one function of the file,
 * version or HTML code, and converts the returned Result into an Answer, stopping at the first
 * error. Small helpers at the top fix the shape of those answers: null, text, a byte array or a
 * record with ordered keys. The table at the end ties each command name to its handler and to the
 * kind, Sync or Async, that decides where it runs. The handlers keep no state between calls, so
 * what two commands share is the disk itself.
 */
#include "services/files/commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/base64.h"
#include "base/fingerprint.h"
#include "base/utf8.h"
#include "platform/file_reader.h"
#include "platform/fsutil.h"
#include "services/files/file_ops.h"
#include "services/files/files.h"
#include "services/files/html.h"
#include "services/files/markdown_assets.h"
#include "services/files/plain_io.h"
#include "services/files/safe_save.h"
#include "services/files/versions.h"

namespace vesk::files {

using base::base64_decode;
using base::base64_encode;
using base::utf8_lossy;
using shell::Answer;
using shell::Bytes;
using shell::Invocation;
using shell::json;
using ordered = nlohmann::ordered_json;

namespace {

// Records whose keys the page reads in a fixed order.
Answer ordered_answer(const ordered& value) {
  // An indent of -1 gives compact output on one line. The replace handler matters for file names
  // and text that are not valid UTF-8: the bad bytes become U+FFFD, where the default handler
  // would throw in the middle of an answer.
  return Answer{Answer::Kind::Json, value.dump(-1, ' ', false, ordered::error_handler_t::replace)};
}

// A JSON array of byte values, written directly: a library array costs a node per byte.
Answer byte_array(std::string_view bytes) {
  // Four characters a byte, at most three digits and a comma, plus two brackets, is enough for the
  // longest case, so the string never has to grow while it is filled. Empty input skips the loop
  // and gives "[]".
  std::string out;
  out.reserve(bytes.size() * 4 + 2);
  out.push_back('[');
  char num[4];
  for (std::size_t k = 0; k < bytes.size(); ++k) {
    if (k) out.push_back(',');
    // The cast to unsigned char comes first because plain char may be signed: byte 0xFF would
    // otherwise turn into a huge number instead of 255.
    unsigned v = static_cast<unsigned char>(bytes[k]);
    int n = 0;
    // Digits are written from the left without leading zeros. For 205 this gives 205 / 100 = 2,
    // then 20 % 10 = 0, then 205 % 10 = 5; the middle test is on v itself, so the inner zero is
    // kept. For 7 only the last line writes.
    if (v >= 100) num[n++] = static_cast<char>('0' + v / 100);
    if (v >= 10) num[n++] = static_cast<char>('0' + v / 10 % 10);
    num[n++] = static_cast<char>('0' + v % 10);
    out.append(num, static_cast<std::size_t>(n));
  }
  out.push_back(']');
  return Answer{Answer::Kind::Json, std::move(out)};
}

// For commands that have nothing to report: success is a JSON null, and a failure carries the
// error text of the Result unchanged.
Answer null_or_error(const base::Result<void>& r) {
  return r.ok() ? Answer::of_json(nullptr) : Answer::of_error(r.error());
}

// Takes the Result by value so that a long text, such as a whole HTML page, can be moved into the
// JSON value instead of copied.
Answer text_or_error(base::Result<std::string> r) {
  return r.ok() ? Answer::of_json(json(std::move(r).value())) : Answer::of_error(r.error());
}

// Both outcomes have the same five keys, so the reader of the record need not test for their
// presence. What does not apply is null: a result without a new fingerprint or a snapshot still
// lists both.
ordered safe_write_record(const SafeWriteResult& r) {
  ordered o = ordered::object();
  o["outcome"] = r.written ? "written" : "conflict";
  o["previousFingerprint"] = r.previous_fingerprint;
  o["nextFingerprint"] = r.next_fingerprint ? ordered(*r.next_fingerprint) : ordered(nullptr);
  // A Linux path may hold any bytes, while a JSON string must be UTF-8, so the path is converted
  // for display here.
  o["snapshotPath"] = r.snapshot_path ? ordered(utf8_lossy(*r.snapshot_path)) : ordered(nullptr);
  o["durabilityWarning"] = nullptr;
  return o;
}

// The common end of the safe saves. The version store is located before anything is written, so a
// failure there leaves the file as it was. A conflict is not an error: it comes back as a normal
// record whose outcome is "conflict", and only a failed operation becomes an error answer.
Answer safe_write_answer(const std::string& path, std::string_view data, std::string_view expected) {
  auto root = version_store_root();
  if (!root.ok()) return Answer::of_error(root.error());
  auto r = safe_write(*root, path, data, expected);
  if (!r.ok()) return Answer::of_error(r.error());
  return ordered_answer(safe_write_record(*r));
}

// Shared by the flat and the deep listing, so that both give the page entries of one shape.
ordered dir_entry(const DirEntry& e) {
  ordered o = ordered::object();
  o["name"] = e.name;
  o["path"] = e.path;
  o["is_dir"] = e.is_dir;
  o["mtime"] = e.mtime;
  o["ctime"] = e.ctime;
  return o;
}

}  // namespace

// ---- reading and writing -------------------------------------------------------------------------------

Answer cmd_read_text_file(Invocation& inv) {
  std::string path = inv.path("path");
  // Only the text is returned here; a caller that also needs to know the encoding uses
  // cmd_read_text_file_decoded.
  auto r = read_text_file(path);
  if (!r.ok()) return Answer::of_error(r.error());
  return Answer::of_json(json(std::move(r).value()));
}

Answer cmd_read_text_file_decoded(Invocation& inv) {
  std::string path = inv.path("path");
  auto bytes = read_whole_file(path);
  if (!bytes.ok()) return Answer::of_error(bytes.error());
  // Reading and decoding are separate steps with separate errors, so a file that was read but
  // could not be decoded reports the decoder's message.
  auto decoded = decode_text(*bytes);
  if (!decoded.ok()) return Answer::of_error(decoded.error());
  ordered o = ordered::object();
  // The content is moved out, so decoded->content must not be used after this line; the encoding
  // is a separate field and still valid.
  o["content"] = std::move(decoded->content);
  o["encoding"] = decoded->encoding;
  return ordered_answer(o);
}

Answer cmd_read_binary_file(Invocation& inv) {
  std::string path = inv.path("path");
  auto bytes = read_whole_file(path);
  if (!bytes.ok()) return Answer::of_error(bytes.error());
  // Same reading as cmd_read_file_bytes, but the answer is JSON: a byte such as 200 takes four
  // characters with its comma. The raw form avoids that cost for large files.
  return byte_array(*bytes);
}

Answer cmd_read_file_bytes(Invocation& inv) {
  std::string path = inv.path("path");
  auto bytes = read_whole_file(path);
  if (!bytes.ok()) return Answer::of_error(bytes.error());
  // Moves the buffer into a raw answer, so the bytes go out without a JSON encoding and without
  // another copy made here.
  return Answer::of_raw(std::move(bytes).value());
}

Answer cmd_write_text_file(Invocation& inv) {
  std::string path = inv.path("path");
  std::string content = inv.text("content");
  // A plain write with no expected content to compare and no conflict outcome; saves that must
  // notice a change on disk go through safe_write_answer.
  return null_or_error(write_file_bytes(path, content));
}

Answer cmd_write_binary_file(Invocation& inv) {
  std::string path = inv.path("path");
  // The argument object stays in a local variable because the write below uses a view taken from
  // it.
  auto data = inv.byte_argument("data");
  return null_or_error(write_file_bytes(path, data.view()));
}

Answer cmd_write_base64_file(Invocation& inv) {
  std::string path = inv.path("path");
  std::string data = inv.text("data");
  // Decoding is finished before the file is touched, so malformed base64 leaves an existing file
  // alone.
  auto bytes = base64_decode(data);
  if (!bytes.ok()) return Answer::of_error(bytes.error());
  return null_or_error(write_file_bytes(path, *bytes));
}

Answer cmd_is_directory(Invocation& inv) {
  std::string path = inv.path("path");
  return Answer::of_json(is_directory(path));
}

// Linux applications keep no per-path sandbox grants: the path is accepted and nothing is kept.
Answer cmd_sandbox_remember_path(Invocation& inv) {
  (void)inv.text("path");
  // Success is reported so that a page which makes this call on every platform needs no special
  // case.
  return Answer::of_json(nullptr);
}

// ---- safe saves ------------------------------------------------------------------------------------------

Answer cmd_safe_write_text_file(Invocation& inv) {
  std::string path = inv.path("path");
  std::string content = inv.text("content");
  // The text the caller believes is on disk. It is compared by the safe save, and a mismatch
  // yields a conflict record rather than an overwrite.
  std::string expected = inv.text("expectedContent");
  return safe_write_answer(path, content, expected);
}

// A caller that holds only the fingerprint of what it loaded (the image editor, whose picture came through the
// asset scheme) names the expected content by it rather than sending it back: the file is read here, and while
// it still has that fingerprint its bytes are the expected ones of the usual safe save, which reads the file
// again under the path's lock, so a change between the two readings is still a conflict.
Answer cmd_safe_write_binary_file(Invocation& inv) {
  std::string path = inv.path("path");
  auto data = inv.byte_argument("data");
  // The fingerprint has precedence: when it is given, expectedData is not even asked for, so the
  // caller may leave it out.
  if (auto fingerprint = inv.opt_text("expectedFingerprint")) {
    auto current = read_whole_file(path);
    // The prefix separates a failure to read the current file from the errors of the save that
    // follows.
    if (!current.ok()) return Answer::of_error("SOURCE_READ:" + current.error());
    if (std::string now = base::content_fingerprint(*current); now != *fingerprint) {
      SafeWriteResult conflict;
      // The conflict record carries the fingerprint of what is on disk now, not the one the caller
      // sent, so the caller can see what it would have replaced. Nothing has been written at this
      // point.
      conflict.previous_fingerprint = now;
      return ordered_answer(safe_write_record(conflict));
    }
    return safe_write_answer(path, data.view(), *current);
  }
  auto expected = inv.byte_argument("expectedData");
  return safe_write_answer(path, data.view(), expected.view());
}

Answer cmd_replace_base64_file(Invocation& inv) {
  std::string path = inv.path("path");
  std::string data = inv.text("data");
  auto bytes = base64_decode(data);
  if (!bytes.ok()) return Answer::of_error(bytes.error());
  // An empty string can decode without error to no bytes at all. Replacing a file with that would
  // erase its content, so it is refused before replace_file_contents is called;
  // cmd_write_base64_file has no such check.
  if (bytes->empty()) return Answer::of_error("replace-empty");
  return null_or_error(replace_file_contents(path, *bytes));
}

// ---- versions --------------------------------------------------------------------------------------------

Answer cmd_list_file_versions(Invocation& inv) {
  std::string path = inv.path("path");
  auto root = version_store_root();
  if (!root.ok()) return Answer::of_error(root.error());
  // Versions are grouped by the path of their file, so the list covers this one path and not the
  // whole store.
  auto list = list_versions_in(version_dir_for(*root, path));
  if (!list.ok()) return Answer::of_error(list.error());
  ordered out = ordered::array();
  for (const auto& v : *list) {
    ordered o = ordered::object();
    o["id"] = v.id;
    o["createdAtMs"] = v.created_at_ms;
    o["size"] = v.size;
    o["fingerprint"] = v.fingerprint;
    out.push_back(std::move(o));
  }
  return ordered_answer(out);
}

Answer cmd_read_file_version(Invocation& inv) {
  std::string path = inv.path("path");
  std::string id = inv.text("versionId");
  auto root = version_store_root();
  if (!root.ok()) return Answer::of_error(root.error());
  // The id is looked up together with the path, and the file to read is whatever find_version
  // answers; the id is not joined into a path here.
  auto file = find_version(*root, path, id);
  if (!file.ok()) return Answer::of_error(file.error());
  auto bytes = read_whole_file(*file);
  // An error from the lookup passes through as it is, while a version that was found but could not
  // be read gets this prefix, so the two cases can be told apart.
  if (!bytes.ok()) return Answer::of_error("VERSION_READ:" + bytes.error());
  return byte_array(*bytes);
}

Answer cmd_delete_file_version(Invocation& inv) {
  std::string path = inv.path("path");
  std::string id = inv.text("versionId");
  auto root = version_store_root();
  if (!root.ok()) return Answer::of_error(root.error());
  auto file = find_version(*root, path, id);
  if (!file.ok()) return Answer::of_error(file.error());
  // errno is read straight after the failed unlink, before another call can change it. A version
  // already gone at this point is reported as an error too.
  if (::unlink(file->c_str()) != 0)
    return Answer::of_error("VERSION_DELETE:" + platform::os_error_text(errno));
  return Answer::of_json(nullptr);
}

// ---- file operations
// ---------------------------------------------------------------------------------------

Answer cmd_rename_file(Invocation& inv) {
  std::string from = inv.path("from");
  std::string to = inv.path("to");
  // Stays within one file system: rename_file has no copying fallback, unlike the two move
  // commands below.
  return null_or_error(rename_file(from, to));
}

Answer cmd_move_into_dir(Invocation& inv) {
  std::string from = inv.path("from");
  std::string dir = inv.path("dir");
  // The text returned is the path where the file ended up, which can differ from dir plus the old
  // name if that name was taken.
  return text_or_error(move_into_dir(from, dir));
}

Answer cmd_move_file_back(Invocation& inv) {
  std::string from = inv.path("from");
  std::string to = inv.path("to");
  return null_or_error(move_file_back(from, to));
}

Answer cmd_unique_path_in_dir(Invocation& inv) {
  std::string dir = inv.path("dir");
  std::string name = inv.name("name");
  // Only proposes a path and creates nothing, so the name can be taken by the time the caller uses
  // it.
  return text_or_error(unique_path_in_dir(dir, name));
}

Answer cmd_copy_file_to(Invocation& inv) {
  std::string src = inv.path("src");
  std::string dst = inv.path("dst");
  return null_or_error(copy_file_to(src, dst));
}

Answer cmd_list_dir(Invocation& inv) {
  std::string path = inv.path("path");
  auto list = list_dir(path);
  if (!list.ok()) return Answer::of_error(list.error());
  ordered out = ordered::array();
  // Entries keep the order list_dir gives them, which is that of the directory itself; a sorted
  // view is up to the caller.
  for (const auto& e : *list) out.push_back(dir_entry(e));
  return ordered_answer(out);
}

Answer cmd_list_dir_deep(Invocation& inv) {
  std::string path = inv.path("path");
  // Both limits are optional. With the default depth of 3 the walk covers the given folder and
  // three levels below it; with the default of 2000 it stops once that many files are collected.
  std::uint32_t max_depth = inv.opt_u32("maxDepth").value_or(3);
  std::uint64_t max_files = inv.opt_u64("maxFiles").value_or(2000);
  auto listing = list_dir_deep(path, max_depth, max_files);
  if (!listing.ok()) return Answer::of_error(listing.error());
  ordered entries = ordered::array();
  for (const auto& e : listing->entries) entries.push_back(dir_entry(e));
  ordered o = ordered::object();
  o["entries"] = std::move(entries);
  // Tells the page that a limit cut the walk short, so a short list is not mistaken for the
  // complete one.
  o["truncated"] = listing->truncated;
  return ordered_answer(o);
}

Answer cmd_stat_files(Invocation& inv) {
  std::vector<std::string> paths = inv.paths("paths");
  ordered out = ordered::array();
  // Paths that cannot be examined and folders are left out, so the answer may be shorter than the
  // request. Results must be matched by the path field, not by position.
  for (const auto& s : stat_files(paths)) {
    ordered o = ordered::object();
    o["path"] = s.path;
    o["name"] = s.name;
    o["size"] = s.size;
    o["mtime"] = s.mtime;
    out.push_back(std::move(o));
  }
  return ordered_answer(out);
}

Answer cmd_paths_readable(Invocation& inv) {
  std::vector<std::string> paths = inv.paths("paths");
  json out = json::array();
  // Here position does count: answer k belongs to path k, up to the cap that paths_readable sets.
  for (bool ok : paths_readable(paths)) out.push_back(ok);
  return Answer::of_json(out);
}

// Images go into documents as data URIs; past this size the document itself would become unworkable.
constexpr std::uint64_t kMaxDataUriFileBytes = std::uint64_t{50} << 20;

Answer cmd_file_to_data_uri(Invocation& inv) {
  std::string path = inv.path("path");
  // The limit, 52,428,800 bytes, goes into the read itself together with the error text to use, so
  // the size check does not need a separate step.
  auto bytes = platform::read_file(path, kMaxDataUriFileBytes, "image-too-large");
  if (!bytes.ok()) return Answer::of_error(bytes.error());
  // The type is chosen from the path's extension, not from the content. Base64 turns three bytes
  // into four characters, so a file of 50 MiB becomes a URI of about 70 million characters.
  std::string uri = "data:" + std::string(mime_for_extension(path)) + ";base64," + base64_encode(*bytes);
  return Answer::of_json(json(std::move(uri)));
}

Answer cmd_source_fingerprint(Invocation& inv) {
  std::string path = inv.path("path");
  // Registered under two command names, one for general binary files and one for PDF; both get the
  // same fingerprint of the file.
  return text_or_error(fingerprint_file(path));
}

// ---- HTML
// ------------------------------------------------------------------------------------------------------

Answer cmd_read_html_source(Invocation& inv) {
  std::string path = inv.path("path");
  return text_or_error(read_html_source(path));
}

Answer cmd_read_html_inlined(Invocation& inv) {
  std::string path = inv.path("path");
  // A separate command from the plain source read above, with the same error handling, so a viewer
  // can choose either form of the page.
  return text_or_error(read_html_inlined(path));
}

namespace {
using shell::CommandKind;
using shell::CommandRow;

// Every command that reads the file system runs on the worker pool: a slow disk, a vanished mount or an
// odd file must never hold the window. The writers that are synchronous stay so: on the main thread two
// of them never run at once. The binary safe save is the exception: its bodies are whole images and
// packages, whose reading, version and flushes held the window for seconds; it runs on the pool, where
// the per-path lock that every safe save holds from its first read to its answer keeps two saves of one
// file apart.
constexpr CommandRow kRows[] = {
    {"is_directory", CommandKind::Async, "files", &cmd_is_directory},
    {"read_binary_file", CommandKind::Async, "files", &cmd_read_binary_file},
    {"read_file_bytes", CommandKind::Async, "files", &cmd_read_file_bytes},
    {"read_pdf_bytes", CommandKind::Async, "files", &cmd_read_file_bytes},
    {"read_text_file", CommandKind::Async, "files", &cmd_read_text_file},
    {"read_text_file_decoded", CommandKind::Async, "files", &cmd_read_text_file_decoded},
    {"sandbox_remember_path", CommandKind::Sync, "files", &cmd_sandbox_remember_path},
    {"write_base64_file", CommandKind::Async, "files", &cmd_write_base64_file},
    {"write_binary_file", CommandKind::Sync, "files", &cmd_write_binary_file},
    {"write_text_file", CommandKind::Sync, "files", &cmd_write_text_file},
    {"replace_base64_file", CommandKind::Async, "files", &cmd_replace_base64_file},
    {"safe_write_binary_file", CommandKind::Async, "files", &cmd_safe_write_binary_file},
    {"safe_write_text_file", CommandKind::Sync, "files", &cmd_safe_write_text_file},
    {"delete_file_version", CommandKind::Sync, "files", &cmd_delete_file_version},
    {"list_file_versions", CommandKind::Async, "files", &cmd_list_file_versions},
    {"read_file_version", CommandKind::Async, "files", &cmd_read_file_version},
    {"binary_source_fingerprint", CommandKind::Async, "files", &cmd_source_fingerprint},
    {"copy_file_to", CommandKind::Async, "files", &cmd_copy_file_to},
    {"file_to_data_uri", CommandKind::Async, "files", &cmd_file_to_data_uri},
    {"list_dir", CommandKind::Async, "files", &cmd_list_dir},
    {"list_dir_deep", CommandKind::Async, "files", &cmd_list_dir_deep},
    {"move_file_back", CommandKind::Sync, "files", &cmd_move_file_back},
    {"move_into_dir", CommandKind::Sync, "files", &cmd_move_into_dir},
    {"paths_readable", CommandKind::Async, "files", &cmd_paths_readable},
    {"pdf_source_fingerprint", CommandKind::Async, "files", &cmd_source_fingerprint},
    {"rename_file", CommandKind::Sync, "files", &cmd_rename_file},
    {"stat_files", CommandKind::Async, "files", &cmd_stat_files},
    {"unique_path_in_dir", CommandKind::Async, "files", &cmd_unique_path_in_dir},
    {"read_html_inlined", CommandKind::Async, "viewers", &cmd_read_html_inlined},
    {"read_html_source", CommandKind::Async, "viewers", &cmd_read_html_source},
    {"save_markdown_asset", CommandKind::Async, "markdown", &cmd_save_markdown_asset},
    {"copy_markdown_asset", CommandKind::Async, "markdown", &cmd_copy_markdown_asset},
};
}  // namespace

// The span refers to a constant array with static storage, so it stays valid for the whole run and
// callers need not copy the rows.
std::span<const CommandRow> command_rows() { return kRows; }

}  // namespace vesk::files
