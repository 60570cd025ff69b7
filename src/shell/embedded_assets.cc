#include "shell/embedded_assets.h"

#include <brotli/decode.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace vesk::shell {

namespace {

// The compressed page is read from the file it was loaded from rather than through its mapping: the kernel maps
// a file's cached pages in folios of up to 2 MiB, so touching a few hundred bytes of one asset kept megabytes of
// the blob resident in this process for good (the whole blob once the page had loaded its views). A read copies
// only the slice, and the copy goes with the answer.
struct BlobFile {
  int fd = -1;
  off_t offset = 0;  // where embedded_blob() starts in the file
};

// The loaded object holding `addr`: its file (the program's own for the main one) and the file offset of `addr`.
BlobFile open_blob_file(const unsigned char* addr) {
  struct Query {
    std::uintptr_t addr;
    std::string name;
    off_t offset = -1;
  } q{reinterpret_cast<std::uintptr_t>(addr), {}};
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) -> int {
        auto* q = static_cast<Query*>(data);
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const auto& ph = info->dlpi_phdr[i];
          if (ph.p_type != PT_LOAD) continue;
          std::uintptr_t start = info->dlpi_addr + ph.p_vaddr;
          if (q->addr < start || q->addr >= start + ph.p_filesz) continue;
          q->name = info->dlpi_name && *info->dlpi_name ? info->dlpi_name : "/proc/self/exe";
          q->offset = static_cast<off_t>(ph.p_offset + (q->addr - start));
          return 1;
        }
        return 0;
      },
      &q);
  if (q.offset < 0) return {};
  int fd = ::open(q.name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  // Only the very file that is mapped: a program replaced on disk since it started must not be read.
  struct stat st {};
  bool same = false;
  if (::fstat(fd, &st) == 0) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
      unsigned long lo = 0, hi = 0, ino = 0;
      unsigned maj = 0, min = 0;
      if (std::sscanf(line.c_str(), "%lx-%lx %*s %*x %x:%x %lu", &lo, &hi, &maj, &min, &ino) != 5) continue;
      if (q.addr < lo || q.addr >= hi) continue;
      same = ino == st.st_ino && maj == major(st.st_dev) && min == minor(st.st_dev);
      break;
    }
  }
  if (!same) {
    ::close(fd);
    return {};
  }
  return {fd, q.offset};
}

// The compressed bytes of `a` read from the file into `out`; false when they cannot be (the caller then
// decompresses from the mapping).
bool read_compressed(const EmbeddedAsset& a, std::vector<std::uint8_t>& out) {
  static const BlobFile file = open_blob_file(embedded_blob());
  if (file.fd < 0) return false;
  out.resize(a.size);
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::pread(file.fd, out.data() + done, out.size() - done, file.offset + static_cast<off_t>(a.offset + done));
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

AssetData load_embedded_asset(std::string_view path) {
  if (path.empty() || path == "/") path = "/index.html";
  static std::mutex mu;
  // Held weakly: the bytes live while an answer still streams them (requests meanwhile share them) and go
  // with the last one. Kept for the whole run, every chunk the page had ever loaded stayed in this process.
  static std::unordered_map<std::string, std::weak_ptr<const std::string>> cache;
  for (std::size_t i = 0; i < kEmbeddedAssetCount; ++i) {
    const auto& a = kEmbeddedAssets[i];
    if (path != a.path) continue;
    std::lock_guard lock(mu);
    auto& slot = cache[a.path];
    if (auto live = slot.lock()) return {std::move(live), a.mime};
    auto out = std::make_shared<std::string>(a.original_size, '\0');
    std::size_t out_size = 0;
    std::vector<std::uint8_t> compressed;
    auto decompress = [&](const std::uint8_t* in) {
      out_size = out->size();
      return BrotliDecoderDecompress(a.size, in, &out_size, reinterpret_cast<std::uint8_t*>(out->data())) ==
                 BROTLI_DECODER_RESULT_SUCCESS &&
             out_size == a.original_size;
    };
    bool ok = read_compressed(a, compressed) && decompress(compressed.data());
    if (!ok) ok = decompress(embedded_blob() + a.offset);
    if (!ok) return {};
    std::shared_ptr<const std::string> bytes = std::move(out);
    slot = bytes;
    return {std::move(bytes), a.mime};
  }
  return {};
}

}  // namespace vesk::shell
