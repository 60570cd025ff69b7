/*
 * Saves new content over an existing file while guarding what was there. safe_write holds a
 * per-path lock, compares the file with the content the caller expects, takes a snapshot, reads
 * the file again and only then lets atomic_replace swap in the new bytes. A mismatch at either
 * comparison is not an error: the result comes back with nothing written and the fingerprint of
 * the content found. Both replace functions fill a temporary file beside the target, flush it,
 * carry over owner and mode, and rename it into place; neither takes the lock itself.
 */
#include "lib/files/safe_save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>

#include "lib/files/fingerprint.h"
#include "lib/files/path_names.h"
#include "lib/files/plain_io.h"
#include "lib/files/text_codec.h"
#include "lib/files/versions.h"
#include "platform/fsutil.h"

namespace vesk::lib::files {

using platform::os_error_text;
using shell::Error;
using shell::Result;

namespace {

struct Registry {
  std::mutex mu;
  // Weak pointers, so the map keeps no lock alive: a mutex lives only as long as some caller holds
  // its shared pointer.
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
    // The root already ends in a slash, so one is added only between names: "/", then "/home",
    // then "/home/me".
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(c.text);
  }
  return out;
}

// Read-only means no write bit for anyone: 0444 & 0222 is 0, while 0464 keeps 0020 and passes.
bool read_only(mode_t mode) { return (mode & 0222) == 0; }

}  // namespace

std::string lock_key_of(const std::string& path) {
  // Resolving links gives a file one lock whether it is reached by a link or by its real path.
  // realpath fails for a path that does not exist, and the path as given becomes the key.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  return normalized(real ? std::string(real.get()) : path);
}

// Callers must keep the returned pointer while they hold the mutex: once the last pointer is gone,
// the next call sweeps the entry and makes a different mutex for the same path.
std::shared_ptr<std::mutex> path_lock_for(const std::string& path) {
  std::string key = lock_key_of(path);
  Registry& r = registry();
  std::lock_guard guard(r.mu);
  for (auto it = r.locks.begin(); it != r.locks.end();) {
    it = it->second.expired() ? r.locks.erase(it) : std::next(it);
  }
  if (auto it = r.locks.find(key); it != r.locks.end()) {
    // A holder can let go between the sweep and this line without taking the registry's mutex, so
    // the pointer may still come back empty.
    if (auto live = it->second.lock()) return live;
  }
  auto fresh = std::make_shared<std::mutex>();
  r.locks[key] = fresh;
  return fresh;
}

Result<void> atomic_replace(const std::string& path, std::string_view bytes) {
  struct stat st{};
  // lstat sees a symbolic link as a link, which is then refused; the rename would replace the link
  // and not the file behind it.
  if (::lstat(path.c_str(), &st) != 0) return Error{"ATOMIC_METADATA:" + os_error_text(errno)};
  if (!S_ISREG(st.st_mode)) return Error{"ATOMIC_UNSAFE_FILE_TYPE"};
  if (read_only(st.st_mode)) return Error{"ATOMIC_READONLY_SOURCE"};
  if (!parent_of(path)) return Error{"ATOMIC_PARENT_MISSING"};
  auto name = file_name_of(path);
  if (!name || !is_utf8(*name)) return Error{"ATOMIC_FILENAME_INVALID"};

  std::string tmp = temp_sibling_path(path, *name);
  platform::UniqueFd fd = platform::open_fd(tmp, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!fd.valid()) return Error{"ATOMIC_TEMP_CREATE:" + os_error_text(errno)};
  auto fail = [&](const char* code, int err) -> Result<void> {
    fd.reset();
    ::unlink(tmp.c_str());
    return Error{code + os_error_text(err)};
  };
  if (int err = platform::write_all(fd.get(), bytes); err != 0) return fail("ATOMIC_TEMP_WRITE:", err);
  if (int err = platform::sync_fd(fd.get()); err != 0) return fail("ATOMIC_TEMP_WRITE:", err);
  mode_t mode = st.st_mode & 07777;
  if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) {
    // Keep the owner where we may; an unprivileged saver cannot give a file away.
    (void)::fchown(fd.get(), st.st_uid, st.st_gid);
  }
  // The mode comes after the owner, because a change of owner can clear the set-user-ID and
  // set-group-ID bits.
  if (::fchmod(fd.get(), mode) != 0) return fail("ATOMIC_PERMISSIONS:", errno);
  if (int err = platform::sync_fd(fd.get()); err != 0) return fail("ATOMIC_TEMP_METADATA_SYNC:", err);
  fd.reset();
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail("ATOMIC_REPLACE:", errno);
  // The rename has already happened, so this error arrives with the new content in place and no
  // temporary file to unlink.
  if (int err = platform::sync_parent_dir(path); err != 0) return Error{"ATOMIC_REPLACE:" + os_error_text(err)};
  return {};
}

Result<void> replace_file_contents(const std::string& path, std::string_view bytes) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return Error{"replace-no-original: " + os_error_text(errno)};
  if (!S_ISREG(st.st_mode)) return Error{"replace-not-a-regular-file"};
  if (read_only(st.st_mode)) return Error{"replace-readonly"};
  auto name = file_name_of(path);
  if (!name || !is_utf8(*name)) return Error{"replace-bad-name"};
  auto parent = parent_of(path);
  std::string tmp = join_path(parent ? *parent : std::string_view(), "." + std::string(*name) + ".vesk-saving");
  // The name is fixed, ".draft.txt.vesk-saving" for "draft.txt", so a leftover of an interrupted
  // save is truncated and reused.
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

Result<SafeWriteResult> safe_write(const std::string& store_root, const std::string& path, std::string_view data,
                                   std::string_view expected, const SafeSaveHooks& hooks) {
  auto lock = path_lock_for(path);
  // Declared after `lock`, so the mutex is released before the pointer that keeps it alive.
  std::lock_guard held(*lock);

  auto first = platform::read_file(path);
  if (!first.ok()) return Error{"SOURCE_READ:" + first.error()};
  SafeWriteResult r;
  r.previous_fingerprint = content_fingerprint(*first);
  if (std::string_view(*first) != expected) return r;

  auto snapshot = snapshot_before_write(store_root, path, *first, r.previous_fingerprint);
  if (!snapshot.ok()) return Error{snapshot.error()};
  r.snapshot_path = *snapshot;
  if (hooks.after_snapshot) hooks.after_snapshot();

  // The lock binds only callers that take it; another program may have changed the file while the
  // snapshot was made.
  auto second = platform::read_file(path);
  if (!second.ok()) return Error{"SOURCE_RECHECK:" + second.error()};
  if (*second != *first) {
    r.previous_fingerprint = content_fingerprint(*second);
    return r;
  }
  if (auto replaced = atomic_replace(path, data); !replaced.ok()) return Error{replaced.error()};
  r.written = true;
  r.next_fingerprint = content_fingerprint(data);
  return r;
}

}  // namespace vesk::lib::files
