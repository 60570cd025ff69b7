// The one reader of user files: what it refuses without waiting, and how much it reads.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "platform/file_reader.h"
#include "scratch.h"

namespace vesk::platform {
namespace {

using test::TempDir;
using test::write_file;

// A listening Unix socket at `path`, closed with the object.
struct SocketFile {
  int fd = -1;
  explicit SocketFile(const std::string& path) {
    fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ADD_FAILURE() << "bind " << path;
  }
  ~SocketFile() { ::close(fd); }
};

// A pipe nobody writes to would hold an ordinary open for good, and a device never ends: both are refused
// at once. A socket cannot be opened at all, and a folder says so in the system's words.
TEST(FileReader, RefusesWhatIsNotARegularFile) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  SocketFile socket(dir / "sock");
  ASSERT_EQ(::symlink("pipe", (dir / "link-to-pipe").c_str()), 0);
  struct Case {
    std::string path;
    std::string text;
    bool not_regular;
  };
  const Case cases[] = {
      {dir / "pipe", "not a regular file", true},
      {dir / "link-to-pipe", "not a regular file", true},
      {dir / "sock", "No such device or address (os error 6)", false},
      {"/dev/zero", "not a regular file", true},
      {"/dev/urandom", "not a regular file", true},
      {dir.path(), "Is a directory (os error 21)", true},
      {dir / "missing", "No such file or directory (os error 2)", false},
  };
  for (const auto& c : cases) {
    ReadableFile file(c.path);
    EXPECT_FALSE(file.ok()) << c.path;
    EXPECT_EQ(file.not_regular(), c.not_regular) << c.path;
    EXPECT_EQ(file.error_text(), c.text) << c.path;
    auto whole = read_file(c.path);
    ASSERT_FALSE(whole.ok()) << c.path;
    EXPECT_EQ(whole.error(), c.text) << c.path;
    auto buffer = read_file_buffer(c.path);
    ASSERT_FALSE(buffer.ok()) << c.path;
    EXPECT_EQ(buffer.error(), c.text) << c.path;
  }
}

// What is appended after opening is not read: a file that keeps growing cannot keep a reader going.
TEST(FileReader, ReadsTheSizeSeenAtOpening) {
  TempDir dir;
  const std::string path = dir / "log";
  write_file(path, "first");
  ReadableFile whole(path), chunks(path);
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(whole.size(), 5u);
  {
    std::ofstream more(path, std::ios::binary | std::ios::app);
    more << " and more";
  }
  auto text = whole.read_all();
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "first");
  std::string seen;
  EXPECT_EQ(chunks.each_chunk(2, [&seen](std::string_view piece) {
    seen += std::string(piece) + "|";
    return 0;
  }), 0);
  EXPECT_EQ(seen, "fi|rs|t|");
  auto now = read_file(path);
  ASSERT_TRUE(now.ok());
  EXPECT_EQ(*now, "first and more");
}

TEST(FileReader, CapsAndRanges) {
  TempDir dir;
  write_file(dir / "ten", "0123456789");
  auto at_cap = read_file(dir / "ten", 10, "too large");
  ASSERT_TRUE(at_cap.ok());
  EXPECT_EQ(*at_cap, "0123456789");
  auto over = read_file(dir / "ten", 9, "too large");
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), "too large");
  // The cap does not hide why a file cannot be read at all.
  EXPECT_EQ(read_file("/dev/zero", 9, "too large").error(), "not a regular file");

  ReadableFile file(dir / "ten");
  std::string out;
  EXPECT_EQ(file.read_at(3, 4, out), 0);
  EXPECT_EQ(out, "3456");
  EXPECT_EQ(file.read_at(8, 100, out), 0);
  EXPECT_EQ(out, "89");
  // A piece the caller refuses ends the reading with the caller's error.
  int pieces = 0;
  EXPECT_EQ(ReadableFile(dir / "ten").each_chunk(4, [&pieces](std::string_view) { return ++pieces == 2 ? ENOSPC : 0; }),
            ENOSPC);
  EXPECT_EQ(pieces, 2);
}

}  // namespace
}  // namespace vesk::platform

namespace vesk::platform {
namespace {

// Growing a buffer keeps what it holds, across the sizes where it moves from the heap to its own pages.
TEST(ByteBuffer, GrowingKeepsTheBytes) {
  ByteBuffer buf;
  std::string expected;
  for (std::size_t capacity : {std::size_t{1} << 10, std::size_t{3} << 20, std::size_t{64} << 20}) {
    buf.reserve(capacity);
    ASSERT_GE(buf.capacity(), capacity);
    std::size_t fill_to = capacity - 7;
    for (std::size_t i = buf.size(); i < fill_to; ++i) {
      char c = static_cast<char>('a' + (i * 7919) % 26);
      buf.data()[i] = c;
      expected.push_back(c);
    }
    buf.set_size(fill_to);
    ASSERT_TRUE(buf.view() == expected) << "after growing to " << capacity;
  }
  ByteBuffer moved(std::move(buf));
  EXPECT_TRUE(moved.view() == expected);
}

}  // namespace
}  // namespace vesk::platform
