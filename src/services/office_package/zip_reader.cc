/*
 * Opens a ZIP package from a file on disk or from bytes in memory, and inflates single entries
 * under a size cap. check_ooxml wraps the opened file in a heap-allocated FileSource that libzip
 * drives through its callback, while open_zip_bytes uses libzip's own buffer source. Both end in
 * open_source, which returns an archive that discards itself. Once a source exists, the FileSource
 * belongs to libzip and lives as long as that source. read_part_capped works on an archive that
 * must stay open during the read.
 */
#include "services/office_package/zip_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/file_reader.h"

namespace vesk::office_package {

namespace {

// libzip reads the package through the platform's one reader of user files: regular files only, and no
// more than the file held when it was opened.
struct FileSource {
  platform::ReadableFile file;
  // The only read position: pread leaves the descriptor's own offset alone, so OPEN, READ, SEEK
  // and TELL all go by this field.
  std::uint64_t pos = 0;
  zip_error_t error{};

  explicit FileSource(const std::string& path) : file(path) { zip_error_init(&error); }
  ~FileSource() { zip_error_fini(&error); }

  static zip_int64_t callback(void* self_ptr, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* self = static_cast<FileSource*>(self_ptr);
    const std::uint64_t size = self->file.size();
    switch (cmd) {
      case ZIP_SOURCE_OPEN:
        self->pos = 0;
        return 0;
      case ZIP_SOURCE_READ: {
        // With size 100, pos 90 and len 64, want is 10. The comparison with pos keeps the unsigned
        // subtraction from wrapping.
        std::uint64_t want = std::min<std::uint64_t>(len, size > self->pos ? size - self->pos : 0);
        auto* out = static_cast<char*>(data);
        std::uint64_t got = 0;
        while (got < want) {
          // pread may give less than asked, so each round goes on from pos + got. pos itself moves
          // only after the loop, so a failed read leaves it where it was.
          ssize_t n = ::pread(self->file.fd(), out + got, want - got, static_cast<off_t>(self->pos + got));
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) {
            zip_error_set(&self->error, ZIP_ER_READ, errno);
            return -1;
          }
          // The file ended before its recorded size; the bytes read so far are answered as a short
          // count, not as an error.
          if (n == 0) break;
          got += static_cast<std::uint64_t>(n);
        }
        self->pos += got;
        return static_cast<zip_int64_t>(got);
      }
      case ZIP_SOURCE_CLOSE:
        return 0;
      case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = size;
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&self->error, data, len);
      case ZIP_SOURCE_FREE:
        // libzip sends this when it lets go of the source, which ends the object check_ooxml
        // allocated; self must not be touched afterwards.
        delete self;
        return 0;
      case ZIP_SOURCE_SEEK: {
        zip_int64_t at = zip_source_seek_compute_offset(self->pos, size, data, len, &self->error);
        if (at < 0) return -1;
        self->pos = static_cast<std::uint64_t>(at);
        return 0;
      }
      case ZIP_SOURCE_TELL:
        return static_cast<zip_int64_t>(self->pos);
      case ZIP_SOURCE_ACCEPT_EMPTY:
        // An empty file is no package (libzip would otherwise open it as an archive without entries).
        return 0;
      case ZIP_SOURCE_SUPPORTS:
        // libzip goes by this list to learn what the source can do, so a command handled above
        // must be named here too. The -1 ends the variable argument list.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                              ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_ACCEPT_EMPTY, -1);
      default:
        zip_error_set(&self->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }
};

std::string error_text(zip_error_t* err) {
  // Copied before zip_error_fini, because the text belongs to the error object.
  std::string text = zip_error_strerror(err);
  zip_error_fini(err);
  return text;
}

base::Result<ZipArchive> open_source(zip_source_t* src) {
  zip_error_t err;
  zip_error_init(&err);
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (!za) {
    // libzip takes over src only when the open succeeds. Freeing it here also deletes a
    // FileSource, through ZIP_SOURCE_FREE.
    zip_source_free(src);
    return base::Error{error_text(&err)};
  }
  zip_error_fini(&err);
  return ZipArchive(za);
}

}  // namespace

bool has_ooxml_extension(std::string_view path) {
  // Only the last path component counts, so "a.docx/readme" has no extension.
  std::string_view last = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  auto dot = last.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string ext(last.substr(dot + 1));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext == "docx" || ext == "xlsx" || ext == "xlsm";
}

base::Result<ZipArchive> check_ooxml(const std::string& path) {
  if (!has_ooxml_extension(path)) return base::Error{"not an OOXML document"};
  // Owned here until zip_source_function_create succeeds, so both error returns before that point
  // delete it.
  auto* state = new FileSource(path);
  if (!state->file.ok()) {
    std::string text = state->file.error_text();
    delete state;
    return base::Error{text};
  }
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_function_create(&FileSource::callback, state, &err);
  if (!src) {
    delete state;
    return base::Error{error_text(&err)};
  }
  zip_error_fini(&err);
  return open_source(src);
}

base::Result<ZipArchive> open_zip_bytes(std::string_view bytes) {
  zip_error_t err;
  zip_error_init(&err);
  // The 0 tells libzip not to free the buffer, which stays the caller's.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (!src) return base::Error{error_text(&err)};
  zip_error_fini(&err);
  return open_source(src);
}

std::string zip_error_text(zip_t* za) { return zip_strerror(za); }

base::Result<std::string> read_part_capped(zip_t* za, zip_uint64_t index, std::uint64_t expected, std::uint64_t cap,
                                           bool& over) {
  over = false;
  zip_file_t* f = zip_fopen_index(za, index, 0);
  if (!f) return base::Error{zip_error_text(za)};
  std::string out;
  out.reserve(static_cast<std::size_t>(std::min(expected, cap)));
  constexpr std::size_t kChunk = 256 * 1024;
  for (;;) {
    // One byte past the cap is let in, to tell an entry of exactly cap bytes from a longer one:
    // with cap 10, an eleventh byte sets over. room never reaches 0, since the loop ends as soon
    // as out exceeds the cap.
    std::uint64_t room = cap + 1 - out.size();
    std::size_t ask = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, room));
    std::size_t at = out.size();
    out.resize(at + ask);
    zip_int64_t n = zip_fread(f, out.data() + at, ask);
    if (n < 0) {
      std::string text = zip_file_strerror(f);
      zip_fclose(f);
      return base::Error{text};
    }
    out.resize(at + static_cast<std::size_t>(n));
    if (out.size() > cap) {
      // This still returns a success holding cap + 1 bytes, so callers must look at over before
      // using the content.
      over = true;
      break;
    }
    // Reading on until 0, rather than stopping at the declared size, lets libzip's checksum test
    // at the end of the entry come out as a read error.
    if (n == 0) break;
  }
  zip_fclose(f);
  return out;
}

}  // namespace vesk::office_package
