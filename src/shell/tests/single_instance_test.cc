// The running instance reads hand-overs as their bytes arrive: connections that say nothing, say it
// slowly or say too much hold up neither the main loop nor the hand-overs behind them.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "scratch.h"
#include "shell/single_instance.h"

namespace vesk::shell {
namespace {

using namespace std::chrono_literals;

// A later instance's end of the socket, connected and not yet saying anything.
class Client {
 public:
  explicit Client(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  }
  ~Client() { ::close(fd_); }
  int fd() const { return fd_; }

  // The whole message at once, as a later instance sends it.
  void hand_over(const std::vector<std::string>& args) {
    std::string msg = encode_hand_over({args, "/"});
    ASSERT_EQ(::send(fd_, msg.data(), msg.size(), MSG_NOSIGNAL), static_cast<ssize_t>(msg.size()));
    ::shutdown(fd_, SHUT_WR);
  }
  // Without waiting: 1 for a byte (its value in `got`), 0 once the other side closed, -1 while open.
  int peek_answer(char& got) const {
    auto n = ::recv(fd_, &got, 1, MSG_DONTWAIT);
    if (n == 1) return 1;
    if (n == 0) return 0;
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);
    return -1;
  }

 private:
  int fd_ = -1;
};

class SingleInstanceListening : public ::testing::Test {
 protected:
  // Becomes the running instance on a socket of this test's own.
  void listen(std::chrono::milliseconds patience) {
    instance_ = std::make_unique<SingleInstance>(dir_ / "vesk.sock", patience);
    auto role = instance_->acquire({{"vesk"}, "/"}, [this](HandOver h) { received_.push_back(h.args); });
    ASSERT_TRUE(role.ok()) << role.error();
    ASSERT_EQ(*role, SingleInstance::Role::Primary);
  }
  // Runs the main loop until `done` holds.
  template <class Done>
  void run_until(Done done) {
    while (!done()) g_main_context_iteration(nullptr, TRUE);
  }
  std::string socket() const { return dir_ / "vesk.sock"; }

  test::TempDir dir_{"single"};
  std::unique_ptr<SingleInstance> instance_;
  std::vector<std::vector<std::string>> received_;
};

TEST_F(SingleInstanceListening, IdleConnectionsHoldNothingUp) {
  listen(1h);
  std::vector<std::unique_ptr<Client>> idle;
  for (int k = 0; k < 5; ++k) idle.push_back(std::make_unique<Client>(socket()));
  Client later(socket());
  later.hand_over({"vesk", "/tmp/a.md"});
  run_until([&] { return !received_.empty(); });
  EXPECT_EQ(received_[0], (std::vector<std::string>{"vesk", "/tmp/a.md"}));
  char ack = 0;
  run_until([&] { return later.peek_answer(ack) != -1; });
  EXPECT_EQ(ack, 'k');
  // The silent ones are still being listened to, and one that speaks up late is heard.
  for (const auto& c : idle) EXPECT_EQ(c->peek_answer(ack), -1);
  idle[2]->hand_over({"vesk", "/tmp/b.md"});
  run_until([&] { return received_.size() == 2; });
  EXPECT_EQ(received_[1], (std::vector<std::string>{"vesk", "/tmp/b.md"}));
  EXPECT_EQ(idle[2]->peek_answer(ack), 1);
  EXPECT_EQ(ack, 'k');
}

TEST_F(SingleInstanceListening, SilentConnectionsAreLetGo) {
  listen(1ms);
  Client silent(socket());
  char ack = 0;
  run_until([&] { return silent.peek_answer(ack) != -1; });
  EXPECT_EQ(silent.peek_answer(ack), 0) << "closed without an answer";
  EXPECT_TRUE(received_.empty());
}

TEST_F(SingleInstanceListening, OversizedMessagesAreDroppedAndOthersStillHeard) {
  listen(1h);
  Client flood(socket());
  const std::string chunk(1 << 16, 'x');
  std::size_t sent = 0;
  bool refused = false;
  // Far past the 4 MiB a hand-over may take; the running instance hangs up on the way.
  while (sent < (16u << 20) && !refused) {
    auto n = ::send(flood.fd(), chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      g_main_context_iteration(nullptr, TRUE);
    } else {
      refused = true;  // EPIPE or ECONNRESET: the other side closed
    }
  }
  EXPECT_TRUE(refused);
  EXPECT_TRUE(received_.empty());
  Client later(socket());
  later.hand_over({"vesk", "/tmp/c.md"});
  run_until([&] { return !received_.empty(); });
  EXPECT_EQ(received_[0], (std::vector<std::string>{"vesk", "/tmp/c.md"}));
}

}  // namespace
}  // namespace vesk::shell
