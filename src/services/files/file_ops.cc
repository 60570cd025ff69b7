/*
 * Moves, copies, names and lists files for the command handlers. A move first tries a rename that
 * refuses to replace an existing target; only when source and target lie on different file systems
 * does it copy the file, flush it and then delete the source. Moving a Markdown document also
 * tries to bring along its sibling ".assets" folder, without failing the move if that does not
 * work. Listings read a folder through an open handle and skip hidden entries, and the deep one
 * shares its limits and results through a Walk record. Errors are short fixed codes such as
 * "EXISTS" or the system's own text.
 */
#include "services/files/file_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "base/utf8.h"
#include "platform/file_reader.h"
#include "platform/fsutil.h"
#include "services/files/path_names.h"
#include "services/files/plain_io.h"

namespace vesk::files {

using base::is_utf8;
using base::utf8_lossy;
using platform::os_error_text;
using base::Error;
using base::Result;

namespace {

// unique_ptr does not call its deleter for a null pointer, so a failed opendir needs no special
// handling.
struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Follows symbolic links and treats every stat failure as absence. The answer can be out of date
// at once, so the moves also rely on a creating step that refuses an existing target.
bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Changes only A to Z, independent of the locale; bytes above 127 pass unchanged, so UTF-8
// sequences stay intact.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The cross-device half of a move: copy one regular file to a new `to`, then delete `from`.
Result<void> copy_then_delete(const std::string& from, const std::string& to, int rename_err) {
  platform::ReadableFile src(from);
  // Folders, pipes and devices are not copied: the rename's own failure stands.
  if (!src.ok()) return Error{src.not_regular() ? os_error_text(rename_err) : src.error_text()};
  // Taken from the open descriptor, so owner, mode and times belong to the very file being copied
  // even if the path is changed meanwhile.
  struct stat st {};
  if (::fstat(src.fd(), &st) != 0) return Error{os_error_text(errno)};
  // O_EXCL makes creation fail if the target has appeared since the check. Mode 0600 keeps the
  // half-written copy private until the real mode is set below.
  platform::UniqueFd dst = platform::open_fd(to, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!dst.valid()) return Error{errno == EEXIST ? "EXISTS" : os_error_text(errno)};
  // Takes the error as a value because closing and unlinking may overwrite errno. It may be used
  // only after the target was created here, since it deletes it.
  auto discard = [&](int err) -> Result<void> {
    dst.reset();
    ::unlink(to.c_str());
    return Error{os_error_text(err)};
  };
  std::uint64_t copied = 0;
  int copy_err = src.each_chunk(1 << 20, [&](std::string_view piece) {
    copied += piece.size();
    return platform::write_all(dst.get(), piece);
  });
  if (copy_err != 0) return discard(copy_err);
  // The owner is set before the mode because a change of owner can clear the setuid and setgid
  // bits. Failure is tolerated: an ordinary user may not give files away.
  if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) (void)::fchown(dst.get(), st.st_uid, st.st_gid);
  if (::fchmod(dst.get(), st.st_mode & 07777) != 0) return discard(errno);
  // Access time first, then modification time, as futimens expects. This comes after the writing,
  // which would otherwise set a new modification time.
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  (void)::futimens(dst.get(), times);
  // The copy must be on disk before the only other copy goes.
  if (int err = platform::sync_fd(dst.get()); err != 0) return discard(err);
  // Closing can still report a write error, so its result is checked while the source exists.
  if (int err = dst.close_checked(); err != 0) {
    ::unlink(to.c_str());
    return Error{os_error_text(err)};
  }
  (void)platform::sync_parent_dir(to);
  // The source is examined again by path to compare its present size with the bytes copied. If
  // 4096 bytes were copied and the file is now 5000 long, the copy is removed and the source
  // stays.
  struct stat now {};
  if (::stat(from.c_str(), &now) != 0) return Error{os_error_text(errno)};
  if (copied != static_cast<std::uint64_t>(now.st_size)) {
    ::unlink(to.c_str());
    return Error{"复制不完整：" + std::to_string(copied) + "/" + std::to_string(now.st_size) +
                 " 字节，原文件没动"};
  }
  if (::unlink(from.c_str()) != 0) return Error{os_error_text(errno)};
  return {};
}

// Note that the ctime field is filled from the creation time, not from the inode change time that
// stat calls ctime.
DirEntry entry_from(const std::string& dir, std::string_view raw_name, const platform::EntryStatus& s) {
  DirEntry e;
  e.name = utf8_lossy(raw_name);
  e.path = join_path(dir, e.name);
  e.is_dir = s.is_dir;
  e.mtime = s.mtime;
  e.ctime = s.btime;
  return e;
}

// One record is passed through the whole recursion, so max_files counts across all folders. stop
// ends the entire walk, whereas reaching max_depth only marks the list truncated and lets sibling
// folders go on.
struct Walk {
  std::uint32_t max_depth;
  std::uint64_t max_files;
  DirListing out;
  bool stop = false;
};

// Both forms are needed: the raw bytes open and examine the entry, while the UTF-8 form is used
// for sorting and display.
struct Named {
  std::string shown;  // the name as UTF-8
  std::string raw;
};

// Enumerates one folder; answers the system error of opening it.
Result<void> walk_dir_deep(Walk& w, const std::string& dir, std::uint64_t depth) {
  DirHandle d(::opendir(dir.c_str()));
  if (!d) return Error{os_error_text(errno)};
  // The descriptor belongs to d and closes with it, so the files must be examined before d.reset()
  // below.
  int dfd = ::dirfd(d.get());
  std::vector<Named> files, folders;
  while (dirent* e = ::readdir(d.get())) {
    // Skips hidden entries and also "." and "..", without which the walk would go back into
    // itself.
    if (e->d_name[0] == '.') continue;
    bool folder;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      // Needed on file systems that do not report a type. Links are not followed, so a link to a
      // folder counts as a file, as it does in the other branch, and link loops cannot trap the
      // walk.
      if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      folder = S_ISDIR(st.st_mode);
    } else {
      folder = e->d_type == DT_DIR;
    }
    (folder ? folders : files).push_back({utf8_lossy(e->d_name), e->d_name});
  }
  auto by_name = [](const Named& a, const Named& b) { return a.shown < b.shown; };
  std::stable_sort(files.begin(), files.end(), by_name);
  std::stable_sort(folders.begin(), folders.end(), by_name);
  for (const auto& f : files) {
    // Checked before adding, so exactly max_files files without a further file or folder is not
    // called truncated. With a limit of 2 and three files, the third one triggers it.
    if (w.out.entries.size() >= w.max_files) {
      w.out.truncated = true;
      w.stop = true;
      return {};
    }
    platform::EntryStatus s;
    // An entry that vanished since it was read is skipped rather than failing the folder.
    if (platform::entry_status(dfd, f.raw.c_str(), false, s) != 0) continue;
    DirEntry entry;
    entry.name = f.shown;
    entry.path = utf8_lossy(join_path(dir, f.raw));
    entry.mtime = s.mtime;
    entry.ctime = s.btime;
    w.out.entries.push_back(std::move(entry));
  }
  d.reset();  // keep one folder open at a time, however deep the walk goes
  // The top folder has depth 0. With max_depth 3, folders at depth 3 still list their files, but 3
  // < 4 stops them from going deeper. depth is 64 bits wide, so the sum cannot wrap even for the
  // largest max_depth.
  if (w.max_depth < depth + 1) {
    if (!folders.empty()) w.out.truncated = true;
    return {};
  }
  for (const auto& f : folders) {
    // Reaching the limit with folders still unvisited counts as truncated without opening them,
    // even if they turn out to be empty.
    if (w.out.entries.size() >= w.max_files) {
      w.out.truncated = true;
      w.stop = true;
      return {};
    }
    (void)walk_dir_deep(w, join_path(dir, f.raw), depth + 1);  // an unreadable subfolder is skipped
    if (w.stop) return {};
  }
  return {};
}

}  // namespace

