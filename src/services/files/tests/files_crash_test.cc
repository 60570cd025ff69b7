// Crash consistency of safe saves: a saving process killed at random moments never leaves a target that is
// neither the old nor the new content, and never loses the version kept for the content it replaced.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "base/fingerprint.h"
#include "files_support.h"
#include "services/files/safe_save.h"
#include "services/files/versions.h"

namespace vesk::files {
namespace {

using base::content_fingerprint;
// Generation i: a header naming i, then a pattern of a size that varies with i.
std::string generation(long i) {
  char head[32];
  std::snprintf(head, sizeof head, "vesk-crash-gen:%010ld\n", i);
  std::string s(head);
  std::size_t size = (64 << 10) + static_cast<std::size_t>(i % 7) * (40 << 10);
  s.reserve(size);
  std::uint32_t x = static_cast<std::uint32_t>(i) * 2654435761u + 1;
  while (s.size() < size) {
    x = x * 1664525u + 1013904223u;
    s.push_back(static_cast<char>('a' + (x >> 24) % 26));
  }
  return s;
}

// The generation a content is, or -1 when it is none of them exactly.
long generation_of(const std::string& content) {
  long i = -1;
  if (std::sscanf(content.c_str(), "vesk-crash-gen:%10ld\n", &i) != 1 || i < 0) return -1;
  return content == generation(i) ? i : -1;
}

TEST(FilesCrash, KilledSavesLeaveOldOrNewAndKeepTheVersion) {
  test::TempDir dir("crash");
  test::ScopedEnv data_home("XDG_DATA_HOME", dir / "data");
  const std::string store = *version_store_root();
  const std::string target = dir / "doc.bin";
  test::write_file(target, generation(0));

  auto save_next = [&]() -> bool {
    auto cur = test::slurp(target).value_or("");
    long i = generation_of(cur);
    if (i < 0) return false;
    auto r = safe_write(store, target, generation(i + 1), cur);
    return r.ok() && r->written;
  };
  // How long one save takes here: kills are spread over a little more than that.
  auto t0 = std::chrono::steady_clock::now();
  for (int k = 0; k < 5; ++k) ASSERT_TRUE(save_next());
  auto per_save_us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count() /
      5;
  // A save's time varies with the disk's flushes, so the window is generous: most kills still land inside
  // a save, and enough saves finish to move the file on.
  const long window_us = per_save_us * 4 + 10000;

  std::mt19937 rng(12345);
  const int kKills = 220;
  long start_gen = generation_of(*test::slurp(target));
  for (int kill = 0; kill < kKills; ++kill) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (;;) {
        if (!save_next()) ::_exit(3);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % window_us));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving process stopped by itself, status " << status;

    auto cur = test::slurp(target);
    ASSERT_TRUE(cur.has_value());
    long i = generation_of(*cur);
    ASSERT_GE(i, 0) << "after kill " << kill << " the target is neither the old nor the new content";
    // The version of the content it replaced is there and whole; so is every other listed version.
    auto versions = list_versions_in(version_dir_for(store, target));
    ASSERT_TRUE(versions.ok()) << versions.error();
    bool found_previous = i == 0;
    for (const auto& v : *versions) {
      auto bytes = test::slurp(v.path);
      ASSERT_TRUE(bytes.has_value());
      ASSERT_EQ(content_fingerprint(*bytes), v.fingerprint)
          << "version " << v.id << " is not what its name says";
      if (i > 0 && *bytes == generation(i - 1)) found_previous = true;
    }
    if (!found_previous) {
      for (const auto& v : *versions)
        std::printf("  %s gen %ld\n", v.id.c_str(), generation_of(*test::slurp(v.path)));
      for (const auto& e : std::filesystem::directory_iterator(version_dir_for(store, target)))
        std::printf("  raw %s\n", e.path().filename().c_str());
    }
    ASSERT_TRUE(found_previous) << "the version of generation " << i - 1 << " is missing";
    // Leftover temporary siblings are allowed; clear them so the folder stays small.
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      if (e.path().filename().string().rfind(".doc.bin.vesk-", 0) == 0) std::filesystem::remove(e.path());
    }
  }
  long end_gen = generation_of(*test::slurp(target));
  EXPECT_GT(end_gen - start_gen, kKills / 10) << "saves made progress between kills";
  std::printf("[ info ] %d kills, %ld saves completed, kill window %ld us\n", kKills, end_gen - start_gen,
              window_us);
}

}  // namespace
}  // namespace vesk::files
