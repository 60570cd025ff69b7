#include "services/files/versions.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>

#include "base/fingerprint.h"
#include "base/identity.h"
#include "base/utf8.h"
#include "platform/file_reader.h"
#include "platform/fsutil.h"
#include "platform/paths.h"

namespace vesk::files {

using base::fnv1a64;
using base::is_utf8;
using platform::os_error_text;
using base::Error;
using base::Result;

namespace {

constexpr std::string_view kSuffix = ".snapshot";

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// An unsigned decimal below 2^128 with an optional leading "+".
std::optional<unsigned __int128> parse_u128(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  unsigned __int128 v = 0;
  const unsigned __int128 max = ~static_cast<unsigned __int128>(0);
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    unsigned d = static_cast<unsigned>(c - '0');
    if (v > (max - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::uint64_t ns_to_ms(unsigned __int128 ns) {
  unsigned __int128 ms = ns / 1000000;
  if (ms > static_cast<unsigned __int128>(UINT64_MAX)) return UINT64_MAX;
  return static_cast<std::uint64_t>(ms);
}

// mkdir -p; the levels it makes are private to the user, since versions hold user content.
int make_dirs(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  auto slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (int err = make_dirs(dir.substr(0, slash)); err != 0) return err;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  return 0;
}

void report(const std::string& text) { std::fprintf(stderr, "vesk: version store: %s\n", text.c_str()); }

// A version written whole or not at all: into an unnamed file in the folder, flushed, then linked under
// its name. Without unnamed files (or /proc to link them through) it is written under its name directly.
class PendingVersion {
 public:
  explicit PendingVersion(const std::string& dir) : fd_(platform::open_fd(dir, O_TMPFILE | O_WRONLY, 0600)) {
    if (!fd_.valid()) open_err_ = errno;
  }
  bool unnamed() const { return fd_.valid(); }
  // Creation failed for a reason other than missing support for unnamed files.
  int open_error() const {
    return open_err_ == EOPNOTSUPP || open_err_ == EISDIR || open_err_ == EINVAL ? 0 : open_err_;
  }
  int write(std::string_view content) { return platform::write_all(fd_.get(), content); }

  // The content from the file it was read from when the kernel can copy it and the file stayed as it was
  // read; else from memory. A raised `stop` ends it between two pieces with ECANCELED.
  int fill(std::string_view content, const VersionSource& source, const std::atomic<bool>* stop = nullptr) {
    if (source.fd >= 0 && copied_by_kernel(source.fd, content.size(), stop) &&
        (!source.unchanged || source.unchanged())) {
      return 0;
    }
    if (stopped(stop)) return ECANCELED;
    if (::ftruncate(fd_.get(), 0) != 0 || ::lseek(fd_.get(), 0, SEEK_SET) != 0) return errno;
    for (std::size_t at = 0; at < content.size(); at += kPiece) {
      if (stopped(stop)) return ECANCELED;
      if (int err = write(content.substr(at, kPiece)); err != 0) return err;
    }
    return 0;
  }

  // Flushes the content, once. A version is kept for a rainy day: once on disk its pages leave the
  // cache, where they would crowd out what is in use, and make pruning it later slower.
  int flush() {
    if (flushed_) return 0;
    int err = platform::sync_fd(fd_.get());
    flushed_ = err == 0;
    if (flushed_) (void)::posix_fadvise(fd_.get(), 0, 0, POSIX_FADV_DONTNEED);
    return err;
  }

  // Flushes and names the unnamed file; or, without one, writes the named file from scratch.
  Result<void> publish(const std::string& path, std::string_view content) {
    if (fd_.valid()) {
      if (int err = flush(); err != 0) return Error{"SNAPSHOT_WRITE:" + os_error_text(err)};
      std::string proc = "/proc/self/fd/" + std::to_string(fd_.get());
      if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return {};
      if (errno != ENOENT || ::access("/proc/self/fd", F_OK) == 0)
        return Error{"SNAPSHOT_CREATE:" + os_error_text(errno)};
    }
    platform::UniqueFd fd = platform::open_fd(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (!fd.valid()) return Error{"SNAPSHOT_CREATE:" + os_error_text(errno)};
    int err = platform::write_all(fd.get(), content);
    if (err == 0) err = platform::sync_fd(fd.get());
    if (err != 0) {
      fd.reset();
      ::unlink(path.c_str());
      return Error{"SNAPSHOT_WRITE:" + os_error_text(err)};
    }
    return {};
  }

 private:
  static constexpr std::size_t kPiece = std::size_t{8} << 20;
  static bool stopped(const std::atomic<bool>* stop) { return stop && stop->load(std::memory_order_relaxed); }

  // A clone shares the blocks, which later writes to either file unshare; a copy moves the bytes inside the
  // kernel. Any failure (another file system, no support, a file that shrank) leaves the writing to memory.
  bool copied_by_kernel(int from, std::size_t size, const std::atomic<bool>* stop) {
    if (::ioctl(fd_.get(), FICLONE, from) == 0) {
      struct stat st {};
      return ::fstat(fd_.get(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) == size;
    }
    loff_t in = 0;
    std::size_t left = size;
    while (left > 0) {
      if (stopped(stop)) return false;
      ssize_t n = ::copy_file_range(from, &in, fd_.get(), nullptr, std::min(left, kPiece), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      left -= static_cast<std::size_t>(n);
    }
    return true;
  }

  platform::UniqueFd fd_;
  int open_err_ = 0;
  bool flushed_ = false;
};

// Folders of the store root sorted by name; ENOENT gives none.
Result<std::vector<std::string>> store_folders(const std::string& root) {
  DirHandle d(::opendir(root.c_str()));
  std::vector<std::string> out;
  if (!d) {
    if (errno == ENOENT) return out;
    return Error{"VERSION_PRUNE_LIST:" + os_error_text(errno)};
  }
  int dfd = ::dirfd(d.get());
  while (dirent* e = ::readdir(d.get())) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) out.emplace_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The folder's newest version when it holds exactly `content` (of fingerprint `fp`).
std::optional<VersionEntry> newest_if_same(const std::string& dir, std::string_view content,
                                           const std::string& fp);

}  // namespace

class VersionDraft::Made : public PendingVersion {
 public:
  using PendingVersion::PendingVersion;
};

VersionDraft::VersionDraft(const std::string& root, std::string_view old_content, VersionSource source)
    : stop_(std::make_shared<std::atomic<bool>>(false)) {
  made_ = std::async(std::launch::async,
                     [root, old_content, source = std::move(source), stop = stop_]() -> std::unique_ptr<Made> {
                       if (old_content.size() > kVersionStoreCap) return nullptr;
                       auto made = std::make_unique<Made>(root);
                       if (!made->unnamed() || made->fill(old_content, source, stop.get()) != 0 ||
                           stop->load(std::memory_order_relaxed) || made->flush() != 0) {
                         return nullptr;
                       }
                       return made;
                     });
}

VersionDraft::~VersionDraft() {
  drop();
  if (made_.valid()) made_.wait();
}

std::unique_ptr<VersionDraft::Made> VersionDraft::take() { return made_.valid() ? made_.get() : nullptr; }

Result<std::string> version_store_root() {
  auto data = platform::app_data_dir(base::kIdentifier);
  if (!data.ok()) return Error{"APP_DATA:unknown path"};
  return (*data / "recovery").string();
}

std::string version_dir_for(const std::string& root, std::string_view path_text) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(fnv1a64(path_text)));
  std::string dir = root;
  if (!dir.empty() && dir.back() != '/') dir.push_back('/');
  return dir + hex;
}

std::optional<VersionEntry> parse_version_entry(int dirfd, const std::string& dir, std::string_view name) {
  if (!is_utf8(name)) return std::nullopt;
  if (name.size() < kSuffix.size() || name.substr(name.size() - kSuffix.size()) != kSuffix)
    return std::nullopt;
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos)
    return std::nullopt;
  if (name.find("..") != std::string_view::npos) return std::nullopt;
  auto dash = name.find('-');
  auto ns = parse_u128(name.substr(0, dash));
  if (!ns) return std::nullopt;
  struct stat st {};
  std::string name_z(name);
  if (::fstatat(dirfd, name_z.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
    return std::nullopt;
  std::string_view stem = name.substr(0, name.size() - kSuffix.size());
  auto first = stem.find('-');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view rest = stem.substr(first + 1);
  auto a = rest.find('-');
  if (a == std::string_view::npos) return std::nullopt;
  auto b = rest.find('-', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  VersionEntry v;
  v.id = name_z;
  v.created_at_ms = ns_to_ms(*ns);
  v.size = static_cast<std::uint64_t>(st.st_size);
  v.fingerprint = std::string(rest.substr(0, a)) + ":" + std::string(rest.substr(a + 1, b - a - 1)) + ":" +
                  std::string(rest.substr(b + 1));
  v.path = dir + "/" + name_z;
  return v;
}

Result<std::vector<VersionEntry>> list_versions_in(const std::string& dir) {
  std::vector<VersionEntry> out;
  DirHandle d(::opendir(dir.c_str()));
  if (!d) {
    if (errno == ENOENT) return out;
    return Error{"VERSION_LIST:" + os_error_text(errno)};
  }
  int dfd = ::dirfd(d.get());
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d.get());
    if (!e) {
      if (errno != 0) return Error{"VERSION_LIST:" + os_error_text(errno)};
      break;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    if (auto v = parse_version_entry(dfd, dir, name)) out.push_back(std::move(*v));
  }
  std::sort(out.begin(), out.end(), [](const VersionEntry& x, const VersionEntry& y) {
    if (x.created_at_ms != y.created_at_ms) return x.created_at_ms > y.created_at_ms;
    return x.id > y.id;
  });
  return out;
}

Result<std::string> find_version(const std::string& root, std::string_view path_text, std::string_view id) {
  if (id.size() < 9 || id.size() > 200 || id.find('/') != std::string_view::npos ||
      id.find('\\') != std::string_view::npos || id.find("..") != std::string_view::npos ||
      id.substr(id.size() - kSuffix.size()) != kSuffix) {
    return Error{"VERSION_ID_INVALID"};
  }
  auto list = list_versions_in(version_dir_for(root, path_text));
  if (!list.ok()) return Error{list.error()};
  for (const auto& v : *list) {
    if (v.id == id) return v.path;
  }
  return Error{"VERSION_NOT_FOUND"};
}

std::vector<std::string> prune_versions(const std::string& root, std::uint64_t now_ms) {
  std::vector<std::string> failures;
  auto folders = store_folders(root);
  if (!folders.ok()) {
    failures.push_back(folders.error());
    return failures;
  }
  auto dir_of = [&](const std::string& name) { return root + "/" + name; };
  const std::uint64_t cutoff = now_ms >= kVersionExpiryMs ? now_ms - kVersionExpiryMs : 0;
  for (const auto& name : *folders) {
    auto list = list_versions_in(dir_of(name));
    if (!list.ok()) {
      failures.push_back(list.error());
      continue;
    }
    for (const auto& v : *list) {
      if (v.created_at_ms < cutoff && ::unlink(v.path.c_str()) != 0) {
        failures.push_back("VERSION_PRUNE_EXPIRED:" + os_error_text(errno));
      }
    }
    list = list_versions_in(dir_of(name));
    if (!list.ok()) {
      failures.push_back(list.error());
      continue;
    }
    for (std::size_t k = kVersionsPerFile; k < list->size(); ++k) {
      if (::unlink((*list)[k].path.c_str()) != 0)
        failures.push_back("VERSION_PRUNE_PER_FILE:" + os_error_text(errno));
    }
  }

  struct Kept {
    std::uint64_t ms;
    const std::string* folder;
    std::string id;
    std::string path;
    std::uint64_t size;
  };
  std::vector<Kept> all;
  std::uint64_t total = 0;
  for (const auto& name : *folders) {
    auto list = list_versions_in(dir_of(name));
    if (!list.ok()) {
      failures.push_back(list.error());
      continue;
    }
    for (auto& v : *list) {
      total += v.size;
      all.push_back({v.created_at_ms, &name, std::move(v.id), std::move(v.path), v.size});
    }
  }
  if (total <= kVersionStoreCap) return failures;
  // Oldest first; equal times by path, which within one root means folder name, then file name.
  std::sort(all.begin(), all.end(), [](const Kept& x, const Kept& y) {
    if (x.ms != y.ms) return x.ms < y.ms;
    if (*x.folder != *y.folder) return *x.folder < *y.folder;
    return x.id < y.id;
  });
  for (const auto& v : all) {
    if (total <= kVersionStoreCap) break;
    if (::unlink(v.path.c_str()) != 0) {
      failures.push_back("VERSION_PRUNE_GLOBAL:" + os_error_text(errno));
      continue;
    }
    total -= std::min(total, v.size);
  }
  return failures;
}

Result<std::string> snapshot_before_write(const std::string& root, std::string_view path_text,
                                          std::string_view old_content, const std::string& fingerprint) {
  std::promise<std::string> ready;
  ready.set_value(fingerprint);
  return snapshot_before_write(root, path_text, old_content, ready.get_future().share());
}

Result<std::string> snapshot_before_write(const std::string& root, std::string_view path_text,
                                          std::string_view old_content,
                                          std::shared_future<std::string> fingerprint,
                                          const VersionSource& source, VersionDraft* draft) {
  if (old_content.size() > kVersionStoreCap) return Error{"SNAPSHOT_EXCEEDS_GLOBAL_CAP"};
  std::string dir = version_dir_for(root, path_text);
  if (int err = make_dirs(dir); err != 0) return Error{"SNAPSHOT_CREATE_DIR:" + os_error_text(err)};
  std::uint64_t ns = platform::now_unix_ns();
  // The content goes into an unnamed file while the fingerprint that names it is still being computed,
  // unless a draft already holds it.
  std::unique_ptr<PendingVersion> drafted = draft ? draft->take() : nullptr;
  std::unique_ptr<PendingVersion> fresh = drafted ? nullptr : std::make_unique<PendingVersion>(dir);
  PendingVersion& pending = drafted ? *drafted : *fresh;
  if (int err = pending.open_error(); err != 0) return Error{"SNAPSHOT_CREATE:" + os_error_text(err)};
  if (!drafted && pending.unnamed()) {
    if (int err = pending.fill(old_content, source); err != 0)
      return Error{"SNAPSHOT_WRITE:" + os_error_text(err)};
  }
  std::string fp = fingerprint.get();
  std::string path;
  // Saves that fail or are cut short and are tried again would each keep another copy of the same content
  // and push the file's real history out of its 20 places; the newest version is reused when it already
  // holds exactly these bytes (an unnamed file then simply goes away).
  if (auto same = newest_if_same(dir, old_content, fp)) {
    path = same->path;
  } else {
    std::string name = fp;
    std::replace(name.begin(), name.end(), ':', '-');
    path = dir + "/" + std::to_string(ns) + "-" + name + std::string(kSuffix);
    if (auto published = pending.publish(path, old_content); !published.ok()) return Error{published.error()};
    // The name must outlast a crash before the file it keeps is replaced.
    if (int err = platform::sync_parent_dir(path); err != 0)
      return Error{"SNAPSHOT_WRITE:" + os_error_text(err)};
  }
  for (const auto& failure : prune_versions(root, ns / 1000000)) report(failure);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Error{"SNAPSHOT_PRUNED_BEFORE_WRITE"};
  return path;
}

}  // namespace vesk::files

namespace vesk::files {
namespace {

std::optional<VersionEntry> newest_if_same(const std::string& dir, std::string_view content,
                                           const std::string& fp) {
  auto list = list_versions_in(dir);
  if (!list.ok() || list->empty()) return std::nullopt;
  VersionEntry& newest = list->front();
  if (newest.size != content.size() || newest.fingerprint != fp) return std::nullopt;
  auto bytes = platform::read_file(newest.path);
  if (!bytes.ok() || *bytes != content) return std::nullopt;
  return std::move(newest);
}

}  // namespace
}  // namespace vesk::files
