// The four commands through the service's own rows, with the decode queue held at a decode (the queue's
// test seam) to show supersession, cancellation and what a caller's requests do to another's.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "image_support.h"

namespace vesk::image {
namespace {

using shell::Answer;
using shell::json;
using test::Call;
using test::image_fixture;

// Holds every decode at its start until released, and records which requests reached a decode.
class Gate {
 public:
  // Runs inside the queue at the start of each decode. The id is recorded before the wait, so a
  // test can see that a decode has begun while it is still held. Once the gate is open the wait
  // passes at once, and only then is the id compared with the one chosen to throw.
  DecodeQueue::BeforeDecode hook() {
    return [this](const std::string& id) {
      std::unique_lock lock(mu_);
      started_.push_back(id);
      changed_.notify_all();
      changed_.wait(lock, [this] { return open_; });
      if (!throw_for_.empty() && id == throw_for_) throw std::runtime_error("decoder gave up");
    };
  }
  // Counts every decode started so far, finished ones included. There is no timeout: with the gate
  // closed the first decode blocks the single queue, so waiting for a second would hang the test.
  void wait_started(std::size_t n) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return started_.size() >= n; });
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    changed_.notify_all();
  }
  void throw_for(std::string id) {
    std::lock_guard lock(mu_);
    throw_for_ = std::move(id);
  }
  std::vector<std::string> started() {
    std::lock_guard lock(mu_);
    return started_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> started_;
  bool open_ = false;
  // Empty means that no decode throws.
  std::string throw_for_;
};

class ImageCommands : public ::testing::Test {
 protected:
  void SetUp() override { app.state().manage(std::make_shared<DecodeQueue>(gate.hook())); }
  // A test that stops early at a failed ASSERT may leave a decode waiting in the hook; opening the
  // gate lets it finish.
  void TearDown() override { gate.open(); }

  json page(const std::string& id, std::uint32_t frame = 0, const char* fixture = "three-pages.tif") {
    return {{"path", image_fixture(fixture)}, {"frameIndex", frame}, {"requestId", id}};
  }
  Call preview(const std::string& id, const std::string& window = "main", std::uint32_t frame = 0) {
    return Call(app, "read_windows_image_preview", page(id, frame), window);
  }
  Answer cancel(const std::string& id, const std::string& window = "main") {
    return Call(app, "cancel_windows_image_preview", {{"requestId", id}}, window).get();
  }

  // Declared before the app, so destroyed after it: the queue in the app's state holds a hook that
  // points at this gate.
  Gate gate;
  test::RecordingApp app;
};

TEST_F(ImageCommands, EnvelopeHoldsPageCountAndPng) {
  gate.open();
  auto a = preview("r1", "main", 1).get();
  ASSERT_TRUE(test::is_envelope(a)) << a.body;
  // The length 4 is given explicitly because the literal contains zero bytes. Three pages give 03
  // 00 00 00, and the PNG starts at byte 8.
  EXPECT_EQ(a.body.substr(4, 4), std::string("\x03\0\0\0", 4));
  auto px = test::png_pixels(std::string_view(a.body).substr(8));
  EXPECT_EQ(px.width, 30u);
  EXPECT_EQ(px.height, 40u);
  // Frame indexes start at 0, so 3 is the first one past a three-page file.
  EXPECT_EQ(preview("r2", "main", 3).get().body, "page-out-of-range");
}

TEST_F(ImageCommands, LaterRequestOfAWindowSupersedesTheEarlier) {
  auto a = preview("A");
  // Without this wait B could arrive before A's decode begins, and A might then be missing from
  // the started list.
  gate.wait_started(1);  // A is decoding
  auto b = preview("B");
  auto c = preview("C");  // B is superseded while it waits
  gate.open();
  EXPECT_EQ(a.get().body, "cancelled");  // decoded, then dropped
  EXPECT_EQ(b.get().body, "cancelled");
  EXPECT_TRUE(test::is_envelope(c.get()));
  // B left without a decode.
  EXPECT_EQ(gate.started(), (std::vector<std::string>{"A", "C"}));
}

