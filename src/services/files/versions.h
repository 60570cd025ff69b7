// The version store: one folder per saved path text under "recovery" in the application data folder, one
// plain file per kept content, bounded by age, count per file and total size.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vesk::files {

inline constexpr std::uint64_t kVersionStoreCap = 536870912;  // one version and the whole store
inline constexpr std::size_t kVersionsPerFile = 20;
inline constexpr std::uint64_t kVersionExpiryMs = 2592000000;  // 30 days

struct VersionEntry {
  std::string id;  // the version file's name
  std::uint64_t created_at_ms = 0;
  std::uint64_t size = 0;
  std::string fingerprint;
  std::string path;  // folder joined with id
};

// The store root: "recovery" in the application data folder; "APP_DATA:unknown path" when there is none.
base::Result<std::string> version_store_root();

// The folder of a path text: the 64-bit FNV-1a of its bytes as 16 lower-case hex digits.
std::string version_dir_for(const std::string& root, std::string_view path_text);

// A folder entry that follows the version naming rules, or nothing. `dirfd` is the open folder.
std::optional<VersionEntry> parse_version_entry(int dirfd, const std::string& dir, std::string_view name);

// The folder's versions, newest first (equal times by id, descending); a missing folder has none.
base::Result<std::vector<VersionEntry>> list_versions_in(const std::string& dir);

// The version file of an id: "VERSION_ID_INVALID", "VERSION_NOT_FOUND" or a listing error otherwise.
base::Result<std::string> find_version(const std::string& root, std::string_view path_text,
                                        std::string_view id);

// Applies the three bounds to the whole store. Goes on past a version it cannot delete or a folder it
// cannot list, so one stuck entry does not leave the rest of the store unbounded; answers what failed.
std::vector<std::string> prune_versions(const std::string& root, std::uint64_t now_ms);

// Keeps `old_content` as a version of `path_text`, then prunes the store; the version's full path. A
// version is either complete under its name or absent, even when the process dies while writing it.
// Pruning failures are reported on stderr and do not fail the snapshot.
base::Result<std::string> snapshot_before_write(const std::string& root, std::string_view path_text,
                                                 std::string_view old_content,
                                                 const std::string& fingerprint);

// The open file `old_content` was read from. The kernel then makes the version from it (a clone where the
// file system shares blocks, else a copy inside the kernel), so the bytes need not pass through the
// process again. `unchanged`, asked once the copy is done, says whether the file was left alone since it
// was read; when it was not, the copy is dropped and the version is written from `old_content`.
struct VersionSource {
  int fd = -1;
  std::function<bool()> unchanged;
};

// A version's content made ahead, beside the reading that decides whether it is kept: copied (or written)
// into an unnamed file in the store root and flushed, on a thread of its own. Nothing has a name until
// snapshot_before_write takes it; a draft not taken leaves nothing behind, and one dropped stops early.
class VersionDraft {
 public:
  VersionDraft(const std::string& root, std::string_view old_content, VersionSource source);
  ~VersionDraft();
  VersionDraft(const VersionDraft&) = delete;
  VersionDraft& operator=(const VersionDraft&) = delete;

  void drop() { stop_->store(true, std::memory_order_relaxed); }

  class Made;
  // Waits for the draft: the flushed unnamed file, or nothing when it could not be made here.
  std::unique_ptr<Made> take();

 private:
  std::shared_ptr<std::atomic<bool>> stop_;
  std::future<std::unique_ptr<Made>> made_;
};

// The same with the fingerprint still being computed elsewhere: the content is written while it runs and
// the version takes its name when both are done. A draft, when given and made, is the content.
base::Result<std::string> snapshot_before_write(const std::string& root, std::string_view path_text,
                                                 std::string_view old_content,
                                                 std::shared_future<std::string> fingerprint,
                                                 const VersionSource& source = {}, VersionDraft* draft = nullptr);

}  // namespace vesk::files
