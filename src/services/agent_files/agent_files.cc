/*
 * Lists and removes open-request files, publishes open results once, and stores chat images. The
 * command handlers at the end resolve the data folder and hand it to functions that take the
 * folder as an argument, which is how the tests run them on scratch folders. Nothing is shared in
 * memory between calls; concurrent writers are kept apart by file system calls that refuse an
 * existing name. A result is written under a temporary name and then linked into place, while an
 * image is written straight to its final name.
 */
#include "services/agent_files/agent_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string_view>

#include "base/base64.h"
#include "base/utf8.h"
#include "platform/data_folder.h"
#include "platform/fsutil.h"
#include "protocol/control_files.h"

namespace vesk::agent_files {

namespace fs = std::filesystem;
using base::Error;
using base::Result;
using platform::os_error_text;
using platform::UniqueFd;

namespace {

// These texts reach the caller of a command as they stand, and the tests compare them word for
// word.
constexpr const char* kBadRequestName = "非法的 open request 文件名";
constexpr const char* kBadResult = "非法的 open result";
constexpr const char* kTerminalExists = "OPEN_RESULT_TERMINAL_EXISTS";

// Reads a regular file that is not a link, at most `limit` bytes; errno on failure, EFBIG when longer.
// (ReadableFile follows links, and a request file must never lead the page to a file elsewhere.)
int read_small_file(int dirfd, const char* name, std::size_t limit, std::string& out) {
  // O_NOFOLLOW refuses a link as the last path component, and O_NONBLOCK keeps the open of a FIFO
  // from waiting for a writer. The type is then checked on the open descriptor, so the file
  // checked is the file read.
  int fd = ::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  UniqueFd owned(fd);
  struct stat st{};
  if (::fstat(fd, &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  out.clear();
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // The limit is tested on the bytes read, not on st_size, because the file may grow meanwhile.
    // Exactly `limit` bytes pass; on EFBIG, `out` may exceed the limit by up to one buffer.
    if (out.size() > limit) return EFBIG;
  }
  return 0;
}

struct Listed {
  std::string name;
  std::int64_t mtime_ns;
};

}  // namespace

// Works in two passes: names and times are collected and cut to the newest, and only then are the
// survivors opened. A survivor skipped in the second pass is not replaced by an older file, so the
// result can be shorter than the limit.
Result<std::vector<RequestFile>> list_request_files(const fs::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    // A folder that does not exist holds no requests, which is no failure.
    if (errno == ENOENT) return std::vector<RequestFile>{};
    return Error{os_error_text(errno)};
  }
  std::vector<Listed> kept;
  // This descriptor belongs to `d` and is closed with it, so the directory must stay open until
  // the reads below are done.
  int dfd = ::dirfd(d);
  for (;;) {
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (!e) break;
    std::string_view name = e->d_name;
    // A name that is not UTF-8 could not be named back to remove it; it is no request the tool wrote.
    if (!base::is_utf8(name) || !protocol::is_request_file_name(name)) continue;
    struct stat st{};
    // The entry itself is examined, so a link fails the regular-file test even when it points to a
    // regular file. An entry that vanished since the scan is passed over.
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > protocol::kMaxControlFileBytes) continue;
    // `name` points into the directory entry, which the next readdir may overwrite, hence the
    // copy.
    kept.push_back({std::string(name), static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec});
  }
  // Newest first. Equal times fall back to the name, otherwise the files lost at the cut would
  // depend on the order of the directory.
  std::sort(kept.begin(), kept.end(), [](const Listed& a, const Listed& b) {
    return a.mtime_ns != b.mtime_ns ? a.mtime_ns > b.mtime_ns : a.name < b.name;
  });
  if (kept.size() > protocol::kMaxListedRequests) kept.resize(protocol::kMaxListedRequests);
  // The first order served only to choose the files; callers get them by name.
  std::sort(kept.begin(), kept.end(), [](const Listed& a, const Listed& b) { return a.name < b.name; });
  std::vector<RequestFile> out;
  for (const auto& k : kept) {
    std::string content;
    int err = read_small_file(dfd, k.name.c_str(), protocol::kMaxControlFileBytes, content);
    if (err == ENOENT) continue;  // answered and removed meanwhile
    if (err != 0 || !base::is_utf8(content)) {
      // One unreadable request must not stop every later one: it is skipped and named where the
      // developer looks.
      std::fprintf(stderr, "vesk: open request %s skipped: %s\n", k.name.c_str(),
                   err != 0 ? os_error_text(err).c_str() : "not UTF-8");
      continue;
    }
    out.push_back({k.name, std::move(content)});
  }
  ::closedir(d);
  return out;
}

Result<void> remove_request_file(const fs::path& dir, std::string_view name) {
  // Must come before the path is built: the name rule refuses separators and "..", which keeps the
  // path inside `dir`.
  if (!protocol::is_request_file_name(name)) return Error{kBadRequestName};
  fs::path p = dir / std::string(name);
  // A file that is already gone counts as removed, so a repeated call succeeds.
  if (::unlink(p.c_str()) != 0 && errno != ENOENT) return Error{os_error_text(errno)};
  return {};
}

