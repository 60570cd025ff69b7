// Command-line driver for the image-service benchmarks (bench/image_bench.sh runs it):
//   image_bench envelope FILE FRAME         decodes one page into the preview envelope (PNG), prints its
//                                          size in bytes and drops it, as the page's call would carry it away
//   image_bench jpeg FILE                  the first page as JPEG, as read_heic_preview answers it
//   image_bench pages FILE PAGES N GAP_MS  N preview requests from one window, GAP_MS apart, turning through
//                                          PAGES pages; prints the decodes started, the envelopes answered,
//                                          the time until the last one arrived (ms), and the processor time
//                                          the run took in units of one whole decode of the last page
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "services/image/decode.h"
#include "services/image/decode_queue.h"

using namespace vesk;
using Clock = std::chrono::steady_clock;

static double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

static int usage() {
  std::fprintf(stderr, "usage: image_bench envelope FILE FRAME | jpeg FILE | pages FILE PAGES N GAP_MS\n");
  return 2;
}

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  std::string cmd = argv[1];
  std::string file = argv[2];
  if (cmd == "envelope" && argc == 4) {
    auto r = image::decode_file(file, static_cast<std::uint32_t>(std::atoi(argv[3])), image::Output::Png, 8);
    if (!r.ok()) {
      std::fprintf(stderr, "%s\n", r.error().c_str());
      return 1;
    }
    std::printf("%zu\n", r->bytes.size());
    return 0;
  }
  if (cmd == "jpeg") {
    auto r = image::decode_file(file, 0, image::Output::Jpeg, 0);
    if (!r.ok()) {
      std::fprintf(stderr, "%s\n", r.error().c_str());
      return 1;
    }
    return 0;
  }
  if (cmd == "pages" && argc == 6) {
    int pages = std::atoi(argv[3]), n = std::atoi(argv[4]), gap = std::atoi(argv[5]);
    if (pages < 1 || n < 1) return usage();
    double c0 = cpu_seconds();
    if (!image::decode_file(file, static_cast<std::uint32_t>((n - 1) % pages), image::Output::Png, 8).ok()) return 1;
    double one_decode = cpu_seconds() - c0;
    double c1 = cpu_seconds();
    std::mutex mu;
    std::condition_variable done;
    int decodes = 0, answered = 0, envelopes = 0;
    {
      image::DecodeQueue queue([&](const std::string&) {
        std::lock_guard lock(mu);
        ++decodes;
      });
      auto t0 = Clock::now();
      for (int k = 0; k < n; ++k) {
        if (k > 0 && gap > 0) std::this_thread::sleep_for(std::chrono::milliseconds(gap));
        queue.preview("main", file, static_cast<std::uint32_t>(k % pages), "r" + std::to_string(k),
                      shell::Responder(
                          [&](shell::Answer a) {
                            std::lock_guard lock(mu);
                            ++answered;
                            if (a.kind == shell::Answer::Kind::Raw) ++envelopes;
                            done.notify_all();
                          },
                          "decode-failed"));
      }
      std::unique_lock lock(mu);
      done.wait(lock, [&] { return answered == n; });
      double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      std::printf("%d %d %.1f %.2f\n", decodes, envelopes, ms, (cpu_seconds() - c1) / one_decode);
    }
    return 0;
  }
  return usage();
}
