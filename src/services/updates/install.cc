/*
 * Replaces the installed program folder with the contents of a gzipped tar archive. `install`
 * unpacks into a new hidden folder beside the target, checks that the program is there and then
 * swaps the two folders in one system call. Until that swap the installed version is not touched,
 * and a failure after the staging folder is made removes that folder again. The work depends on
 * the parent folder being writable and on both folders sharing a file system.
 */
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "services/updates/updates.h"

namespace vesk::updates {

namespace fs = std::filesystem;

namespace {

// Serves both handles in `unpack`, since archive_free accepts readers and disk writers alike.
struct ArchiveDeleter {
  void operator()(archive* a) const { archive_free(a); }
};

// Looks at the name part by part, so "lib/../x" is refused for its middle part while "a..b"
// passes.
bool name_stays_inside(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  std::size_t start = 0;
  // The bound includes the size, so the part after a trailing slash is looked at too: for "a/" the
  // last start is 2, which substr accepts and returns as empty.
  while (start <= name.size()) {
    auto end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

base::Result<void> unpack(const std::string& archive_path, const fs::path& into) {
  std::unique_ptr<archive, ArchiveDeleter> in(archive_read_new());
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  if (archive_read_open_filename(in.get(), archive_path.c_str(), 1 << 16) != ARCHIVE_OK) {
    return base::Error{"update archive cannot be read: " + std::string(archive_error_string(in.get()))};
  }
  std::unique_ptr<archive, ArchiveDeleter> out(archive_write_disk_new());
  // No entry may leave the folder: names are checked here (no absolute names, no ".."), and libarchive refuses
  // to write through a link.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  for (;;) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // Anything but a clean header ends the unpacking, even a result libarchive regards as a mere
    // warning.
    if (r != ARCHIVE_OK) return base::Error{"update archive is damaged: " + std::string(archive_error_string(in.get()))};
    std::string name = archive_entry_pathname(entry);
    // A hard link names another entry of the archive, so its target needs the same check and the
    // same folder prefix as the entry's own name.
    const char* hl = archive_entry_hardlink(entry);
    if (!name_stays_inside(name) || (hl && !name_stays_inside(hl))) {
      return base::Error{"update archive cannot be extracted: an entry leaves its folder: " + name};
    }
    archive_entry_set_pathname(entry, (into / name).c_str());
    if (hl) archive_entry_set_hardlink(entry, (into / hl).c_str());
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) {
      return base::Error{"update archive cannot be extracted: " + std::string(archive_error_string(out.get()))};
    }
    const void* buf = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    // Data arrives in blocks with their offsets, which lets sparse files keep their holes.
    // ARCHIVE_EOF here means the end of this entry, not of the archive.
    while ((r = archive_read_data_block(in.get(), &buf, &size, &offset)) == ARCHIVE_OK) {
      if (archive_write_data_block(out.get(), buf, size, offset) != ARCHIVE_OK) {
        return base::Error{"update archive cannot be extracted: " + std::string(archive_error_string(out.get()))};
      }
    }
    if (r != ARCHIVE_EOF) return base::Error{"update archive is damaged: " + std::string(archive_error_string(in.get()))};
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) {
      return base::Error{"update archive cannot be extracted: " + std::string(archive_error_string(out.get()))};
    }
  }
  // Closing applies what libarchive puts off to the end, such as folder permissions and times, so
  // its result counts as well.
  if (archive_write_close(out.get()) != ARCHIVE_OK) {
    return base::Error{"update archive cannot be extracted: " + std::string(archive_error_string(out.get()))};
  }
  return {};
}

}  // namespace

// Failures come back as error text, and the target is changed by nothing but the exchange near the
// end.
base::Result<void> install(const std::string& archive_path, const std::string& install_dir,
                           const std::string& program_name) {
  fs::path target = fs::path(install_dir).lexically_normal();
  // A trailing slash leaves an empty last part: "/opt/vesk/" has to become "/opt/vesk" so that the
  // parent is "/opt" and the folder has a name.
  if (target.filename().empty()) target = target.parent_path();
  fs::path parent = target.parent_path();
  // Write access is needed on the parent, because the staging folder is created there and the
  // exchange alters its entries.
  if (::access(parent.c_str(), W_OK) != 0) {
    return base::Error{"the install folder " + parent.string() + " is not writable: " + std::strerror(errno)};
  }
  // For "/opt/vesk" this gives "/opt/.vesk.update-XXXXXX". A sibling is normally on the same file
  // system, which a rename requires.
  std::string tmpl = (parent / ("." + target.filename().string() + ".update-XXXXXX")).string();
  // mkdtemp writes the chosen name into its argument, so it needs a writable, terminated buffer.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) {
    return base::Error{"the install folder " + parent.string() + " is not writable: " + std::strerror(errno)};
  }
  // mkdtemp creates the folder for its owner alone; as it is to become the install folder, its
  // mode is widened to 0755 below.
  fs::path staging = buf.data();
  std::error_code ec;
  // Clean-up errors go into `ec` and are dropped, so the caller sees the original cause. The text
  // is built before the removal runs, while errno still belongs to the failed call.
  auto fail = [&](std::string text) -> base::Result<void> {
    fs::remove_all(staging, ec);
    return base::Error{std::move(text)};
  };
  ::chmod(staging.c_str(), 0755);
  if (auto r = unpack(archive_path, staging); !r.ok()) return fail(r.error());
  struct stat st{};
  fs::path program = staging / program_name;
  // lstat makes a link in the program's place fail the test: it must be a regular file that its
  // owner may execute.
  if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR)) {
    return fail("update archive format is wrong: it does not hold the program " + program_name);
  }
  // One exchange: at every moment the install folder is either the old program or the new one, whole.
  if (::syscall(SYS_renameat2, AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
    // The exchange needs both folders to exist. When it fails neither has moved, so the staging
    // path still holds the new version and can be removed.
    return fail("the new version cannot be put in place: " + std::string(std::strerror(errno)));
  }
  // A failed removal is ignored, because the new version is already in place.
  fs::remove_all(staging, ec);  // now the old version
  return {};
}

}  // namespace vesk::updates
