// Command-line driver for the audio-tag benchmark (bench/audio_tags_bench.sh runs it):
//   audio_tags_bench meta FILE...   read_audio_meta of every file in turn, as the page's calls would; prints
//                                   the milliseconds of all the reads together
//   audio_tags_bench one FILE       read_audio_meta and read_audio_cover of one file; prints the
//                                   milliseconds of each and the peak resident memory in MiB
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "services/audio_tags/audio_tags.h"

using namespace vesk::audio_tags;
using Clock = std::chrono::steady_clock;

static double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

int main(int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "meta" && argc > 2) {
    std::size_t titled = 0;
    auto t0 = Clock::now();
    for (int k = 2; k < argc; ++k) {
      AudioMeta m = read_audio_meta(argv[k]);
      titled += m.title ? 1 : 0;
    }
    double ms = ms_since(t0);
    std::printf("%.3f\n", ms);
    std::fprintf(stderr, "%zu of %d files titled\n", titled, argc - 2);
    return 0;
  }
  if (cmd == "one" && argc == 3) {
    auto t0 = Clock::now();
    std::string json = audio_meta_json(read_audio_meta(argv[2]));
    double meta_ms = ms_since(t0);
    t0 = Clock::now();
    std::size_t cover = read_audio_cover(argv[2]).size();
    double cover_ms = ms_since(t0);
    struct rusage use {};
    getrusage(RUSAGE_SELF, &use);
    std::printf("%s\nread_audio_meta %.1f ms, read_audio_cover %.1f ms (%zu bytes), peak memory %ld MiB\n",
                json.c_str(), meta_ms, cover_ms, cover, use.ru_maxrss / 1024);
    return 0;
  }
  std::fprintf(stderr, "usage: audio_tags_bench meta FILE... | one FILE\n");
  return 2;
}
