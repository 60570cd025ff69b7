// Command-line driver for the text-recognition benchmarks (bench/ocr_bench.sh runs it):
//   ocr_bench serve IMAGE     recognises IMAGE once untimed (so the engine is initialised), prints its lines,
//                             a line "--" and then, for every line read on standard input, recognises it
//                             again and prints the milliseconds: warm recognitions on the service's own
//                             threads, as `ocr_image` runs them, timed from the image's bytes in memory (as
//                             a page call brings them) to the list of lines
//   ocr_bench bad FILE...     for each faulty file: milliseconds to its answer, and the answer
// Languages come from the locale variables, as in the program.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <future>

#include "services/ocr/ocr.h"
#include "services/ocr/recognition_threads.h"

using Clock = std::chrono::steady_clock;

static std::string slurp(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

static double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

using Lines = vesk::base::Result<std::vector<std::string>>;

static Lines recognize(const std::string& bytes) {
  std::promise<Lines> done;
  vesk::ocr::recognition_threads().run([&] { done.set_value(vesk::ocr::recognize_image_lines(bytes)); },
                                       [&](std::string failure) { done.set_value(vesk::base::fail(failure)); });
  return done.get_future().get();
}

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "serve" && argc == 3) {
    std::string bytes = slurp(argv[2]);
    auto lines = recognize(bytes);
    if (!lines.ok()) {
      std::fprintf(stderr, "%s\n", lines.error().c_str());
      return 1;
    }
    for (const auto& line : *lines) std::printf("%s\n", line.c_str());
    std::printf("--\n");
    std::fflush(stdout);
    std::string request;
    while (std::getline(std::cin, request)) {
      auto t0 = Clock::now();
      auto again = recognize(bytes);
      double ms = ms_since(t0);
      if (!again.ok() || *again != *lines) {
        std::fprintf(stderr, "a warm run read different lines\n");
        return 1;
      }
      std::printf("%.1f\n", ms);
      std::fflush(stdout);
    }
    return 0;
  }
  if (mode == "bad" && argc > 2) {
    for (int k = 2; k < argc; ++k) {
      std::string bytes = slurp(argv[k]);
      auto t0 = Clock::now();
      auto lines = vesk::ocr::recognize_image_lines(bytes);
      double ms = ms_since(t0);
      std::printf("%s %.2f %s\n", argv[k], ms, lines.ok() ? "(lines)" : lines.error().c_str());
    }
    return 0;
  }
  std::fprintf(stderr, "usage: ocr_bench serve IMAGE | ocr_bench bad FILE...\n");
  return 2;
}
