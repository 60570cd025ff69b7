// The launcher. A later start of the program only hands its files to the running instance and ends; linking
// the windowing libraries would make it resolve some ninety thousand symbols first, most of its time. So the
// program proper is a module beside this executable, loaded only when no instance answers.
#include <dlfcn.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "base/identity.h"
#include "platform/hand_over.h"
#include "platform/paths.h"

namespace {
constexpr const char* kModule = "libvesk-app.so";
}

int main(int argc, char** argv) {
  // The same message and socket the program's own single-instance check uses; when nothing answers here, it
  // decides again under its lock, so two starts at once still end with one instance.
  if (auto socket = vesk::platform::instance_socket_path(vesk::base::kIdentifier); socket.ok()) {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    vesk::platform::HandOver hand{std::vector<std::string>(argv, argv + argc), ec ? std::string() : cwd.string()};
    if (vesk::platform::deliver_hand_over(*socket, hand)) return 0;
  }
  auto module = vesk::platform::executable_dir() / kModule;
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::cerr << "cannot load " << module.string() << ": " << ::dlerror() << "\n";
    return 127;
  }
  using Entry = int (*)(int, char**);
  auto entry = reinterpret_cast<Entry>(::dlsym(handle, "vesk_app_main"));
  if (!entry) {
    std::cerr << module.string() << " has no entry point\n";
    return 127;
  }
  return entry(argc, argv);
}
