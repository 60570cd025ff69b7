/*
 * Puts new content in place of a file through a temporary sibling, so the target's name passes
 * from old content to new in one rename. The constructor opens the sibling, fill or write puts the
 * content in and flushes it, and commit closes it and renames it over the target. The first
 * failure stays in failure_ and turns the later steps into no-ops, so calls can be chained and
 * checked once at commit. An object that ends without a rename removes its sibling.
 */
#include "platform/atomic_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vesk::platform {

namespace {

// A name stamped with the time can still be taken: by a sibling an earlier crash left, or by a writer
// of the same process in the same nanosecond. The next stamps are tried before giving up.
constexpr int kUniqueAttempts = 16;

}  // namespace

Replacement::Replacement(std::string target, SiblingName naming, std::optional<FileAttributes> attributes)
    : target_(std::move(target)) {
  // Trailing separators name the same entry; the rename still sees them and refuses a file given so.
  std::string_view named = target_;
  while (named.size() > 1 && named.back() == '/') named.remove_suffix(1);
  // "/a/b.txt" gives the folder "/a/" and the name "b.txt"; a bare "b.txt" leaves the folder
  // empty, so the sibling lands in the working folder. "/" leaves no name and is refused below.
  auto slash = named.find_last_of('/');
  std::string dir(slash == std::string_view::npos ? std::string_view() : named.substr(0, slash + 1));
  std::string name(slash == std::string_view::npos ? named : named.substr(slash + 1));
  if (name.empty() || name == "." || name == "..") {
    fail(ReplaceStep::CreateSibling, EINVAL);
    return;
  }
  // A sibling that will be given the target's mode starts private, so its content is never readable by
  // more people than the target's was.
  mode_t create_mode = attributes ? 0600 : 0666;
  std::string path;
  if (naming == SiblingName::Saving) {
    path = dir + "." + name + ".vesk-saving";
    fd_ = open_fd(path, O_WRONLY | O_CREAT | O_TRUNC, create_mode);
  } else {
    std::uint64_t stamp = now_unix_ns();
    std::string stem = dir + "." + name + ".vesk-" + std::to_string(::getpid()) + "-";
    for (int attempt = 0; attempt < kUniqueAttempts && !fd_.valid(); ++attempt) {
      path = stem + std::to_string(stamp + static_cast<std::uint64_t>(attempt)) + ".tmp";
      fd_ = open_fd(path, O_WRONLY | O_CREAT | O_EXCL, create_mode);
      // Another stamp helps only against a taken name; any other error ends the loop and is
      // reported through errno.
      if (!fd_.valid() && errno != EEXIST) break;
    }
  }
  if (!fd_.valid()) {
    fail(ReplaceStep::CreateSibling, errno);
    return;
  }
  // Set only once the open has succeeded: discard() unlinks this name, and a name that was taken
  // belongs to someone else.
  sibling_ = std::move(path);
  // Kept aside, since calling fail() here would make fill() skip the write.
  if (attributes) mode_error_ = apply(*attributes);
}

Replacement::Replacement(Replacement&& o) noexcept
    : target_(std::move(o.target_)),
      sibling_(std::move(o.sibling_)),
      fd_(std::move(o.fd_)),
      failure_(o.failure_),
      mode_error_(o.mode_error_),
      owner_kept_(o.owner_kept_),
      committed_(o.committed_) {
  // A moved-from string need not be empty; without this the old object could unlink the sibling
  // the new one now owns.
  o.sibling_.clear();
}

Replacement& Replacement::operator=(Replacement&& o) noexcept {
  if (this != &o) {
    discard();
    target_ = std::move(o.target_);
    sibling_ = std::move(o.sibling_);
    fd_ = std::move(o.fd_);
    failure_ = o.failure_;
    mode_error_ = o.mode_error_;
    owner_kept_ = o.owner_kept_;
    committed_ = o.committed_;
    o.sibling_.clear();
  }
  return *this;
}

Replacement::~Replacement() { discard(); }

void Replacement::discard() {
  fd_.reset();
  if (!committed_ && !sibling_.empty()) ::unlink(sibling_.c_str());
  sibling_.clear();
}

void Replacement::fail(ReplaceStep step, int err) {
  if (!failure_) failure_ = ReplaceFailure{step, err};
}

int Replacement::apply(const FileAttributes& attributes) {
  if (attributes.owner && (attributes.owner->uid != ::geteuid() || attributes.owner->gid != ::getegid()) &&
      ::fchown(fd_.get(), attributes.owner->uid, attributes.owner->gid) != 0) {
    owner_kept_ = false;
  }
  // The mode follows the owner because fchown can clear the set-ID bits. The mask drops file type
  // bits: 0100644 becomes 0644.
  return ::fchmod(fd_.get(), attributes.mode & 07777) == 0 ? 0 : errno;
}

Replacement& Replacement::fill(const std::function<int(int fd)>& fill) {
  if (failure_) return *this;
  if (int err = fill(fd_.get()); err != 0) {
    fail(ReplaceStep::Write, err);
  } else if (int err = sync_fd(fd_.get()); err != 0) {
    fail(ReplaceStep::Flush, err);
  } else if (mode_error_ != 0) {
    fail(ReplaceStep::Attributes, mode_error_);
  }
  return *this;
}

Replacement& Replacement::write(std::string_view bytes) {
  return fill([bytes](int fd) { return write_all(fd, bytes); });
}

Replacement& Replacement::take_attributes(const FileAttributes& attributes) {
  if (failure_) return *this;
  int err = apply(attributes);
  // The flush in fill() came before this change, so the new attributes need their own.
  if (err == 0) err = sync_fd(fd_.get());
  if (err != 0) fail(ReplaceStep::Attributes, err);
  return *this;
}

std::optional<ReplaceFailure> Replacement::commit() {
  if (failure_) return failure_;
  // A write error may surface only at close, so the file is closed while the target still has its
  // old content.
  if (int err = fd_.close_checked(); err != 0) {
    fail(ReplaceStep::Flush, err);
    return failure_;
  }
  if (::rename(sibling_.c_str(), target_.c_str()) != 0) {
    fail(ReplaceStep::Rename, errno);
    return failure_;
  }
  // Set before the folder flush: if that fails, the failure is returned although the new content
  // is in place.
  committed_ = true;
  if (int err = sync_parent_dir(target_); err != 0) fail(ReplaceStep::FlushFolder, err);
  return failure_;
}

std::optional<ReplaceFailure> replace_file(const std::string& target, std::string_view content,
                                           std::optional<FileAttributes> attributes) {
  Replacement replacement(target, SiblingName::Unique, std::move(attributes));
  replacement.write(content);
  return replacement.commit();
}

}  // namespace vesk::platform
