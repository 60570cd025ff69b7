// One running instance per user: a later start hands its argument list and working folder to the first
// over a Unix-domain socket in the user's private folder, then ends.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"

namespace vesk::shell {

struct HandOver {
  std::vector<std::string> args;
  std::string cwd;
};

class SingleInstance {
 public:
  using Callback = std::function<void(HandOver)>;
  explicit SingleInstance(std::filesystem::path socket_path) : path_(std::move(socket_path)) {}
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  enum class Role { Primary, HandedOver };
  // Under a lock: hands `hand` to a running instance if one answers, else becomes the instance that
  // listens. The callback runs on the GLib main loop, once per later instance.
  base::Result<Role> acquire(const HandOver& hand, Callback on_second);

 private:
  std::filesystem::path path_;
  int listen_fd_ = -1;
  unsigned watch_id_ = 0;
  Callback callback_;
  static int on_readable(int fd, unsigned condition, void* self);
};

// Serialises and parses the hand-over message (tested on its own).
std::string encode_hand_over(const HandOver& h);
base::Result<HandOver> decode_hand_over(const std::string& bytes);

}  // namespace vesk::shell
