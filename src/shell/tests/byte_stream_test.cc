#include "shell/byte_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::shell {
namespace {

// Reads a stream to its end as WebKit does: 8 KiB asynchronous reads, each asked from the previous one's
// callback, the reader's own reference dropped by the callback that sees the end.
struct Reader {
  explicit Reader(GInputStream* s) : stream(s) {}
  GInputStream* stream;
  std::string got;
  std::vector<gssize> sizes;
  GError* error = nullptr;
  bool done = false;
  int reads_before_loop = 0;  // reads completed before the main loop first turned
  bool loop_turned = false;
  GCancellable* cancellable = nullptr;
  std::size_t cancel_after = 0;  // cancel once this many bytes arrived (0: never)
  char buffer[8192];

  void next() {
    g_input_stream_read_async(stream, buffer, sizeof buffer, G_PRIORITY_DEFAULT, cancellable,
                              &Reader::on_read, this);
  }
  static void on_read(GObject* source, GAsyncResult* result, gpointer p) {
    auto* r = static_cast<Reader*>(p);
    gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &r->error);
    if (!r->loop_turned) r->reads_before_loop++;
    if (n <= 0) {
      r->done = true;
      g_object_unref(r->stream);
      r->stream = nullptr;
      return;
    }
    r->sizes.push_back(n);
    r->got.append(r->buffer, static_cast<std::size_t>(n));
    if (r->cancel_after && r->got.size() >= r->cancel_after) g_cancellable_cancel(r->cancellable);
    r->next();
  }
};

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 8192) & 0xff);
  return s;
}

// How many asynchronous reads carry `bytes`.
int reads_of(std::size_t bytes) { return static_cast<int>((bytes + kAsyncReadBytes - 1) / kAsyncReadBytes); }

void run_until_done(Reader& r) {
  GMainContext* ctx = g_main_context_default();
  while (!r.done) {
    r.loop_turned = true;
    g_main_context_iteration(ctx, TRUE);
  }
}

TEST(ByteStream, AsyncReadsDeliverEveryByteInOrderAcrossBursts) {
  const std::size_t burst = kBurstBytes;
  for (std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{8191}, std::size_t{8192}, std::size_t{8193},
        std::size_t{1024000}, burst, burst + 1, 3 * burst + 8192 * 3 + 5}) {
    SCOPED_TRACE(size);
    std::string bytes = pattern(size);
    Reader r(byte_stream_new(std::make_shared<const std::string>(bytes)));
    r.next();
    run_until_done(r);
    EXPECT_EQ(r.error, nullptr);
    EXPECT_EQ(r.got.size(), size);
    EXPECT_TRUE(r.got == bytes);
    // WebKit asks for 8 KiB; every answer but the last is the inline size (a larger one would travel to the
    // web process through a shared-memory file of its own), and the end answers 0 once.
    for (std::size_t i = 0; i + 1 < r.sizes.size(); ++i) EXPECT_EQ(r.sizes[i], static_cast<gssize>(kAsyncReadBytes));
    if (!r.sizes.empty()) EXPECT_LE(r.sizes.back(), static_cast<gssize>(kAsyncReadBytes));
  }
}

TEST(ByteStream, ARangeLeavesWithoutWaitingForTheLoopAndALongAnswerLetsItTurn) {
  struct Case {
    std::size_t size;
    int reads_before_loop;  // reads plus the final 0
  } cases[] = {
      {1024000, reads_of(1024000) + 1},          // every read and the end
      {kBurstBytes, reads_of(kBurstBytes)},      // a full burst; the end waits for the next turn
      {3 * kBurstBytes, reads_of(kBurstBytes)},  // the burst's last read may pass its size a little
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    Reader r(byte_stream_new(std::make_shared<const std::string>(pattern(c.size))));
    r.next();
    EXPECT_EQ(r.reads_before_loop, c.reads_before_loop);
    run_until_done(r);
    EXPECT_EQ(r.got.size(), c.size);
  }
}

TEST(ByteStream, ACancelledReadFailsAndEndsTheChain) {
  // Within the first burst, at its last read, and in the next turn.
  const std::size_t burst_end = static_cast<std::size_t>(reads_of(kBurstBytes)) * kAsyncReadBytes;
  for (std::size_t cancel_after : {kAsyncReadBytes, burst_end, burst_end + kAsyncReadBytes}) {
    SCOPED_TRACE(cancel_after);
    Reader r(byte_stream_new(std::make_shared<const std::string>(pattern(4 * kBurstBytes))));
    r.cancellable = g_cancellable_new();
    r.cancel_after = cancel_after;
    r.next();
    run_until_done(r);
    ASSERT_NE(r.error, nullptr);
    EXPECT_TRUE(g_error_matches(r.error, G_IO_ERROR, G_IO_ERROR_CANCELLED));
    EXPECT_EQ(r.got.size(), cancel_after);
    g_clear_error(&r.error);
    g_object_unref(r.cancellable);
  }
}

TEST(ByteStream, PlainReadsAndSkipsStopAtTheEnd) {
  GInputStream* s = byte_stream_new(std::make_shared<const std::string>("abcdefgh"));
  char buf[5];
  EXPECT_EQ(g_input_stream_read(s, buf, 3, nullptr, nullptr), 3);
  EXPECT_EQ(std::string(buf, 3), "abc");
  EXPECT_EQ(g_input_stream_skip(s, 2, nullptr, nullptr), 2);
  EXPECT_EQ(g_input_stream_read(s, buf, 5, nullptr, nullptr), 3);
  EXPECT_EQ(std::string(buf, 3), "fgh");
  EXPECT_EQ(g_input_stream_read(s, buf, 5, nullptr, nullptr), 0);
  g_object_unref(s);
  GInputStream* empty = byte_stream_new(nullptr);
  EXPECT_EQ(g_input_stream_read(empty, buf, 5, nullptr, nullptr), 0);
  g_object_unref(empty);
}

}  // namespace
}  // namespace vesk::shell