// The case of the extension does not matter: "NOTES.MD" qualifies. A name without an extension
// does not.
bool is_markdown_path(std::string_view path) {
  auto ext = extension_of(path);
  if (!ext || !is_utf8(*ext)) return false;
  std::string lower = ascii_lower(*ext);
  return lower == "md" || lower == "markdown";
}

// Works on the path text alone: for "a/report.md" it gives the name "report.assets" and the path
// "a/report.assets", whether or not that folder exists.
Result<AssetsDir> assets_dir_for(std::string_view doc_path) {
  auto parent = parent_of(doc_path);
  if (!parent) return Error{"NO_PARENT"};
  auto stem = file_stem_of(doc_path);
  if (!stem || !is_utf8(*stem)) return Error{"BAD_NAME"};
  AssetsDir a;
  a.name = std::string(*stem) + ".assets";
  a.path = join_path(*parent, a.name);
  return a;
}

// Returns the name itself if free, otherwise tries " 2" to " 999" before the extension: "note.md",
// "note 2.md", "note 3.md". Nothing is created, so the caller must still use a step that refuses
// an existing target.
Result<std::string> unique_free_name(const std::string& dir, std::string_view name) {
  std::string first = join_path(dir, name);
  if (!exists(first)) return first;
  // A name given with folders in it keeps them; only its last name gets the number.
  std::string_view lead;
  std::string_view stem = name;
  std::optional<std::string_view> ext;
  if (auto last = file_name_of(name)) {
    // The pointer difference works because last is a view into name. For "sub/note.md" it is 4, so
    // lead is "sub/" and the candidate becomes "sub/note 2.md".
    lead = name.substr(0, static_cast<std::size_t>(last->data() - name.data()));
    auto stem_part = file_stem_of(name);
    if (stem_part && is_utf8(*stem_part)) {
      stem = *stem_part;
    } else {
      // Here stem is still the complete name, folders included, so keeping lead would repeat them.
      lead = {};
    }
    ext = extension_of(name);
    if (ext && !is_utf8(*ext)) ext.reset();
  }
  for (int n = 2; n <= 999; ++n) {
    std::string candidate = std::string(lead) + std::string(stem) + " " + std::to_string(n);
    if (ext) candidate += "." + std::string(*ext);
    std::string path = join_path(dir, candidate);
    if (!exists(path)) return path;
  }
  return Error{"NO_FREE_NAME"};
}