TEST_F(ImageCommands, CancelWithdrawsOnlyThatRequest) {
  auto a = preview("A");
  gate.wait_started(1);
  auto b = preview("B");
  // The gate is still closed here, so the answer to a cancel cannot depend on the queue moving on.
  EXPECT_EQ(cancel("A").body, "null");  // A is no longer current: B stays
  auto q = preview("Q", "other");
  EXPECT_EQ(cancel("Q", "other").body, "null");  // withdrawn while queued
  gate.open();
  EXPECT_EQ(a.get().body, "cancelled");
  EXPECT_TRUE(test::is_envelope(b.get()));
  EXPECT_EQ(q.get().body, "cancelled");
  // Read after all three answers are in. Q is absent because it was withdrawn before its turn,
  // while A had already begun.
  EXPECT_EQ(gate.started(), (std::vector<std::string>{"A", "B"}));
}

TEST_F(ImageCommands, CallersDoNotSupersedeEachOther) {
  auto view = preview("view-1");
  gate.wait_started(1);
  // The save-as conversion from the same window, and another window's view, while the view's page waits.
  auto conversion = preview("convert-1700000000000");
  auto other = preview("view-2", "agent");
  auto heic = Call(app, "read_heic_preview", {{"path", image_fixture("plain.heic")}});
  gate.open();
  EXPECT_TRUE(test::is_envelope(view.get()));
  // Sent from the same window as view-1 and after it, yet neither cancels the other, unlike A and
  // B in the supersession test.
  EXPECT_TRUE(test::is_envelope(conversion.get()));
  EXPECT_TRUE(test::is_envelope(other.get()));
  EXPECT_EQ(heic.get().body.substr(0, 2), "\xFF\xD8");
}

TEST_F(ImageCommands, AbnormalEndAnswersOnlyItsOwnRequest) {
  // Set before the gate opens, so that X cannot slip past the check in the hook.
  gate.throw_for("X");
  gate.open();
  EXPECT_EQ(preview("X").get().body, "decode-failed");
  // Y needs the same queue after X's exception, so its page shows that the queue went on working.
  EXPECT_TRUE(test::is_envelope(preview("Y").get()));
  EXPECT_TRUE(test::is_envelope(preview("Z", "agent").get()));
}

TEST_F(ImageCommands, ArgumentsAreReadBeforeAnythingIsQueued) {
  gate.open();
  auto relative = Call(app, "read_windows_image_preview", {{"path", "a.tif"}, {"frameIndex", 0}, {"requestId", "r"}});
  EXPECT_EQ(relative.get().body, "不是绝对路径：a.tif");
  EXPECT_TRUE(test::is_envelope(Call(app, "read_windows_image_preview", page("r", 0)).get()));
  auto bad = Call(app, "read_windows_image_preview",
                  {{"path", image_fixture("three-pages.tif")}, {"frameIndex", -1}, {"requestId", "r"}});
  EXPECT_NE(bad.get().body.find("frameIndex"), std::string::npos);
  // Three calls but one decode: the relative path and the negative index were both refused before
  // reaching the queue.
  EXPECT_EQ(gate.started().size(), 1u);
}

TEST_F(ImageCommands, HeicPreviewIsTheFirstPageAsJpeg) {
  gate.open();
  json args = {{"path", image_fixture("exif6.heic")}};
  auto without = Call(app, "read_heic_preview", args).get();
  args["full"] = true;
  auto with = Call(app, "read_heic_preview", args).get();
  ASSERT_EQ(without.kind, Answer::Kind::Raw);
  EXPECT_EQ(without.body.substr(0, 2), "\xFF\xD8");
  EXPECT_EQ(without.body, with.body);
  // The preview command accepts this TIFF; the HEIC command refuses it by its own source check.
  EXPECT_EQ(Call(app, "read_heic_preview", {{"path", image_fixture("three-pages.tif")}}).get().body,
            "unsupported-format");
}

