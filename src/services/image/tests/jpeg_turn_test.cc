// Lossless quarter turns of JPEG files: where each pixel lands, what is refused (so that the editor turns the
// decoded picture instead), the markers a turn keeps, and the command's check of the file it turns.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdlib>

#include "base/fingerprint.h"
#include "image_support.h"
#include "services/image/jpeg_turn.h"

namespace vesk::image {
namespace {

using test::Call;

// Four flat quadrants (red, green, blue, white from the top left, clockwise), coded by libjpeg-turbo.
std::string quadrants(int w, int h, int subsamp = TJSAMP_420) {
  std::vector<unsigned char> rgb(static_cast<std::size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      bool right = x >= w / 2, low = y >= h / 2;
      unsigned char c[3] = {0, 0, 0};
      if (!right && !low) c[0] = 255;              // red
      else if (right && !low) c[1] = 255;          // green
      else if (right && low) c[2] = 255;           // blue
      else c[0] = c[1] = c[2] = 255;               // white
      std::copy(c, c + 3, &rgb[(static_cast<std::size_t>(y) * w + x) * 3]);
    }
  tjhandle h2 = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  EXPECT_EQ(tjCompress2(h2, rgb.data(), w, 0, h, TJPF_RGB, &out, &size, subsamp, 95, 0), 0);
  std::string jpeg(reinterpret_cast<char*>(out), size);
  tjFree(out);
  tjDestroy(h2);
  return jpeg;
}

struct Decoded {
  int w = 0, h = 0;
  std::vector<unsigned char> rgb;
  char at(int x, int y) const {
    const unsigned char* p = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
    if (p[0] > 200 && p[1] > 200 && p[2] > 200) return 'w';
    if (p[0] > 200 && p[1] < 60 && p[2] < 60) return 'r';
    if (p[1] > 200 && p[0] < 60 && p[2] < 60) return 'g';
    if (p[2] > 200 && p[0] < 60 && p[1] < 60) return 'b';
    return '?';
  }
  // The colours of the four quadrants' centres, from the top left, clockwise.
  std::string corners() const {
    return {at(w / 4, h / 4), at(3 * w / 4, h / 4), at(3 * w / 4, 3 * h / 4), at(w / 4, 3 * h / 4)};
  }
};

Decoded decode(const std::string& jpeg) {
  Decoded d;
  tjhandle h = tjInitDecompress();
  int sub = 0, cs = 0;
  auto* src = reinterpret_cast<const unsigned char*>(jpeg.data());
  if (tjDecompressHeader3(h, src, jpeg.size(), &d.w, &d.h, &sub, &cs) == 0) {
    d.rgb.resize(static_cast<std::size_t>(d.w) * d.h * 3);
    if (tjDecompress2(h, src, jpeg.size(), d.rgb.data(), d.w, 0, d.h, TJPF_RGB, 0) != 0) d = {};
  }
  tjDestroy(h);
  return d;
}

// An APP1 EXIF block (one IFD holding the orientation) inserted after the file's SOI.
std::string with_exif(const std::string& jpeg, int orientation, bool big_endian) {
  std::string tiff = big_endian ? std::string("MM\0\x2a\0\0\0\x08", 8) : std::string("II\x2a\0\x08\0\0\0", 8);
  auto u16 = [&](unsigned v) {
    tiff += big_endian ? std::string{char(v >> 8), char(v & 0xFF)} : std::string{char(v & 0xFF), char(v >> 8)};
  };
  u16(1);                          // one entry
  u16(0x0112), u16(3);             // orientation, SHORT
  tiff += big_endian ? std::string("\0\0\0\x01", 4) : std::string("\x01\0\0\0", 4);
  u16(orientation), u16(0);
  tiff += std::string(4, '\0');    // no next IFD
  std::string body = std::string("Exif\0\0", 6) + tiff;
  std::size_t len = body.size() + 2;
  std::string app1 = std::string("\xFF\xE1", 2) + char(len >> 8) + char(len & 0xFF) + body;
  return jpeg.substr(0, 2) + app1 + jpeg.substr(2);
}

TEST(JpegTurn, EachQuarterTurnMovesTheQuadrantsClockwise) {
  const std::string src = quadrants(64, 32);
  ASSERT_EQ(decode(src).corners(), "rgbw");
  struct Case {
    int turns;
    int w, h;
    const char* corners;
  };
  for (const Case& c : {Case{0, 64, 32, "rgbw"}, Case{1, 32, 64, "wrgb"}, Case{2, 64, 32, "bwrg"},
                        Case{3, 32, 64, "gbwr"}, Case{-1, 32, 64, "gbwr"}, Case{5, 32, 64, "wrgb"}}) {
    SCOPED_TRACE(c.turns);
    auto out = turn_jpeg(src, c.turns);
    ASSERT_TRUE(out.ok()) << out.error();
    Decoded d = decode(*out);
    EXPECT_EQ(d.w, c.w);
    EXPECT_EQ(d.h, c.h);
    EXPECT_EQ(d.corners(), c.corners);
  }
  // No turn at all hands the file back as it is.
  EXPECT_EQ(*turn_jpeg(src, 4), src);
}

TEST(JpegTurn, TurnedCoefficientsDecodeToTheTurnedPixels) {
  // A lossless turn, unlike a decode and a new encode, changes no pixel (beyond the decoder's rounding).
  const std::string src = quadrants(48, 32, TJSAMP_444);
  auto out = turn_jpeg(src, 1);
  ASSERT_TRUE(out.ok()) << out.error();
  Decoded a = decode(src), b = decode(*out);
  ASSERT_EQ(b.w, a.h);
  int worst = 0;
  for (int y = 0; y < a.h; ++y)
    for (int x = 0; x < a.w; ++x)
      for (int k = 0; k < 3; ++k) {
        // Clockwise: (x, y) lands on (h - 1 - y, x).
        int p = a.rgb[(static_cast<std::size_t>(y) * a.w + x) * 3 + k];
        int q = b.rgb[(static_cast<std::size_t>(x) * b.w + (a.h - 1 - y)) * 3 + k];
        worst = std::max(worst, std::abs(p - q));
      }
  EXPECT_LE(worst, 2);
}

TEST(JpegTurn, RefusesWhatOnlyTheDecodedPictureCanShowRightly) {
  const std::string ragged = quadrants(33, 17);  // no whole number of 16-pixel blocks either way
  const std::string big = [] {
    // The frame header of a small file claiming 10,000 × 10,000 pixels.
    std::string j = quadrants(16, 16);
    std::size_t sof = j.find("\xFF\xC0");
    j[sof + 5] = char(10000 >> 8), j[sof + 6] = char(10000 & 0xFF);
    j[sof + 7] = char(10000 >> 8), j[sof + 8] = char(10000 & 0xFF);
    return j;
  }();
  struct Case {
    const char* name;
    std::string bytes;
    int turns;
    const char* error;
  };
  const Case cases[] = {
      {"ragged edges", ragged, 1, "jpeg-turn-imperfect"},
      {"ragged edges, half turn", ragged, 2, "jpeg-turn-imperfect"},
      {"EXIF turned, little-endian", with_exif(quadrants(32, 32), 6, false), 1, "jpeg-turn-oriented"},
      {"EXIF mirrored, big-endian", with_exif(quadrants(32, 32), 2, true), 3, "jpeg-turn-oriented"},
      {"above the cap", big, 1, "image-too-large"},
      {"not a JPEG", std::string("\x89PNG\r\n\x1a\n0000", 12), 1, "jpeg-turn-failed: "},
      {"empty", std::string(), 1, "jpeg-turn-failed: "},
      {"cut after its header", quadrants(32, 32).substr(0, 400), 1, "jpeg-turn-failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = turn_jpeg(c.bytes, c.turns);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().rfind(c.error, 0), 0u) << out.error();
  }
}

TEST(JpegTurn, KeepsTheFilesMarkers) {
  // An upright EXIF block and a comment travel with the turned picture.
  std::string src = with_exif(quadrants(32, 16), 1, true);
  const std::string comment = "\xFF\xFE" + std::string("\0\x0b", 2) + "vesk-kept";
  src.insert(2, comment);
  EXPECT_EQ(jpeg_exif_orientation(src), 1);
  EXPECT_EQ(jpeg_exif_orientation(with_exif(quadrants(16, 16), 8, true)), 8);
  auto out = turn_jpeg(src, 1);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_NE(out->find("vesk-kept"), std::string::npos);
  EXPECT_NE(out->find(std::string("Exif\0\0MM", 8)), std::string::npos);
  EXPECT_EQ(decode(*out).corners(), "wrgb");
}

// The command runs on the blocking pool, which the recording app queues until drained.
shell::Answer turn_call(test::RecordingApp& app, const shell::json& args) {
  Call call(app, "turn_jpeg_losslessly", args);
  app.drain();
  return call.get();
}

TEST(JpegTurn, CommandTurnsOnlyTheFileItWasShown) {
  test::RecordingApp app;
  test::TempDir dir("jpeg-turn");
  const std::string file = dir / "photo.jpg";
  const std::string src = quadrants(64, 32);
  test::write_file(file, src);
  const std::string shown = base::content_fingerprint(src);

  auto turned = turn_call(app, {{"path", file}, {"quarterTurns", 3}, {"expectedFingerprint", shown}});
  ASSERT_EQ(turned.kind, shell::Answer::Kind::Raw) << turned.body;
  EXPECT_EQ(decode(turned.body).corners(), "gbwr");
  // Without a fingerprint the file is turned as it is.
  EXPECT_EQ(turn_call(app, {{"path", file}, {"quarterTurns", 1}}).kind, shell::Answer::Kind::Raw);

  test::write_file(file, quadrants(64, 32, TJSAMP_444));
  auto changed = turn_call(app, {{"path", file}, {"quarterTurns", 1}, {"expectedFingerprint", shown}});
  EXPECT_EQ(changed.kind, shell::Answer::Kind::Error);
  EXPECT_EQ(changed.body, "jpeg-turn-changed");
  auto gone = turn_call(app, {{"path", dir / "gone.jpg"}, {"quarterTurns", 1}});
  EXPECT_EQ(gone.body.rfind("SOURCE_READ:", 0), 0u) << gone.body;
}

}  // namespace
}  // namespace vesk::image
