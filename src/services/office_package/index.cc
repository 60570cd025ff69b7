// The part index and ranged reads of large packages.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <memory>
#include <vector>

#include "platform/file_reader.h"
#include "platform/fsutil.h"
#include "services/office_package/office_package.h"
#include "services/office_package/zip_reader.h"

namespace vesk::office_package {

namespace {

bool is_folder_entry(std::string_view name) { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }

// A name the page's package reader would refuse too: one that climbs out of the package or starts at a
// root, which no Office writer produces and a hostile one uses to reach outside wherever parts are put.
bool is_unsafe_name(std::string_view name) {
  if (!name.empty() && (name.front() == '/' || name.front() == '\\')) return true;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// A ZIP writer over a growing buffer in memory, whose bytes are taken out once it is finished.
class MemoryZipWriter {
 public:
  MemoryZipWriter() {
    zip_error_t err;
    zip_error_init(&err);
    buffer_ = zip_source_buffer_create(nullptr, 0, 0, &err);
    if (buffer_) {
      zip_source_keep(buffer_);
      za_ = zip_open_from_source(buffer_, ZIP_TRUNCATE, &err);
    }
    if (!za_) error_ = zip_error_strerror(&err);
    zip_error_fini(&err);
  }
  ~MemoryZipWriter() {
    if (za_) zip_discard(za_);
    if (buffer_) zip_source_free(buffer_);
  }
  MemoryZipWriter(const MemoryZipWriter&) = delete;
  MemoryZipWriter& operator=(const MemoryZipWriter&) = delete;

  const std::string& open_error() const { return error_; }
  bool ok() const { return za_ != nullptr; }

  // Starts an entry, stored, with the attributes of a regular file of mode 0644; the content is set later
  // (its bytes must live until finish()). Answers the writer's text on failure.
  base::Result<zip_int64_t> add(const std::string& name) {
    zip_source_t* empty = zip_source_buffer(za_, nullptr, 0, 0);
    if (!empty) return base::Error{zip_strerror(za_)};
    zip_int64_t index = zip_file_add(za_, name.c_str(), empty, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(empty);
      return base::Error{zip_strerror(za_)};
    }
    auto idx = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(za_, idx, ZIP_CM_STORE, 0) != 0 ||
        zip_file_set_external_attributes(za_, idx, 0, ZIP_OPSYS_UNIX, (S_IFREG | 0644u) << 16) != 0) {
      return base::Error{zip_strerror(za_)};
    }
    ++entries_;
    return index;
  }

  base::Result<void> set_content(zip_int64_t index, const std::string& bytes) {
    zip_source_t* src = zip_source_buffer(za_, bytes.data(), bytes.size(), 0);
    if (!src) return base::Error{zip_strerror(za_)};
    if (zip_file_replace(za_, static_cast<zip_uint64_t>(index), src, 0) != 0) {
      zip_source_free(src);
      return base::Error{zip_strerror(za_)};
    }
    // Replacing drops the entry's settings with its old data.
    if (zip_set_file_compression(za_, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) != 0) {
      return base::Error{zip_strerror(za_)};
    }
    return {};
  }

  // Writes the archive out; the entries' bytes are no longer needed afterwards.
  base::Result<void> close() {
    if (entries_ == 0) return {};
    if (zip_close(za_) != 0) return base::Error{zip_strerror(za_)};
    za_ = nullptr;
    return {};
  }

  // The whole archive, once closed.
  base::Result<std::string> take() {
    // libzip writes nothing at all for an archive without entries; the page still needs a ZIP.
    if (entries_ == 0) {
      std::string end_record(22, '\0');  // the end of central directory, nothing before it
      end_record.replace(0, 4, "PK\x05\x06");
      return end_record;
    }
    zip_stat_t st;
    if (zip_source_stat(buffer_, &st) != 0 || zip_source_open(buffer_) != 0) {
      return base::Error{zip_error_strerror(zip_source_error(buffer_))};
    }
    std::string out(static_cast<std::size_t>(st.size), '\0');
    zip_int64_t n = zip_source_read(buffer_, out.data(), out.size());
    zip_source_close(buffer_);
    if (n < 0 || static_cast<std::uint64_t>(n) != st.size) return base::Error{"short read of the part index"};
    return out;
  }

 private:
  zip_source_t* buffer_ = nullptr;
  zip_t* za_ = nullptr;
  std::string error_;
  std::uint64_t entries_ = 0;
};

}  // namespace

bool is_media_part(std::string_view name) {
  return name.starts_with("word/media/") || name.starts_with("xl/media/");
}

base::Result<std::string> read_office_index(const std::string& path) {
  auto archive = check_ooxml(path);
  if (!archive.ok()) return base::Error{archive.error()};
  return build_office_index(archive->get());
}

base::Result<std::string> build_office_index(zip_t* za) {
  zip_int64_t count = zip_get_num_entries(za, 0);
  if (count < 0) return base::Error{zip_error_text(za)};
  if (static_cast<std::uint64_t>(count) > kMaxEntries) return base::Error{"too many Office parts"};

  MemoryZipWriter writer;
  if (!writer.ok()) return base::Error{writer.open_error()};
  // Each part's bytes stay here until the writer has written them.
  std::vector<std::unique_ptr<std::string>> contents;
  std::uint64_t total = 0;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t st;
    if (zip_stat_index(za, i, 0, &st) != 0) return base::Error{zip_error_text(za)};
    std::string name = st.name ? st.name : "";
    if (is_unsafe_name(name)) return base::Error{"unsafe Office part name: " + name};
    if (is_folder_entry(name)) continue;
    auto index = writer.add(name);
    if (!index.ok()) return base::Error{index.error()};
    if (is_media_part(name)) continue;
    std::uint64_t declared = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    if (declared > kPartLimit) return base::Error{"Office metadata part too large: " + name};
    total += declared;
    if (total > kMetadataLimit) return base::Error{"Office metadata expands beyond the safe limit"};
    bool over = false;
    auto bytes = read_part_capped(za, i, declared, kPartLimit, over);
    if (!bytes.ok()) return base::Error{bytes.error()};
    if (over) return base::Error{"Office metadata expands beyond the per-part limit"};
    contents.push_back(std::make_unique<std::string>(std::move(*bytes)));
    if (auto set = writer.set_content(*index, *contents.back()); !set.ok()) return base::Error{set.error()};
  }
  if (auto closed = writer.close(); !closed.ok()) return base::Error{closed.error()};
  contents.clear();
  return writer.take();
}

base::Result<std::string> read_office_range(const std::string& path, std::uint64_t offset, std::uint64_t length) {
  if (length > kRangeLimit) return base::Error{"Office read chunk too large"};
  platform::ReadableFile file(path);
  if (!file.ok()) return base::Error{file.error_text()};
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
      ::lseek(file.fd(), static_cast<off_t>(offset), SEEK_SET) < 0) {
    return base::Error{platform::os_error_text(offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())
                                                   ? EINVAL
                                                   : errno)};
  }
  if (length == 0) return std::string();
  std::string out;
  if (int err = file.read_at(offset, static_cast<std::size_t>(length), out)) {
    return base::Error{platform::os_error_text(err)};
  }
  if (out.size() < length) return base::Error{"failed to fill whole buffer"};
  return out;
}

}  // namespace vesk::office_package
