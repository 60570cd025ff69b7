// Safe saves: replace a file's whole content only while it still holds what the page loaded, keeping the
// old content as a version first, through a temporary sibling and one atomic rename.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vesk::files {

// A strong handle on the per-path mutex of a path's lock key (its resolved path, or the text as given
// when it cannot be resolved). Saves of one file hold it from the first read to the answer.
std::shared_ptr<std::mutex> path_lock_for(const std::string& path);
std::string lock_key_of(const std::string& path);

struct SafeWriteResult {
  bool written = false;  // else "conflict"
  std::string previous_fingerprint;
  std::optional<std::string> next_fingerprint;
  std::optional<std::string> snapshot_path;
};

struct SafeSaveHooks {
  std::function<void()> after_snapshot;  // lets tests change the file between the version and the check
};

// The whole safe save against the store root: a conflict is a normal result; errors are the coded texts.
base::Result<SafeWriteResult> safe_write(const std::string& store_root, const std::string& path,
                                          std::string_view data, std::string_view expected,
                                          const SafeSaveHooks& hooks = {});

// The image editor's in-place replacement through "." + name + ".vesk-saving"; "replace-..." codes.
base::Result<void> replace_file_contents(const std::string& path, std::string_view bytes);

}  // namespace vesk::files
