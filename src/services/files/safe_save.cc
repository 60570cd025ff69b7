#include "services/files/safe_save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <map>

#include "base/fingerprint.h"
#include "base/utf8.h"
#include "platform/atomic_replace.h"
#include "platform/file_reader.h"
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

// Files are read and fingerprinted in pieces of this size: big enough that calls cost little, small enough
// to stay in the processor's caches between reading and comparing.
constexpr std::size_t kChunk = std::size_t{1} << 20;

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

// Only a writable regular file is replaced: a link, a device or a folder would be swapped for a plain file,
// and a read-only file keeps the protection its owner gave it. The name must be one the page can show.
Result<void> replace_checks(const std::string& path, struct stat& st) {
  if (::lstat(path.c_str(), &st) != 0) return Error{"ATOMIC_METADATA:" + os_error_text(errno)};
  if (!S_ISREG(st.st_mode)) return Error{"ATOMIC_UNSAFE_FILE_TYPE"};
  if (read_only(st.st_mode)) return Error{"ATOMIC_READONLY_SOURCE"};
  if (!parent_of(path)) return Error{"ATOMIC_PARENT_MISSING"};
  auto name = file_name_of(path);
  if (!name || !is_utf8(*name)) return Error{"ATOMIC_FILENAME_INVALID"};
  return {};
}

// The new file keeps the target's mode, and its owner where we may give it: a save must not change who
// may read the file.
platform::FileAttributes attributes_of(const struct stat& st) {
  return {st.st_mode & 07777, platform::FileAttributes::Owner{st.st_uid, st.st_gid}};
}

std::string replace_error(const platform::ReplaceFailure& failure) {
  using Step = platform::ReplaceStep;
  switch (failure.step) {
    case Step::CreateSibling: return "ATOMIC_TEMP_CREATE:" + failure.text();
    case Step::Write:
    case Step::Flush: return "ATOMIC_TEMP_WRITE:" + failure.text();
    case Step::Attributes: return "ATOMIC_PERMISSIONS:" + failure.text();
    case Step::Rename:
    case Step::FlushFolder: break;
  }
  // A folder that cannot be flushed fails the save too: the page must not call a save durable when its
  // new name may not outlast a crash.
  return "ATOMIC_REPLACE:" + failure.text();
}

// The new content flushed in a temporary sibling that already has the target's attributes, so that the
// one rename is all that is left to do once the old content is kept as a version.
// It is written in pieces so that a save that turns out to be a conflict can stop it between two.
platform::Replacement stage_replacement(const std::string& path, const struct stat& st, std::string_view bytes,
                                        const std::atomic<bool>* stop = nullptr) {
  platform::Replacement replacement(path, platform::SiblingName::Unique, attributes_of(st));
  replacement.fill([bytes, stop](int fd) {
    constexpr std::size_t kPiece = std::size_t{8} << 20;
    for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
      if (stop && stop->load(std::memory_order_relaxed)) return ECANCELED;
      if (int err = platform::write_all(fd, bytes.substr(at, kPiece)); err != 0) return err;
    }
    return 0;
  });
  return replacement;
}

// A full second reading, compared with the first as it streams: no value when equal, else the fingerprint
// of what the file holds now.
Result<std::optional<std::string>> reread_differs(const std::string& path, std::string_view first) {
  platform::ReadableFile file(path);
  if (!file.ok()) return Error{"SOURCE_RECHECK:" + file.error_text()};
  std::size_t offset = 0;
  std::optional<Fnv1a32> changed;
  int err = file.each_chunk(kChunk, [&](std::string_view chunk) {
    if (!changed && (offset + chunk.size() > first.size() || first.substr(offset, chunk.size()) != chunk)) {
      changed.emplace();
      changed->update(first.substr(0, offset));
    }
    if (changed) changed->update(chunk);
    offset += chunk.size();
    return 0;
  });
  if (err != 0) return Error{"SOURCE_RECHECK:" + os_error_text(err)};
  if (!changed && offset == first.size()) return std::optional<std::string>();
  if (!changed) return std::optional<std::string>(content_fingerprint(first.substr(0, offset)));
  return std::optional<std::string>(changed->text());
}

