/*
 * Packs an argument list and a working folder into CBOR and sends them over a Unix-domain stream
 * socket, whose path and address are also built here. `deliver_hand_over` encodes, sends, ends its
 * side of the stream and waits for a one-byte answer. `decode_hand_over` reverses
 * `encode_hand_over` and checks the type of each value before using it.
 */
#include "platform/hand_over.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/paths.h"

namespace vesk::platform {

namespace {

bool send_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // MSG_NOSIGNAL turns a closed peer into a failed send; otherwise SIGPIPE would by default end
    // the process.
    auto n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string encode_hand_over(const HandOver& h) {
  nlohmann::json j;
  j["args"] = nlohmann::json::array();
  for (const auto& a : h.args) {
    // Arguments are bytes on this system; invalid UTF-8 travels as an array of byte values.
    nlohmann::json s = a;
    // `dump` is called only for its check, as it throws on invalid UTF-8. An argument holding a
    // lone byte 0xFF therefore travels in binary form, and the decoder restores the same byte.
    try {
      (void)s.dump();
      j["args"].push_back(a);
    } catch (const nlohmann::json::exception&) {
      j["args"].push_back(nlohmann::json::binary_t(std::vector<std::uint8_t>(a.begin(), a.end())));
    }
  }
  j["cwd"] = h.cwd;
  auto bytes = nlohmann::json::to_cbor(j);
  return std::string(bytes.begin(), bytes.end());
}

base::Result<HandOver> decode_hand_over(const std::string& bytes) {
  // Parsing is strict, so bytes left over after the value count as malformed. With exceptions off,
  // a parse failure yields a discarded value.
  auto j = nlohmann::json::from_cbor(bytes, true, false);
  if (j.is_discarded() || !j.is_object()) return base::Error{"malformed hand-over"};
  HandOver h;
  auto args = j.find("args");
  if (args == j.end() || !args->is_array()) return base::Error{"malformed hand-over"};
  for (const auto& a : *args) {
    if (a.is_string()) {
      h.args.push_back(a.get<std::string>());
    } else if (a.is_binary()) {
      const auto& b = a.get_binary();
      h.args.emplace_back(b.begin(), b.end());
    } else {
      return base::Error{"malformed hand-over"};
    }
  }
  // A missing or non-string folder just leaves `cwd` empty, whereas one argument of a wrong type
  // refuses the whole message.
  if (auto cwd = j.find("cwd"); cwd != j.end() && cwd->is_string()) h.cwd = cwd->get<std::string>();
  return h;
}

bool unix_socket_address(const std::filesystem::path& p, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  auto s = p.string();
  // Equal length is refused too, which keeps a zero byte after the path: in a 108-byte `sun_path`,
  // 107 bytes fit.
  if (s.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, s.data(), s.size());
  return true;
}

base::Result<std::filesystem::path> instance_socket_path(std::string_view identifier) {
  auto dir = private_temp_dir();
  if (!dir.ok()) return base::Error{dir.error()};
  return *dir / (std::string(identifier) + ".sock");
}

bool deliver_hand_over(const std::filesystem::path& socket, const HandOver& hand) {
  sockaddr_un addr{};
  if (!unix_socket_address(socket, addr)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool taken = false;
  // After a complete send, only the sending half is shut down: the peer sees the end of the
  // message and can still answer.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && send_all(fd, encode_hand_over(hand))) {
    ::shutdown(fd, SHUT_WR);
    char ack = 0;
    // The running instance acknowledges once it has taken the message.
    ssize_t n;
    do {
      n = ::recv(fd, &ack, 1, 0);
    } while (n < 0 && errno == EINTR);
    // A peer that closes without answering gives 0 bytes, which counts as not taken.
    taken = n == 1 && ack == 'k';
  }
  ::close(fd);
  return taken;
}

}  // namespace vesk::platform
