// Helpers of the native tests that need nothing of the program: scratch folders, files, fixtures, hex and
// environment variables for one scope.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::test {

namespace fs = std::filesystem;

// A scratch folder under $TMPDIR (or /tmp), removed with everything in it, whatever modes tests left.
class TempDir {
 public:
  // An empty TMPDIR counts as unset. If mkdtemp fails, path_ stays empty and the destructor leaves
  // the disk alone.
  explicit TempDir(const char* tag = "files") {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vesk-" + tag + "-XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so it needs a writable copy with its
    // own terminator.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data())) path_ = buf.data();
  }
  ~TempDir() {
    if (path_.empty()) return;
    // A folder without read, write and search permission cannot be emptied, so the modes are
    // restored before the removal.
    open_up(path_);
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  static void open_up(const fs::path& dir) {
    ::chmod(dir.c_str(), 0700);
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      // Links are not followed: chmod would otherwise change folders outside the scratch tree.
      if (it->is_directory(ec) && !it->is_symlink(ec)) open_up(it->path());
    }
  }
  std::string path_;
};

inline void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::optional<std::string> slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string fixture_path(std::string_view name) {
  return std::string(VESK_FIXTURES) + "/files/" + std::string(name);
}

// A fixture that cannot be opened reads as an empty string, the same as an empty one.
inline std::string fixture(std::string_view name) { return slurp(fixture_path(name)).value_or(""); }

// Takes two digits at a time and drops an odd last one: "4a6" gives the single byte 0x4a.
// Characters that are not hex digits make stoi throw.
inline std::string unhex(std::string_view hex) {
  std::string out;
  for (std::size_t k = 0; k + 1 < hex.size(); k += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(k, 2)), nullptr, 16)));
  return out;
}

inline std::string hex(std::string_view bytes) {
  static const char* d = "0123456789abcdef";
  std::string out;
  // Unsigned, so that bytes from 0x80 up do not give a negative index. 0x4a picks d[4] and d[10]:
  // "4a".
  for (unsigned char b : bytes) {
    out.push_back(d[b >> 4]);
    out.push_back(d[b & 15]);
  }
  return out;
}

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // Copied before setenv, which may invalidate the pointer from getenv. No value at all is kept
    // apart from an empty one, so the destructor knows whether to unset.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive this object, as a string literal does.
  const char* name_;
  std::optional<std::string> old_;
};

inline bool running_as_root() { return ::geteuid() == 0; }

}  // namespace vesk::test