Result<void> publish_result_file(const fs::path& dir, std::string_view name, std::string_view content) {
  if (!protocol::is_result_file_name(name) || content.size() > protocol::kMaxControlFileBytes) return Error{kBadResult};
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Error{os_error_text(ec.value())};
  const fs::path target = dir / std::string(name);
  // What is already published: the same bytes are this very answer, other bytes a different one.
  auto published = [&](bool& same) -> int {
    std::string existing;
    int err = read_small_file(AT_FDCWD, target.c_str(), protocol::kMaxControlFileBytes, existing);
    // `content` is within the limit here, so a longer file cannot equal it, and neither can
    // something that is no regular file. Both count as a different answer instead of a read error.
    if (err == EFBIG || err == EINVAL) {
      same = false;
      return 0;
    }
    if (err != 0) return err;
    same = existing == content;
    return 0;
  };
  struct stat st{};
  // Settles the common repeat without writing anything. It does not guard against another process
  // publishing right after it; the link below does.
  if (::lstat(target.c_str(), &st) == 0) {
    bool same = false;
    if (int err = published(same)) return Error{os_error_text(err)};
    return same ? Result<void>{} : Error{kTerminalExists};
  }

  // The temporary file lies beside the target because a hard link cannot cross file systems. Its
  // leading dot keeps it from matching the result names, and the process id and time keep writers
  // apart.
  const fs::path temp = dir / ("." + std::string(name) + "." + std::to_string(::getpid()) + "-" +
                               std::to_string(platform::now_unix_ns()) + ".tmp");
  UniqueFd fd = platform::open_fd(temp.string(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (!fd.valid()) return Error{os_error_text(errno)};
  int err = platform::write_all(fd.get(), content);
  // The content is synced before the final name exists. In the other order, a crash could leave a
  // published name with incomplete content.
  if (!err) err = platform::sync_fd(fd.get());
  if (!err) err = fd.close_checked();
  if (err) {
    // After a failed write or sync the descriptor is still open, so it is dropped before the file
    // is removed.
    fd.reset();
    ::unlink(temp.c_str());
    return Error{os_error_text(err)};
  }
  // A hard link never replaces a file; where the file system has no hard links, a rename that refuses an
  // existing target does the same.
  int link_err = ::link(temp.c_str(), target.c_str()) == 0 ? 0 : errno;
  if (link_err == EPERM || link_err == ENOTSUP || link_err == EOPNOTSUPP || link_err == EMLINK) {
    link_err = platform::rename_no_replace(temp.string(), target.string());
  }
  ::unlink(temp.c_str());
  // The temporary name has served its purpose on either path: after a link it was a second name
  // for the target, after a rename it no longer existed.
  if (link_err == 0) {
    (void)platform::sync_parent_dir(target.string());
    return {};
  }
  // Another process may have published between the first check and the link. If its bytes are the
  // same, this call has succeeded too; otherwise the link error is reported.
  bool same = false;
  if (::lstat(target.c_str(), &st) == 0 && published(same) == 0 && same) return {};
  return Error{"OPEN_RESULT_PUBLISH:" + os_error_text(link_err)};
}

// Four characters carry three bytes. The largest image, 20,971,520 bytes, takes 6,990,507 groups,
// which count as 20,971,521 and stay within the cap plus 2; one group more gives 20,971,524 and is
// refused. An image one byte over the cap still passes here and is caught by the exact check in
// store_chat_image.
bool chat_image_text_too_large(std::string_view text) { return text.size() / 4 * 3 > kMaxChatImageBytes + 2; }

std::string image_extension(std::string_view b) {
  // The length is tested first because substr throws when its start lies beyond the end.
  auto starts = [&](std::string_view sig, std::size_t at = 0) { return b.size() >= at + sig.size() && b.substr(at, sig.size()) == sig; };
  if (starts("\x89PNG")) return "png";
  if (starts("\xFF\xD8\xFF")) return "jpg";
  // Bytes 4 to 7 hold a size that is not looked at. The 12 header bytes alone are not enough; at
  // least one more must follow.
  if (b.size() >= 13 && starts("RIFF") && starts("WEBP", 8)) return "webp";
  if (starts("GIF8")) return "gif";
  return "";
}

// The size and signature checks come first, so a refused image neither creates the folder nor
// prunes it. The time is passed in, which lets tests choose both age and file name.
Result<fs::path> store_chat_image(const fs::path& folder, std::string_view bytes, std::int64_t now_s,
                                  std::uint32_t now_ns) {
  if (bytes.size() > kMaxChatImageBytes) return Error{"chat-image-too-large"};
  std::string ext = image_extension(bytes);
  if (ext.empty()) return Error{"chat-image-not-an-image"};
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Error{os_error_text(ec.value())};

  // Pruning is a side task: a folder that cannot be opened or a file that cannot be deleted does
  // not stop the new image from being stored.
  if (DIR* d = ::opendir(folder.c_str())) {
    for (struct dirent* e; (e = ::readdir(d)) != nullptr;) {
      std::string_view name = e->d_name;
      if (name.size() < 5 || !name.starts_with("shot-")) continue;
      struct stat st{};
      if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      // A file dated in the future gets age 0 and is kept. The comparison is strict: 604,800
      // seconds stay, 604,801 go.
      std::int64_t age = std::max<std::int64_t>(0, now_s - static_cast<std::int64_t>(st.st_mtim.tv_sec));
      if (age > kChatImageKeepSeconds) (void)::unlinkat(::dirfd(d), e->d_name, 0);
    }
    ::closedir(d);
  }

  // Two stores on one clock reading would share a name: the later one takes the next free nanosecond
  // rather than replacing the earlier image.
  for (std::uint32_t ns = now_ns;; ++ns) {
    char digits[32];
    // Eight digits are a minimum width: 5000000 becomes 05000000, while 123456789 keeps its nine.
    std::snprintf(digits, sizeof digits, "%08u", ns);
    fs::path path = folder / ("shot-" + std::to_string(now_s) + "-" + digits + "." + ext);
    UniqueFd fd = platform::open_fd(path.string(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (!fd.valid()) {
      // O_EXCL reports a taken name as EEXIST, and the loop moves on by one. The bound ends the
      // search with an error instead of looping on.
      if (errno == EEXIST && ns - now_ns < 1000) continue;
      return Error{os_error_text(errno)};
    }
    int err = platform::write_all(fd.get(), bytes);
    if (!err) err = fd.close_checked();
    // The file already has its final name, so a partly written one must be removed.
    if (err) {
      ::unlink(path.c_str());
      return Error{os_error_text(err)};
    }
    return path;
  }
}

shell::Answer cmd_list_open_request_files(shell::Invocation&) {
  auto dir = platform::resolve_data_dir();
  if (!dir.ok()) return shell::Answer::of_error(dir.error());
  auto files = list_request_files(*dir);
  if (!files.ok()) return shell::Answer::of_error(files.error());
  shell::json out = shell::json::array();
  // JSON strings must be UTF-8; list_request_files has already dropped names and contents that are
  // not.
  for (auto& f : *files) out.push_back({{"name", f.name}, {"content", f.content}});
  return shell::Answer::of_json(out);
}

shell::Answer cmd_remove_open_request_file(shell::Invocation& inv) {
  std::string name = inv.text("name");
  // Checked before the folder is resolved, so a bad name gives the same error whatever the state
  // of the folder.
  if (!protocol::is_request_file_name(name)) return shell::Answer::of_error(kBadRequestName);
  auto dir = platform::resolve_data_dir();
  if (!dir.ok()) return shell::Answer::of_error(dir.error());
  return shell::Answer::from(remove_request_file(*dir, name));
}

shell::Answer cmd_write_open_result_file(shell::Invocation& inv) {
  std::string name = inv.text("name");
  std::string content = inv.text("content");
  auto dir = platform::resolve_data_dir();
  if (!dir.ok()) return shell::Answer::of_error(dir.error());
  return shell::Answer::from(publish_result_file(*dir, name, content));
}

shell::Answer cmd_save_chat_image(shell::Invocation& inv) {
  std::string data = inv.text("data");
  if (chat_image_text_too_large(data)) return shell::Answer::of_error("chat-image-too-large");
  auto bytes = base::base64_decode(data);
  if (!bytes.ok()) return shell::Answer::of_error("chat-image-bad-data");
  using namespace std::chrono;
  auto since = system_clock::now().time_since_epoch();
  // A negative count would turn into a huge number in the unsigned nanoseconds below.
  if (since.count() < 0) return shell::Answer::of_error("SystemTimeError: the system clock lies before 1970");
  auto ns_total = duration_cast<nanoseconds>(since).count();
  auto dir = platform::resolve_data_dir();
  if (!dir.ok()) return shell::Answer::of_error(dir.error());
  // Splits one reading into seconds and rest: 1700000000005000000 ns gives 1700000000 and 5000000,
  // hence shot-1700000000-05000000.
  auto stored = store_chat_image(*dir / "chat-images", *bytes, ns_total / 1000000000,
                                 static_cast<std::uint32_t>(ns_total % 1000000000));
  if (!stored.ok()) return shell::Answer::of_error(stored.error());
  return shell::Answer::of_json(stored->string());
}

namespace {
constexpr shell::CommandRow kRows[] = {
    {"list_open_request_files", shell::CommandKind::Async, "external-control", &cmd_list_open_request_files},
    {"remove_open_request_file", shell::CommandKind::Async, "external-control", &cmd_remove_open_request_file},
    {"write_open_result_file", shell::CommandKind::Async, "external-control", &cmd_write_open_result_file},
    {"save_chat_image", shell::CommandKind::Async, "external-control", &cmd_save_chat_image},
};
}  // namespace

// The rows have static storage, so the returned span stays valid after the call.
std::span<const shell::CommandRow> command_rows() { return kRows; }

}  // namespace vesk::agent_files
