// Replacing a file whole so that a reader or a crash sees the old content or the new, never a mix: the
// content goes to a temporary sibling that is flushed and then renamed over the target. Every writer that
// replaces a file goes through here. What a failure means to the page is each writer's own affair, so a
// failure comes back as the step that failed and the system's error number.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fsutil.h"

namespace vesk::platform {

enum class ReplaceStep {
  CreateSibling,  // the temporary sibling could not be made
  Attributes,     // the sibling could not be given the mode asked for
  Write,          // the content could not be written
  Flush,          // the content could not be flushed (or its write-back failed when closing)
  Rename,         // the sibling could not take the target's name; the target is untouched
  FlushFolder,    // the new content is in place, but its name may not outlast a crash
};

struct ReplaceFailure {
  ReplaceStep step;
  int err;
  std::string text() const { return os_error_text(err); }
};

// What the new file takes over from the one it replaces.
struct FileAttributes {
  mode_t mode = 0;  // permission bits
  struct Owner {
    uid_t uid;
    gid_t gid;
  };
  std::optional<Owner> owner;  // taken where permitted (an unprivileged writer cannot give a file away)
};

enum class SiblingName {
  Unique,  // "." + name + ".vesk-" + pid + "-" + nanoseconds + ".tmp", created only where nothing is
  Saving,  // "." + name + ".vesk-saving", one per target: a leftover of an interrupted replacement is reused
};

class Replacement {
 public:
  // Makes the temporary sibling of `target`, which must end in a name, and gives it `attributes` (else
  // the mode a new file gets from the umask).
  explicit Replacement(std::string target, SiblingName naming = SiblingName::Unique,
                       std::optional<FileAttributes> attributes = std::nullopt);
  Replacement(Replacement&& o) noexcept;
  Replacement& operator=(Replacement&& o) noexcept;
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;
  ~Replacement();  // removes the sibling unless it took the target's name

  // The first failure so far; once there is one, every later step is skipped.
  const std::optional<ReplaceFailure>& failure() const { return failure_; }
  // False when an owner was asked for and could not be given: the caller may prefer another way then.
  bool owner_kept() const { return owner_kept_; }
  const std::string& sibling() const { return sibling_; }

  // Writes the new content and flushes it: the bytes, or whatever `fill` writes to the descriptor it is
  // given (answering 0 or an errno). A mode that could not be given is reported after the content, so a
  // failure to write is the one a caller hears about when both happen.
  Replacement& write(std::string_view bytes);
  Replacement& fill(const std::function<int(int fd)>& fill);
  // Gives the written sibling other attributes (the target's changed meanwhile) and flushes them.
  Replacement& take_attributes(const FileAttributes& attributes);
  // Renames the sibling over the target and flushes the folder that holds them; the first failure.
  std::optional<ReplaceFailure> commit();

 private:
  void fail(ReplaceStep step, int err);
  int apply(const FileAttributes& attributes);
  void discard();

  std::string target_;
  std::string sibling_;
  UniqueFd fd_;
  std::optional<ReplaceFailure> failure_;
  int mode_error_ = 0;
  bool owner_kept_ = true;
  bool committed_ = false;
};

// The whole replacement in one call.
std::optional<ReplaceFailure> replace_file(const std::string& target, std::string_view content,
                                           std::optional<FileAttributes> attributes = std::nullopt);

}  // namespace vesk::platform
