#include "services/files/safe_save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <future>
#include <map>

#include "base/fingerprint.h"
#include "base/utf8.h"
#include "platform/fsutil.h"
#include "services/files/path_names.h"
#include "services/files/plain_io.h"
#include "services/files/versions.h"

namespace vesk::files {

using base::Fnv1a32;
using base::content_fingerprint;
using base::is_utf8;
using platform::os_error_text;
using base::Error;
using base::Result;

namespace {

struct Registry {
  std::mutex mu;
  std::map<std::string, std::weak_ptr<std::mutex>> locks;
};

Registry& registry() {
  static Registry r;
  return r;
}

// Keys compare name by name: the same components give the same key.
std::string normalized(const std::string& path) {
  std::string out;
  for (const auto& c : components(path)) {
    if (c.kind == PathComponent::Kind::Root) {
      out = "/";
      continue;
    }
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(c.text);
  }
  return out;
}

bool read_only(mode_t mode) { return (mode & 0222) == 0; }

}  // namespace

std::string lock_key_of(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  return normalized(real ? std::string(real.get()) : path);
}

std::shared_ptr<std::mutex> path_lock_for(const std::string& path) {
  std::string key = lock_key_of(path);
  Registry& r = registry();
  std::lock_guard guard(r.mu);
  for (auto it = r.locks.begin(); it != r.locks.end();) {
    it = it->second.expired() ? r.locks.erase(it) : std::next(it);
  }
  if (auto it = r.locks.find(key); it != r.locks.end()) {
    if (auto live = it->second.lock()) return live;
  }
  auto fresh = std::make_shared<std::mutex>();
  r.locks[key] = fresh;
  return fresh;
}

namespace {

// Steps 1 to 5 of the replacement: the target must be a writable regular file with a usable name.
Result<void> replace_checks(const std::string& path, struct stat& st) {
  if (::lstat(path.c_str(), &st) != 0) return Error{"ATOMIC_METADATA:" + os_error_text(errno)};
  if (!S_ISREG(st.st_mode)) return Error{"ATOMIC_UNSAFE_FILE_TYPE"};
  if (read_only(st.st_mode)) return Error{"ATOMIC_READONLY_SOURCE"};
  if (!parent_of(path)) return Error{"ATOMIC_PARENT_MISSING"};
  auto name = file_name_of(path);
  if (!name || !is_utf8(*name)) return Error{"ATOMIC_FILENAME_INVALID"};
  return {};
}

// Takes the target's owner where we may (an unprivileged saver cannot give a file away) and its mode.
int copy_attributes(int fd, const struct stat& st) {
  if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) (void)::fchown(fd, st.st_uid, st.st_gid);
  return ::fchmod(fd, st.st_mode & 07777) == 0 ? 0 : errno;
}

// Steps 6 to 10: the new content in a flushed temporary sibling with the target's attributes; its path.
Result<std::string> stage_replacement(const std::string& path, const struct stat& st,
                                      std::string_view bytes) {
  std::string tmp = temp_sibling_path(path, *file_name_of(path));
  platform::UniqueFd fd = platform::open_fd(tmp, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!fd.valid()) return Error{"ATOMIC_TEMP_CREATE:" + os_error_text(errno)};
  auto fail = [&](const char* code, int err) -> Result<std::string> {
    fd.reset();
    ::unlink(tmp.c_str());
    return Error{code + os_error_text(err)};
  };
  // The attributes go on before the bytes, so that the flush of the content carries them too and the
  // second flush finds nothing left to write; a failure is still reported in the order of the steps.
  int attributes = copy_attributes(fd.get(), st);
  if (int err = platform::write_all(fd.get(), bytes); err != 0) return fail("ATOMIC_TEMP_WRITE:", err);
  if (int err = platform::sync_fd(fd.get()); err != 0) return fail("ATOMIC_TEMP_WRITE:", err);
  if (attributes != 0) return fail("ATOMIC_PERMISSIONS:", attributes);
  if (int err = platform::sync_fd(fd.get()); err != 0) return fail("ATOMIC_TEMP_METADATA_SYNC:", err);
  return tmp;
}

// Step 11: the one rename that swaps the content, made durable with its folder.
Result<void> commit_replacement(const std::string& tmp, const std::string& path) {
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Error{"ATOMIC_REPLACE:" + os_error_text(err)};
  }
  if (int err = platform::sync_parent_dir(path); err != 0)
    return Error{"ATOMIC_REPLACE:" + os_error_text(err)};
  return {};
}

// The second reading, compared with the first as it streams: no value when equal, else the fingerprint
// of what the file holds now.
Result<std::optional<std::string>> reread_differs(const std::string& path, std::string_view first) {
  platform::UniqueFd fd = platform::open_fd(path, O_RDONLY);
  if (!fd.valid()) return Error{"SOURCE_RECHECK:" + os_error_text(errno)};
  std::string buf(1 << 20, '\0');
  std::size_t offset = 0;
  std::optional<Fnv1a32> changed;
  for (;;) {
    ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{"SOURCE_RECHECK:" + os_error_text(errno)};
    }
    if (n == 0) break;
    std::string_view chunk(buf.data(), static_cast<std::size_t>(n));
    if (!changed && (offset + chunk.size() > first.size() || first.substr(offset, chunk.size()) != chunk)) {
      changed.emplace();
      changed->update(first.substr(0, offset));
    }
    if (changed) changed->update(chunk);
    offset += chunk.size();
  }
  if (!changed && offset == first.size()) return std::optional<std::string>();
  if (!changed) return std::optional<std::string>(content_fingerprint(first.substr(0, offset)));
  return std::optional<std::string>(changed->text());
}

}  // namespace

