// Driver of bench/system_services_bench.sh: times the HTTP relay and the update signature check in-process.
//   system_services_bench relay URL COUNT     -> milliseconds for COUNT relay calls, one after another
//   system_services_bench verify PUB SIG FILE -> milliseconds for one signature check of FILE
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "services/network/network.h"
#include "services/updates/updates.h"

namespace {
double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}
std::string slurp(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
}  // namespace

int main(int argc, char** argv) {
  using namespace vesk;
  if (argc == 4 && std::string(argv[1]) == "relay") {
    int count = std::atoi(argv[3]);
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
      auto r = network::relay({"GET", argv[2], std::nullopt, std::nullopt, {}});
      if (!r.ok()) {
        std::fprintf(stderr, "relay failed: %s\n", r.error().c_str());
        return 1;
      }
    }
    std::printf("%.3f\n", ms_since(t0));
    return 0;
  }
  if (argc == 5 && std::string(argv[1]) == "verify") {
    auto key = updates::decode_public_key(slurp(argv[2]));
    if (!key.ok()) return 1;
    std::string sig = slurp(argv[3]);
    auto t0 = std::chrono::steady_clock::now();
    auto r = updates::verify_file(*key, sig, argv[4]);
    double ms = ms_since(t0);
    if (!r.ok()) {
      std::fprintf(stderr, "verify failed: %s\n", r.error().c_str());
      return 1;
    }
    std::printf("%.3f\n", ms);
    return 0;
  }
  std::fprintf(stderr, "usage: system_services_bench relay URL COUNT | verify PUB SIG FILE\n");
  return 2;
}