// The early check gives a clear answer in the usual case; the EEXIST test after the rename catches
// a target that appeared in between. Only EXDEV, a different file system, leads to copying.
Result<void> move_path(const std::string& from, const std::string& to) {
  if (exists(to)) return Error{"EXISTS"};
  int err = platform::rename_no_replace(from, to);
  if (err == 0) return {};
  if (err == EEXIST) return Error{"EXISTS"};
  if (err != EXDEV) return Error{os_error_text(err)};
  return copy_then_delete(from, to, err);
}

// Called after the document has moved, so it uses the old path only as text. The folder keeps its
// name even if the document was numbered: for "a/note.md" moved to "b/note 2.md", "a/note.assets"
// goes to "b/note.assets". No assets folder, or a destination already taken, counts as success and
// changes nothing.
Result<void> move_assets_along(const std::string& from, const std::string& to) {
  auto assets = assets_dir_for(from);
  if (!assets.ok()) return Error{assets.error()};
  if (!is_directory(assets->path)) return {};
  auto parent = parent_of(to);
  if (!parent) return Error{"NO_PARENT"};
  std::string dest = join_path(*parent, assets->name);
  if (exists(dest)) return {};
  return move_path(assets->path, dest);
}

// Unlike move_path, reports a target on another file system as an error instead of copying.
Result<void> rename_file(const std::string& from, const std::string& to) {
  if (exists(to)) return Error{"EXISTS"};
  int err = platform::rename_no_replace(from, to);
  if (err == 0) return {};
  if (err == EEXIST) return Error{"EXISTS"};
  return Error{os_error_text(err)};
}

