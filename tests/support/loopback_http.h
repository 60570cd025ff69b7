// A small HTTP/1.1 server on 127.0.0.1 for the network tests: each connection's request is read whole and
// handed to the test's handler, which writes whatever bytes it likes (or holds the line until the server goes
// away, for a peer that never answers).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vesk::test {

// Serves each connection on its own thread: the accept thread starts one per socket, and that
// thread reads one request, records it, calls the handler and closes the socket. The stop flag,
// the request list and the thread list are shared under one mutex, which is not held while the
// handler runs, so a handler may call requests() or hold(). The destructor sets the flag, wakes
// held handlers and joins every thread, so it waits for handlers that are still running.
class LoopbackHttp {
 public:
  struct Request {
    std::string method;
    std::string target;
    std::string head;  // the request line and headers as received
    std::string body;
  };
  using Handler = std::function<void(int fd, const Request&, LoopbackHttp&)>;

  explicit LoopbackHttp(Handler handler) : handler_(std::move(handler)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port is left at zero, so the kernel picks a free one, which getsockname reads back
    // below.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The thread starts last: by now the socket listens, port_ is set, and the members declared
    // after accept_thread_ are constructed too.
    accept_thread_ = std::thread([this] { accept_loop(); });
  }
  ~LoopbackHttp() {
    {
      // Set under the lock, so that a handler between testing the flag and falling asleep in
      // hold() cannot miss the wake-up.
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    ::shutdown(listen_fd_, SHUT_RDWR);
    // The shutdown above makes a blocked accept4 fail, which ends the loop. After this join
    // nothing adds to conns_, so it can be walked without the lock.
    accept_thread_.join();
    ::close(listen_fd_);
    for (auto& t : conns_) t.join();
  }
  LoopbackHttp(const LoopbackHttp&) = delete;
  LoopbackHttp& operator=(const LoopbackHttp&) = delete;

  int port() const { return port_; }
  std::string url(std::string_view path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  // Returns a copy, as connection threads may still be adding. A request is recorded before its
  // handler runs, so a client that has its answer finds its request here.
  std::vector<Request> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // Waits until the server is torn down: the peer that never answers.
  void hold() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return stopping_; });
  }

  static void send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      // With MSG_NOSIGNAL a peer that hung up gives an error here instead of a SIGPIPE that would
      // end the test process.
      ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  static std::string response(int status, std::string_view body, std::string_view type = "text/plain") {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + std::string(type) +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + std::string(body);
  }
  // A handler that answers every request with the same response.
  static Handler answering(int status, std::string body, std::string type = "text/plain") {
    return [status, body = std::move(body), type = std::move(type)](int fd, const Request&, LoopbackHttp&) {
      send_all(fd, response(status, body, type));
    };
  }

 private:
  void accept_loop() {
    for (;;) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::lock_guard lock(mu_);
      if (stopping_) {
        ::close(fd);
        return;
      }
      conns_.emplace_back([this, fd] { serve(fd); });
    }
  }
  void serve(int fd) {
    std::string in;
    char buf[8192];
    std::size_t head_end = std::string::npos;
    while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) {
        ::close(fd);
        return;
      }
      in.append(buf, static_cast<std::size_t>(n));
    }
    Request req;
    req.head = in.substr(0, head_end + 4);
    std::string body = in.substr(head_end + 4);
    std::size_t want = 0;
    std::string lower = req.head;
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (auto at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
      // The 17 skips the line break (2), the name (14) and the colon (1); stoul passes over the
      // space and stops at the carriage return.
      want = std::stoul(lower.substr(at + 17));
    }
    while (body.size() < want) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      // A peer that stops early leaves a body shorter than announced, and the handler still gets
      // it.
      if (n <= 0) break;
      body.append(buf, static_cast<std::size_t>(n));
    }
    req.body = body;
    auto sp1 = req.head.find(' ');
    auto sp2 = req.head.find(' ', sp1 + 1);
    req.method = req.head.substr(0, sp1);
    // For "GET /a HTTP/1.1" sp1 is 3 and sp2 is 6, so the target is the 2 characters from 4: "/a".
    req.target = req.head.substr(sp1 + 1, sp2 - sp1 - 1);
    {
      std::lock_guard lock(mu_);
      requests_.push_back(req);
    }
    handler_(fd, req, *this);
    ::close(fd);
  }

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread accept_thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::vector<std::thread> conns_;
  std::vector<Request> requests_;
};

// A loopback port with nothing listening on it.
inline int closed_loopback_port() {
  // Binding to port zero reserves a free number, read back before the socket is closed; the socket
  // never listens.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace vesk::test
