/*
 * Makes one process per socket path the primary and passes later starts on to it. Under a file
 * lock, acquire first tries to deliver its message to a listening instance and becomes the
 * listener itself if that fails. From then on the main loop drives everything: on_readable accepts
 * connections, on_data collects one message from each until the sender finishes, then acknowledges
 * it and runs the callback. Each open connection sits in connections_ under its descriptor, and
 * drop is the one way out of that map, whether by completion, error, timeout or destruction.
 */
#include "shell/single_instance.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vesk::shell {

namespace {
constexpr std::size_t kMaxMessage = 4u << 20;

// Closing the descriptor also releases the flock, so every return from acquire unlocks.
struct FdGuard {
  int fd;
  ~FdGuard() {
    if (fd >= 0) ::close(fd);
  }
};
}  // namespace

// A later instance's connection while its message comes in.
struct SingleInstance::Connection {
  // A source id of 0 means nothing is attached. A callback that ends its own source by its return
  // value zeroes the id first, so drop leaves that source alone.
  SingleInstance* owner;
  int fd;
  std::string message;
  unsigned read_source = 0;
  unsigned timer_source = 0;
};

SingleInstance::SingleInstance(std::filesystem::path socket_path, std::chrono::milliseconds patience)
    : path_(std::move(socket_path)), patience_(patience) {}

SingleInstance::~SingleInstance() {
  while (!connections_.empty()) drop(connections_.begin()->first);
  if (watch_id_) g_source_remove(watch_id_);
  // Stays -1 in an instance that handed over, which therefore leaves the primary's socket file in
  // place.
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(path_.c_str());
  }
}

base::Result<SingleInstance::Role> SingleInstance::acquire(const HandOver& hand, Callback on_second) {
  auto lock_path = path_.string() + ".lock";
  FdGuard lock{::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)};
  if (lock.fd < 0) return base::Error{"cannot open " + lock_path + ": " + std::strerror(errno)};
  // Held across probe, unlink, bind and listen. Without it, two simultaneous starts could both
  // find nobody listening, and the second would unlink the first one's new socket.
  while (::flock(lock.fd, LOCK_EX) != 0) {
    if (errno != EINTR) return base::Error{"cannot lock " + lock_path + ": " + std::strerror(errno)};
  }
  sockaddr_un addr{};
  if (!platform::unix_socket_address(path_, addr)) return base::Error{"socket path too long: " + path_.string()};

  if (platform::deliver_hand_over(path_, hand)) return Role::HandedOver;
  ::unlink(path_.c_str());  // a socket left by an instance that died
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd_ < 0) return base::Error{std::string("socket: ") + std::strerror(errno)};
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0) {
    auto err = std::string("cannot listen on ") + path_.string() + ": " + std::strerror(errno);
    ::close(listen_fd_);
    // Keeps the destructor from closing this number again.
    listen_fd_ = -1;
    return base::Error{err};
  }
  ::chmod(path_.c_str(), 0600);
  callback_ = std::move(on_second);
  watch_id_ = g_unix_fd_add(listen_fd_, G_IO_IN, reinterpret_cast<GUnixFDSourceFunc>(&SingleInstance::on_readable),
                            this);
  return Role::Primary;
}

int SingleInstance::on_readable(int fd, unsigned, void* data) {
  auto* self = static_cast<SingleInstance*>(data);
  for (;;) {
    int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Only our own user may hand files to us.
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
      ::close(c);
      continue;
    }
    // The sources keep a raw pointer to the Connection, so it lives on the heap, where moving the
    // owning pointer into the map leaves its address unchanged.
    auto conn = std::make_unique<Connection>(Connection{self, c, {}, 0, 0});
    conn->read_source = g_unix_fd_add(c, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                      reinterpret_cast<GUnixFDSourceFunc>(&SingleInstance::on_data), conn.get());
    // Runs once for the whole message and is not restarted by arriving data.
    conn->timer_source = g_timeout_add(static_cast<guint>(self->patience_.count()),
                                       reinterpret_cast<GSourceFunc>(&SingleInstance::on_timeout), conn.get());
    self->connections_[c] = std::move(conn);
  }
  return G_SOURCE_CONTINUE;
}

int SingleInstance::on_data(int fd, unsigned, void* data) {
  auto* conn = static_cast<Connection*>(data);
  SingleInstance* self = conn->owner;
  char buf[65536];
  for (;;) {
    auto n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;  // the rest comes later
    if (n == 0) break;  // the sender is done
    // Testing n < 0 first keeps a negative count out of the unsigned sum. A message of exactly
    // 4194304 bytes passes; one more byte drops the connection.
    if (n < 0 || conn->message.size() + static_cast<std::size_t>(n) > kMaxMessage) {
      conn->read_source = 0;
      self->drop(fd);
      return G_SOURCE_REMOVE;
    }
    conn->message.append(buf, static_cast<std::size_t>(n));
  }
  auto hand = decode_hand_over(conn->message);
  // The later instance ends once it has this byte, so it goes before the callback does any work.
  if (hand.ok()) (void)::send(fd, "k", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  conn->read_source = 0;
  self->drop(fd);
  // Connection is already freed here; an undecodable message gets neither acknowledgement nor
  // callback.
  if (hand.ok() && self->callback_) self->callback_(std::move(hand).value());
  return G_SOURCE_REMOVE;
}

int SingleInstance::on_timeout(void* data) {
  auto* conn = static_cast<Connection*>(data);
  conn->timer_source = 0;
  conn->owner->drop(conn->fd);
  return G_SOURCE_REMOVE;
}

void SingleInstance::drop(int fd) {
  auto it = connections_.find(fd);
  if (it == connections_.end()) return;
  // Sources go before the close, so the loop never polls a descriptor number that may be reused.
  if (it->second->read_source) g_source_remove(it->second->read_source);
  if (it->second->timer_source) g_source_remove(it->second->timer_source);
  ::close(fd);
  connections_.erase(it);
}

}  // namespace vesk::shell