// Whether two looks at a file saw the same file with the same content. Every write, truncation or
// change of attributes moves the change time, which no program can set back, and a file put in its place
// has another inode.
bool same_file_state(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// A change time this close to the moment it was looked at may be shared by a write that follows at once:
// kernels without fine-grained stamps take them from a clock that ticks every few milliseconds. Such a
// file is read again in full instead of trusted by its stamps.
constexpr std::int64_t kStampGrainNs = 50'000'000;

bool stamps_settled(const struct stat& st) {
  std::int64_t changed = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  std::int64_t now = static_cast<std::int64_t>(platform::now_unix_ns());
  return now - changed >= kStampGrainNs;
}

// The fingerprint of bytes known in memory, made piece by piece on a thread of its own while the file is
// read. When the reading finds the file's bytes differ from piece k on, the state after the first k pieces
// (bytes the two share) is taken and the rest of the file's bytes go on from there: no byte is
// fingerprinted twice.
class FingerprintAside {
 public:
  explicit FingerprintAside(std::string_view bytes) : shared_(std::make_shared<Shared>()) {
    shared_->after.push_back(Fnv1a32().hash());
    result_ = std::async(std::launch::async, [bytes, sh = shared_] {
                Fnv1a32 f;
                for (std::size_t k = 0; k * kChunk < bytes.size(); ++k) {
                  if (k >= sh->limit.load(std::memory_order_relaxed)) break;
                  f.update(bytes.substr(k * kChunk, kChunk));
                  std::lock_guard guard(sh->mu);
                  sh->after.push_back(f.hash());
                  sh->ready.notify_all();
                }
                std::lock_guard guard(sh->mu);
                sh->finished = true;
                sh->ready.notify_all();
                return f.text();
              }).share();
  }
  ~FingerprintAside() { shared_->limit.store(0, std::memory_order_relaxed); }

  std::shared_future<std::string> result() const { return result_; }

  // The fingerprint of the first `pieces` pieces, to go on from; the rest is not fingerprinted here.
  Fnv1a32 prefix(std::size_t pieces) {
    shared_->limit.store(pieces, std::memory_order_relaxed);
    std::unique_lock guard(shared_->mu);
    shared_->ready.wait(guard, [&] { return shared_->after.size() > pieces || shared_->finished; });
    // The thread stops at the limit only past it, so the state after `pieces` pieces is there.
    return Fnv1a32(shared_->after[std::min(pieces, shared_->after.size() - 1)], pieces * kChunk);
  }

 private:
  struct Shared {
    std::atomic<std::size_t> limit{SIZE_MAX};
    std::mutex mu;
    std::condition_variable ready;
    std::vector<std::uint32_t> after;  // the hash after k pieces
    bool finished = false;
  };
  std::shared_ptr<Shared> shared_;
  std::shared_future<std::string> result_;
};

}  // namespace

Result<void> replace_file_contents(const std::string& path, std::string_view bytes) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Error{"replace-no-original: " + os_error_text(errno)};
  if (!S_ISREG(st.st_mode)) return Error{"replace-not-a-regular-file"};
  if (read_only(st.st_mode)) return Error{"replace-readonly"};
  auto name = file_name_of(path);
  if (!name || !is_utf8(*name)) return Error{"replace-bad-name"};
  platform::Replacement replacement(path, platform::SiblingName::Saving, attributes_of(st));
  replacement.write(bytes);
  // The image is whole under its name even when the folder cannot be flushed; the editor needs no more.
  if (auto failed = replacement.commit(); failed && failed->step != platform::ReplaceStep::FlushFolder) {
    return Error{"replace-failed: " + failed->text()};
  }
  return {};
}

