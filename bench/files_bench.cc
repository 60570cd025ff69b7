// Command-line driver for the file-service benchmarks (bench/files_bench.sh runs it):
// save and plain print the milliseconds of the operation alone: the bytes are in memory before it starts,
// as a page call's arguments are.
//   files_bench save TARGET NEWFILE    one safe save of TARGET with NEWFILE's bytes (expected: TARGET's
//                                      bytes)
//   files_bench plain TARGET NEWFILE   the least a durable replacement does: write NEWFILE's bytes to a
//                                      sibling, fsync it, rename it over TARGET, fsync the folder
//   files_bench fingerprint FILE       fingerprint throughput: in memory, and streamed from the file
//   files_bench tree DIR N             makes N empty files under DIR, 100 to a folder, two levels deep
//   files_bench list DIR               one list_dir_deep of DIR with room for every file
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/fingerprint.h"
#include "platform/file_reader.h"
#include "services/files/file_ops.h"
#include "services/files/plain_io.h"
#include "services/files/safe_save.h"
#include "services/files/versions.h"

using namespace vesk::files;
using vesk::base::content_fingerprint;
using Clock = std::chrono::steady_clock;

static double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The bytes of a file without copying them, standing in for the arguments a page call brings in memory.
static std::string_view map_file(const char* path) {
  int fd = ::open(path, O_RDONLY);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) std::exit(1);
  if (st.st_size == 0) return {};
  void* p =
      ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  ::close(fd);
  if (p == MAP_FAILED) std::exit(1);
  return {static_cast<const char*>(p), static_cast<std::size_t>(st.st_size)};
}

static int usage() {
  std::fprintf(stderr,
               "usage: files_bench save TARGET NEWFILE [OTHER] | plain TARGET NEWFILE | fingerprint FILE | tree DIR N"
               " | list DIR\n");
  return 2;
}

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  std::string cmd = argv[1];
  if (cmd == "save" && (argc == 4 || argc == 5)) {
    std::string_view old = map_file(argv[2]);
    std::string_view next = map_file(argv[3]);
    if (argc == 5 && old.substr(0, 4096) == next.substr(0, 4096)) next = map_file(argv[4]);
    auto root = version_store_root();
    if (!root.ok()) return 1;
    auto t0 = Clock::now();
    auto r = safe_write(*root, argv[2], next, old);
    double s = seconds_since(t0);
    if (!r.ok() || !r->written) {
      std::fprintf(stderr, "save failed: %s\n", r.ok() ? "conflict" : r.error().c_str());
      return 1;
    }
    std::printf("%.3f\n", s * 1000);
    return 0;
  }
  if (cmd == "plain" && argc == 4) {
    std::string_view next = map_file(argv[3]);
    std::string target = argv[2];
    std::string sibling = target + ".plain-tmp";
    auto t0 = Clock::now();
    int fd = ::open(sibling.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return 1;
    for (std::size_t at = 0; at < next.size();) {
      ssize_t n = ::write(fd, next.data() + at, next.size() - at);
      if (n <= 0) return 1;
      at += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(sibling.c_str(), target.c_str()) != 0) return 1;
    std::string folder = std::filesystem::path(target).parent_path().string();
    int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0 || ::fsync(dfd) != 0) return 1;
    ::close(dfd);
    std::printf("%.3f\n", seconds_since(t0) * 1000);
    return 0;
  }
  if (cmd == "fingerprint" && argc == 3) {
    auto bytes = vesk::platform::read_file(argv[2]);
    if (!bytes.ok()) return 1;
    double gb = static_cast<double>(bytes->size()) / 1e9;
    auto t0 = Clock::now();
    std::string fp = content_fingerprint(*bytes);
    double mem = seconds_since(t0);
    t0 = Clock::now();
    auto streamed = fingerprint_file(argv[2]);
    double file = seconds_since(t0);
    if (!streamed.ok() || *streamed != fp) return 1;
    std::printf(
        "fingerprint %s\n  in memory: %.3f s, %.2f GB/s\n  streamed (page cache): %.3f s, %.2f GB/s\n",
        fp.c_str(), mem, gb / mem, file, gb / file);
    return 0;
  }
  if (cmd == "tree" && argc == 4) {
    long n = std::atol(argv[3]);
    for (long k = 0; k < n; ++k) {
      std::string folder =
          std::string(argv[2]) + "/d" + std::to_string(k / 10000) + "/e" + std::to_string(k / 100 % 100);
      if (k % 100 == 0) std::filesystem::create_directories(folder);
      std::ofstream(folder + "/file" + std::to_string(k) + ".md");
    }
    return 0;
  }
  if (cmd == "list" && argc == 3) {
    auto t0 = Clock::now();
    auto listing = list_dir_deep(argv[2], 3, 10000000);
    double s = seconds_since(t0);
    if (!listing.ok()) return 1;
    std::printf("list_dir_deep: %zu entries in %.3f s (%.0f entries/s), truncated %s\n",
                listing->entries.size(), s, static_cast<double>(listing->entries.size()) / s,
                listing->truncated ? "true" : "false");
    return 0;
  }
  return usage();
}