Result<std::string> move_into_dir(const std::string& from, const std::string& dir) {
  if (!is_regular_file(from)) return Error{"NOT_A_FILE"};
  if (!is_directory(dir)) return Error{"NOT_A_DIR"};
  // Without this, a file dropped on its own folder would find its own name taken and be renamed to
  // "note 2.md".
  if (auto parent = parent_of(from); parent && same_components(*parent, dir)) return from;
  auto name = file_name_of(from);
  if (!name || !is_utf8(*name)) return Error{"BAD_NAME"};
  auto target = unique_free_name(dir, *name);
  if (!target.ok()) return target;
  if (auto moved = move_path(from, *target); !moved.ok()) return Error{moved.error()};
  // The document has already moved, so a failure with its assets is ignored and the new path is
  // still returned.
  if (is_markdown_path(from)) (void)move_assets_along(from, *target);
  return target;
}

Result<void> move_file_back(const std::string& from, const std::string& to) {
  if (auto moved = move_path(from, to); !moved.ok()) return moved;
  if (is_markdown_path(from)) (void)move_assets_along(from, to);
  return {};
}

Result<std::string> unique_path_in_dir(const std::string& dir, std::string_view name) {
  if (!is_directory(dir)) return Error{"NOT_A_DIR"};
  return unique_free_name(dir, name);
}

Result<void> copy_file_to(const std::string& src, const std::string& dst) {
  // The source is opened first, so an unreadable one fails before the destination is touched.
  platform::ReadableFile in(src);
  if (!in.ok()) return Error{in.error_text()};
  return write_replacing(dst, [&in](int out_fd) {
    // Copies in pieces of up to 1 MiB, so memory use does not grow with the file; an error code
    // from reading or writing is handed back to write_replacing.
    return in.each_chunk(1 << 20, [out_fd](std::string_view piece) { return platform::write_all(out_fd, piece); });
  });
}

// One level, folders included, in directory order. An entry whose status cannot be read is left
// out.
Result<std::vector<DirEntry>> list_dir(const std::string& path) {
  DirHandle d(::opendir(path.c_str()));
  if (!d) return Error{os_error_text(errno)};
  int dfd = ::dirfd(d.get());
  std::vector<DirEntry> out;
  while (dirent* e = ::readdir(d.get())) {
    if (e->d_name[0] == '.') continue;
    platform::EntryStatus s;
    if (platform::entry_status(dfd, e->d_name, false, s) != 0) continue;
    out.push_back(entry_from(path, e->d_name, s));
  }
  return out;
}

Result<DirListing> list_dir_deep(const std::string& path, std::uint32_t max_depth, std::uint64_t max_files) {
  Walk w{max_depth, max_files, {}, false};
  // Only failure to open the top folder is an error; below it, unreadable folders are passed over.
  if (auto top = walk_dir_deep(w, path, 0); !top.ok()) return Error{top.error()};
  return std::move(w.out);
}

std::vector<StatEntry> stat_files(const std::vector<std::string>& paths) {
  std::vector<StatEntry> out;
  for (const auto& p : paths) {
    struct stat st {};
    // stat follows links, so a link to a file reports the target's size and time, and a broken
    // link is skipped.
    if (::stat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    auto name = file_name_of(p);
    out.push_back({p, std::string(name ? *name : std::string_view(p)), static_cast<std::uint64_t>(st.st_size),
                   platform::whole_seconds(st.st_mtim)});
  }
  return out;
}

std::vector<bool> paths_readable(const std::vector<std::string>& paths) {
  std::vector<bool> out;
  // At most 500 paths are probed, so 600 paths give 500 answers; a caller must not index beyond
  // the result.
  std::size_t n = std::min<std::size_t>(paths.size(), 500);
  out.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    // Non-blocking, so a named pipe without a writer is probed instead of waited on.
    platform::UniqueFd fd = platform::open_fd(paths[k], O_RDONLY | O_NONBLOCK);
    // The result is that of a real open, not of a permission check; the descriptor closes at the
    // end of each round, so they do not pile up.
    out.push_back(fd.valid());
  }
  return out;
}

}  // namespace vesk::files