Result<SafeWriteResult> safe_write(const std::string& store_root, const std::string& path,
                                   std::string_view data, std::string_view expected,
                                   const SafeSaveHooks& hooks) {
  auto lock = path_lock_for(path);
  std::lock_guard held(*lock);

  // One reading, compared with the expected bytes as it streams. While they agree, the old content's
  // fingerprint is that of the expected bytes, made beside the reading; at the first difference that
  // fingerprint is dropped and the file's own bytes are fingerprinted instead.
  platform::ReadableFile source(path);
  if (!source.ok()) return Error{"SOURCE_READ:" + source.error_text()};
  struct stat read_state {};
  if (::fstat(source.fd(), &read_state) != 0) return Error{"SOURCE_READ:" + os_error_text(errno)};
  const bool stamps_trusted = stamps_settled(read_state);

  // Work that needs nothing from the reading, the version or the recheck runs beside them from the start:
  // the new content's fingerprint, and writing the new content into its temporary sibling, which touches
  // nothing of the target's. Outcomes are still taken, and reported, in the order a save goes (reading,
  // version, recheck, replacement), so a failure reads the same whichever finished first; a sibling that
  // is not used goes away with its future.
  auto stop_staging = std::make_shared<std::atomic<bool>>(false);
  struct stat before {};
  std::future<platform::Replacement> staged;
  if (replace_checks(path, before).ok()) {
    staged = std::async(std::launch::async, [&path, &before, data, stop_staging] {
      return stage_replacement(path, before, data, stop_staging.get());
    });
  }
  // A save that ends without replacing stops the writing rather than wait for all of it.
  struct StopStaging {
    std::shared_ptr<std::atomic<bool>> stop;
    ~StopStaging() { stop->store(true, std::memory_order_relaxed); }
  } stop_unless_used{stop_staging};
  // The version is made ahead too, while the reading decides whether it is kept. It comes from the file
  // itself, unless the file was touched since it was read (or its stamps cannot tell): then from the
  // expected bytes, which the reading must then find to be the file's.
  auto untouched = [&] {
    struct stat now {};
    return stamps_trusted && ::fstat(source.fd(), &now) == 0 && same_file_state(now, read_state);
  };
  VersionDraft draft(store_root, expected, VersionSource{source.fd(), untouched});
  FingerprintAside previous(expected);
  std::size_t offset = 0;
  std::optional<Fnv1a32> differs;
  int read_err = source.each_chunk(kChunk, [&](std::string_view chunk) {
    if (!differs && (offset + chunk.size() > expected.size() || expected.substr(offset, chunk.size()) != chunk)) {
      // Every piece but the last is whole, so the reading differs from a piece's start on.
      differs = previous.prefix(offset / kChunk);
    }
    if (differs) differs->update(chunk);
    offset += chunk.size();
    return 0;
  });
  if (read_err != 0) return Error{"SOURCE_READ:" + os_error_text(read_err)};
  SafeWriteResult r;
  if (differs || offset != expected.size()) {
    draft.drop();
    if (!differs) {
      // The file is shorter than the expected bytes and agreed with them as far as it went.
      differs = previous.prefix(offset / kChunk);
      differs->update(expected.substr(offset / kChunk * kChunk, offset % kChunk));
    }
    r.previous_fingerprint = differs->text();
    return r;
  }
  // From here the file held exactly `expected`, which stands for the first reading.
  const std::string_view first = expected;

  auto next = std::async(std::launch::async, [data] { return content_fingerprint(data); });

  auto snapshot = snapshot_before_write(store_root, path, first, previous.result(),
                                        VersionSource{source.fd(), untouched}, &draft);
  r.previous_fingerprint = previous.result().get();
  if (!snapshot.ok()) return Error{snapshot.error()};
  r.snapshot_path = *snapshot;
  if (hooks.after_snapshot) hooks.after_snapshot();

  // The check before replacing: the same file, untouched since it was read, needs no second reading.
  // Anything else (a write, a change of attributes, another file under the name, stamps too fresh to
  // tell) is settled by reading the file again and comparing the bytes.
  struct stat recheck_state {};
  if (::stat(path.c_str(), &recheck_state) != 0) return Error{"SOURCE_RECHECK:" + os_error_text(errno)};
  if (!stamps_trusted || !same_file_state(recheck_state, read_state)) {
    auto changed = reread_differs(path, first);
    if (!changed.ok()) return Error{changed.error()};
    if (changed->has_value()) {
      r.previous_fingerprint = **changed;
      return r;
    }
  }

  struct stat now {};
  if (auto checked = replace_checks(path, now); !checked.ok()) return Error{checked.error()};
  bool staged_early = staged.valid();
  platform::Replacement replacement = staged_early ? staged.get() : stage_replacement(path, now, data);
  // The target's attributes changed while the sibling was written: it takes the current ones.
  if (staged_early &&
      (now.st_mode != before.st_mode || now.st_uid != before.st_uid || now.st_gid != before.st_gid)) {
    replacement.take_attributes(attributes_of(now));
  }
  if (auto failed = replacement.commit()) return Error{replace_error(*failed)};
  r.written = true;
  r.next_fingerprint = next.get();
  return r;
}

}  // namespace vesk::files