Result<void> atomic_replace(const std::string& path, std::string_view bytes) {
  struct stat st {};
  if (auto checked = replace_checks(path, st); !checked.ok()) return checked;
  auto tmp = stage_replacement(path, st, bytes);
  if (!tmp.ok()) return Error{tmp.error()};
  return commit_replacement(*tmp, path);
}

Result<void> replace_file_contents(const std::string& path, std::string_view bytes) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Error{"replace-no-original: " + os_error_text(errno)};
  if (!S_ISREG(st.st_mode)) return Error{"replace-not-a-regular-file"};
  if (read_only(st.st_mode)) return Error{"replace-readonly"};
  auto name = file_name_of(path);
  if (!name || !is_utf8(*name)) return Error{"replace-bad-name"};
  auto parent = parent_of(path);
  std::string tmp =
      join_path(parent ? *parent : std::string_view(), "." + std::string(*name) + ".vesk-saving");
  platform::UniqueFd fd = platform::open_fd(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!fd.valid()) return Error{"replace-failed: " + os_error_text(errno)};
  auto fail = [&](int err) -> Result<void> {
    fd.reset();
    ::unlink(tmp.c_str());
    return Error{"replace-failed: " + os_error_text(err)};
  };
  if (int err = platform::write_all(fd.get(), bytes); err != 0) return fail(err);
  if (int err = platform::sync_fd(fd.get()); err != 0) return fail(err);
  if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) (void)::fchown(fd.get(), st.st_uid, st.st_gid);
  if (::fchmod(fd.get(), st.st_mode & 07777) != 0) return fail(errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(errno);
  fd.reset();
  (void)platform::sync_parent_dir(path);
  return {};
}

Result<SafeWriteResult> safe_write(const std::string& store_root, const std::string& path,
                                   std::string_view data, std::string_view expected,
                                   const SafeSaveHooks& hooks) {
  auto lock = path_lock_for(path);
  std::lock_guard held(*lock);

  auto first_read = platform::read_file_buffer(path);
  if (!first_read.ok()) return Error{"SOURCE_READ:" + first_read.error()};
  const std::string_view first = first_read->view();
  SafeWriteResult r;
  if (first != expected) {
    r.previous_fingerprint = content_fingerprint(first);
    return r;
  }

  // What does not depend on the steps before it runs beside them: both fingerprints, and writing the new
  // content into its temporary sibling while the version is written. Outcomes are still taken, and
  // reported, in the order of the steps; a sibling that is not used is deleted.
  auto previous = std::async(std::launch::async, [first] { return content_fingerprint(first); }).share();
  auto next = std::async(std::launch::async, [data] { return content_fingerprint(data); });
  struct stat before {};
  std::future<Result<std::string>> staged;
  if (replace_checks(path, before).ok()) {
    staged = std::async(std::launch::async,
                        [&path, &before, data] { return stage_replacement(path, before, data); });
  }
  struct DropUnused {
    std::future<Result<std::string>>& staged;
    bool used = false;
    ~DropUnused() {
      if (used || !staged.valid()) return;
      auto tmp = staged.get();
      if (tmp.ok()) ::unlink(tmp->c_str());
    }
  } drop{staged};

  auto snapshot = snapshot_before_write(store_root, path, first, previous);
  r.previous_fingerprint = previous.get();
  if (!snapshot.ok()) return Error{snapshot.error()};
  r.snapshot_path = *snapshot;
  if (hooks.after_snapshot) hooks.after_snapshot();

  auto changed = reread_differs(path, first);
  if (!changed.ok()) return Error{changed.error()};
  if (changed->has_value()) {
    r.previous_fingerprint = **changed;
    return r;
  }

  struct stat now {};
  if (auto checked = replace_checks(path, now); !checked.ok()) return Error{checked.error()};
  std::string tmp;
  if (staged.valid()) {
    drop.used = true;
    auto done = staged.get();
    if (!done.ok()) return Error{done.error()};
    tmp = *done;
    // The target's attributes changed while the sibling was written: give it the current ones.
    if (now.st_mode != before.st_mode || now.st_uid != before.st_uid || now.st_gid != before.st_gid) {
      platform::UniqueFd fd = platform::open_fd(tmp, O_RDONLY);
      int err = fd.valid() ? copy_attributes(fd.get(), now) : errno;
      if (err == 0) err = platform::sync_fd(fd.get());
      if (err != 0) {
        ::unlink(tmp.c_str());
        return Error{"ATOMIC_PERMISSIONS:" + os_error_text(err)};
      }
    }
  } else {
    auto done = stage_replacement(path, now, data);
    if (!done.ok()) return Error{done.error()};
    tmp = *done;
  }
  if (auto committed = commit_replacement(tmp, path); !committed.ok()) return Error{committed.error()};
  r.written = true;
  r.next_fingerprint = next.get();
  return r;
}

}  // namespace vesk::files