class ConvertHeic : public ImageCommands {
 protected:
  // Blocks until the answer arrives, so a test must open the gate before a conversion that reaches
  // a decode.
  Answer convert(const std::string& src, const std::string& dst, const std::string& fmt) {
    return Call(app, "convert_heic", {{"src", src}, {"dst", dst}, {"fmt", fmt}}).get();
  }
  test::TempDir dir{"image"};
};

TEST_F(ConvertHeic, WritesTheChosenFormat) {
  gate.open();
  EXPECT_EQ(convert(image_fixture("exif6.heic"), dir / "a.png", "PNG").body, "null");
  auto png = test::png_pixels(*test::slurp(dir / "a.png"));
  EXPECT_EQ(png.width, 32u);  // turned by its EXIF
  EXPECT_EQ(png.height, 64u);
  EXPECT_EQ(convert(image_fixture("plain.heic"), dir / "a.jpg", "JPG").body, "null");
  EXPECT_EQ(test::slurp(dir / "a.jpg")->substr(0, 2), "\xFF\xD8");
}

TEST_F(ConvertHeic, RefusalsCreateNoFile) {
  gate.open();
  EXPECT_EQ(convert(image_fixture("plain.heic"), dir / "a.gif", "gif").body, "unsupported-format");
  EXPECT_EQ(convert(image_fixture("three-pages.tif"), dir / "b.png", "png").body, "unsupported-format");
  // Compares only the 14 characters of "decode-failed:", because an error code follows them.
  EXPECT_EQ(convert(image_fixture("truncated.heic"), dir / "c.png", "png").body.substr(0, 14), "decode-failed:");
  EXPECT_FALSE(test::slurp(dir / "a.gif"));
  EXPECT_FALSE(test::slurp(dir / "b.png"));
  EXPECT_FALSE(test::slurp(dir / "c.png"));
  // Only the truncated HEIC reached a decode: the format is refused before the queue, the TIFF by the checks.
  EXPECT_EQ(gate.started().size(), 1u);
}

// An existing file is replaced whole and keeps its mode; a link keeps pointing at the replaced file.
TEST_F(ConvertHeic, ReplacesTheFileALinkNames) {
  gate.open();
  std::string file = dir / "photo.jpg";
  test::write_file(file, "old");
  ::chmod(file.c_str(), 0640);
  ASSERT_EQ(::symlink(file.c_str(), (dir / "link.jpg").c_str()), 0);
  EXPECT_EQ(convert(image_fixture("plain.heic"), dir / "link.jpg", "jpeg").body, "null");
  EXPECT_EQ(test::slurp(file)->substr(0, 2), "\xFF\xD8");
  // Fails if the new file were put in place of the link itself instead of its target.
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.jpg"));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file-type bits. Under the common umask of 022 a newly created file would
  // not have 0640, so the mode must come from the old file.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// A write that fails half-way (here: the file-size limit) leaves the old file whole, and no sibling behind.
TEST_F(ConvertHeic, FailedWriteKeepsTheOldFile) {
  gate.open();
  std::string dst = dir / "kept.png";
  test::write_file(dst, "old content");
  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // Writing past the limit raises SIGXFSZ, which by default ends the process; when ignored, the
  // write fails with an error instead.
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  // Only the soft limit is lowered, so the process may raise it again without privileges. Even a
  // minimal PNG needs 45 bytes besides its image data, so this picture cannot fit in 64.
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // Waits for the answer, so the write has failed before the process-wide limit and handler are
  // restored.
  Answer a = convert(image_fixture("plain.heic"), dst, "png");
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(a.kind, Answer::Kind::Error);
  EXPECT_EQ(*test::slurp(dst), "old content");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  // Only kept.png may remain; a leftover temporary file would make it 2.
  EXPECT_EQ(entries, 1u);
}

}  // namespace
}  // namespace vesk::image
