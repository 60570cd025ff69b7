// One running instance per user: a later start hands its argument list and working folder to the first
// over a Unix-domain socket in the user's private folder, then ends.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/hand_over.h"

namespace vesk::shell {

using platform::HandOver;
using platform::decode_hand_over;
using platform::encode_hand_over;

class SingleInstance {
 public:
  using Callback = std::function<void(HandOver)>;
  // `patience`: how long a later instance may take to deliver its message before its connection is
  // dropped. Connections are read as their bytes arrive, so a slow or silent one holds up nothing else.
  explicit SingleInstance(std::filesystem::path socket_path,
                          std::chrono::milliseconds patience = std::chrono::seconds(2));
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  enum class Role { Primary, HandedOver };
  // Under a lock: hands `hand` to a running instance if one answers, else becomes the instance that
  // listens. The callback runs on the GLib main loop, once per later instance.
  base::Result<Role> acquire(const HandOver& hand, Callback on_second);

 private:
  struct Connection;
  std::filesystem::path path_;
  std::chrono::milliseconds patience_;
  int listen_fd_ = -1;
  unsigned watch_id_ = 0;
  Callback callback_;
  std::map<int, std::unique_ptr<Connection>> connections_;
  static int on_readable(int fd, unsigned condition, void* self);
  static int on_data(int fd, unsigned condition, void* connection);
  static int on_timeout(void* connection);
  void drop(int fd);
};

}  // namespace vesk::shell
