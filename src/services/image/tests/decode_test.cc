// The decoder against files made by Debian's own tools (tests/fixtures/images/make.sh): the checks before a
// decoder runs, the caps, pages, orientation applied once, colour profiles, and bad input.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdlib>

#include "image_support.h"
#include "services/image/decode.h"
#include "services/image/raster.h"

namespace vesk::image {
namespace {

using test::image_fixture;
using test::png_pixels;

std::string error_of(const base::Result<Encoded>& r) { return r.ok() ? "ok" : r.error(); }

TEST(ImageSource, ChecksBeforeAnyDecoder) {
  test::TempDir dir("image");
  auto copy = [&](const char* fixture, const std::string& name) {
    test::write_file(dir / name, *test::slurp(image_fixture(fixture)));
    return dir / name;
  };
  test::write_file(dir / "eleven.tif", "II*\0abcdefg");
  test::write_file(dir / "noftyp.heic", "\0\0\0\x18XXXXheic\0\0\0\0");
  ::mkdir((dir / "folder.tif").c_str(), 0700);
  struct Case {
    std::string path;
    std::string preview;  // check_preview_source
    std::string heic;     // check_heic_source
  } cases[] = {
      {copy("plain.heic", "photo.HEIC"), "ok", "ok"},
      {copy("plain.heic", "photo.HeIf"), "ok", "ok"},
      {copy("three-pages.tif", "scan.TIFF"), "ok", "unsupported-format"},
      {copy("plain.heic", "photo"), "unsupported-format", "unsupported-format"},
      {copy("plain.heic", ".heic"), "unsupported-format", "unsupported-format"},
      {copy("plain.heic", "photo.jpg"), "unsupported-format", "unsupported-format"},
      {dir / "missing.tif", "read-failed", "unsupported-format"},
      {dir / "folder.tif", "read-failed", "unsupported-format"},
      {dir / "eleven.tif", "decode-failed", "unsupported-format"},
      {dir / "noftyp.heic", "decode-failed", "decode-failed"},
      {std::string("/tmp/a\0b.tif", 12), "read-failed", "read-failed"},
  };
  for (const auto& c : cases) {
    auto p = check_preview_source(c.path);
    auto h = check_heic_source(c.path);
    EXPECT_EQ(p.ok() ? "ok" : p.error(), c.preview) << c.path;
    EXPECT_EQ(h.ok() ? "ok" : h.error(), c.heic) << c.path;
  }
}

TEST(ImageSource, FileSizeCapOnSparseFiles) {
  test::TempDir dir("image");
  for (auto [size, expected] : {std::pair{kMaxSourceBytes, "decode-failed"}, {kMaxSourceBytes + 1, "image-too-large"}}) {
    std::string path = dir / ("sparse" + std::to_string(size) + ".tif");
    test::write_file(path, "II*\0\x08\0\0\0");
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
    // The cap is on the size alone: the file at the cap is let through to the decoder, which finds no page.
    EXPECT_EQ(check_preview_source(path).ok(), size == kMaxSourceBytes);
    EXPECT_EQ(error_of(decode_file(path, 0, Output::Png, 0)).substr(0, std::string(expected).size()), expected);
  }
}

TEST(ImageSource, PixelBudget) {
  struct Case {
    std::uint64_t w, h;
    const char* expected;
  } cases[] = {{8000, 8000, "ok"},          {8001, 8000, "image-too-large"}, {0, 100, "decode-failed"},
               {100, 0, "decode-failed"},   {64'000'000, 1, "ok"},           {64'000'001, 1, "image-too-large"},
               {1u << 31, 1u << 31, "image-too-large"}};
  for (const auto& c : cases) {
    auto r = check_pixel_budget(c.w, c.h);
    EXPECT_EQ(r.ok() ? "ok" : r.error(), c.expected) << c.w << "x" << c.h;
  }
}

TEST(ImageSource, OutputFormats) {
  for (auto [fmt, expected] : {std::pair{"jpg", "jpeg"}, {"JPG", "jpeg"}, {"jpeg", "jpeg"}, {"PNG", "png"},
                              {"webp", "unsupported-format"}, {"", "unsupported-format"}, {"gif", "unsupported-format"}}) {
    auto r = output_format(fmt);
    EXPECT_EQ(!r.ok() ? r.error() : *r == Output::Jpeg ? "jpeg" : "png", expected) << fmt;
  }
}

// Where the stored picture's red top-left square ends up, and the size it comes out at.
struct Marker {
  const char* fixture;
  std::uint32_t width, height;
  std::uint32_t red_x, red_y;  // a point inside the red square once turned
  std::uint32_t blue_x, blue_y;
};

TEST(ImageOrientation, AppliedExactlyOnce) {
  const Marker cases[] = {
      {"plain.heic", 64, 32, 8, 8, 40, 24},
      // EXIF 6 alone: turned 90 degrees clockwise, the red square goes top right.
      {"exif6.heic", 32, 64, 24, 8, 8, 40},
      // irot and EXIF 6 together: libheif turns it by the irot, and the EXIF is not applied again.
      {"exif6-irot.heic", 32, 64, 24, 8, 8, 40},
      // TIFF orientation 6: stored unturned, turned here.
      {"orient6.tif", 32, 64, 24, 8, 8, 40},
  };
  for (const auto& c : cases) {
    auto r = decode_file(image_fixture(c.fixture), 0, Output::Png, 0);
    ASSERT_TRUE(r.ok()) << c.fixture << ": " << r.error();
    auto px = png_pixels(r->bytes);
    EXPECT_EQ(px.width, c.width) << c.fixture;
    EXPECT_EQ(px.height, c.height) << c.fixture;
    if (px.width != c.width || px.height != c.height) continue;
    EXPECT_EQ(test::dominant(px.at(c.red_x, c.red_y)), 'r') << c.fixture;
    EXPECT_EQ(test::dominant(px.at(c.blue_x, c.blue_y)), 'b') << c.fixture;
  }
}

// Every value of the EXIF table on a 3 x 2 picture: where the stored top-left and top-right pixels land.
TEST(ImageOrientation, EveryTableValue) {
  // Stored: top-left red, top-right green, everything else blue.
  std::uint8_t stored[2][3][3] = {{{255, 0, 0}, {0, 0, 255}, {0, 255, 0}}, {{0, 0, 255}, {0, 0, 255}, {0, 0, 255}}};
  struct Case {
    std::uint32_t orientation, width, height;
    std::uint32_t red_x, red_y, green_x, green_y;
  } cases[] = {
      {1, 3, 2, 0, 0, 2, 0}, {2, 3, 2, 2, 0, 0, 0}, {3, 3, 2, 2, 1, 0, 1}, {4, 3, 2, 0, 1, 2, 1},
      {5, 2, 3, 0, 0, 0, 2}, {6, 2, 3, 1, 0, 1, 2}, {7, 2, 3, 1, 2, 1, 0}, {8, 2, 3, 0, 2, 0, 0},
      {9, 3, 2, 0, 0, 2, 0}, {0, 3, 2, 0, 0, 2, 0},
  };
  for (const auto& c : cases) {
    Raster r;
    r.width = 3;
    r.height = 2;
    r.channels = 3;
    r.stride = 9;
    r.pixels = &stored[0][0][0];
    r.orientation = c.orientation;
    for (Output out : {Output::Png, Output::Jpeg}) {
      auto bytes = encode(r, out, 0);
      ASSERT_TRUE(bytes.ok());
      if (out == Output::Jpeg) {
        EXPECT_EQ(bytes->substr(0, 2), "\xFF\xD8") << c.orientation;
        continue;
      }
      auto px = png_pixels(*bytes);
      ASSERT_EQ(px.width, c.width) << c.orientation;
      ASSERT_EQ(px.height, c.height) << c.orientation;
      EXPECT_EQ(px.at(c.red_x, c.red_y)[0], 255) << c.orientation;
      EXPECT_EQ(px.at(c.green_x, c.green_y)[1], 255) << c.orientation;
    }
  }
}

TEST(ImagePages, ThreePageTiff) {
  std::string path = image_fixture("three-pages.tif");
  auto page3 = decode_file(path, 2, Output::Png, 0);
  ASSERT_TRUE(page3.ok()) << page3.error();
  EXPECT_EQ(page3->frames, 3u);
  auto px = png_pixels(page3->bytes);
  EXPECT_EQ(px.width, 24u);
  EXPECT_EQ(px.height, 20u);
  EXPECT_EQ(test::dominant(px.at(10, 10)), 'g');
  EXPECT_EQ(error_of(decode_file(path, 3, Output::Png, 0)), "page-out-of-range");
  EXPECT_EQ(error_of(decode_file(image_fixture("plain.heic"), 1, Output::Png, 0)), "page-out-of-range");
}

TEST(ImageOutput, ReservedBytesThenTheFile) {
  auto png = decode_file(image_fixture("three-pages.tif"), 0, Output::Png, 8);
  ASSERT_TRUE(png.ok());
  EXPECT_EQ(png->bytes.substr(0, 16), std::string(8, '\0') + "\x89PNG\r\n\x1a\n");
  auto jpeg = decode_file(image_fixture("plain.heic"), 0, Output::Jpeg, 3);
  ASSERT_TRUE(jpeg.ok());
  EXPECT_EQ(jpeg->bytes.substr(0, 5), std::string(3, '\0') + "\xFF\xD8");
  EXPECT_EQ(jpeg->bytes.substr(jpeg->bytes.size() - 2), "\xFF\xD9");
  EXPECT_EQ(jpeg->frames, 1u);
}

// Adobe RGB pixels with their profile come out as tificc (lcms2's own tool) converts them to sRGB.
TEST(ImageColour, EmbeddedProfileToSrgbAsTificc) {
  auto r = decode_file(image_fixture("adobe-rgb.tif"), 0, Output::Png, 0);
  ASSERT_TRUE(r.ok()) << r.error();
  auto ours = png_pixels(r->bytes);
  TIFF* tif = TIFFOpen(image_fixture("adobe-rgb.tificc-srgb.tif").c_str(), "r");
  ASSERT_NE(tif, nullptr);
  std::uint32_t w = 0, h = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  std::vector<std::uint32_t> oracle(static_cast<std::size_t>(w) * h);
  ASSERT_TRUE(TIFFReadRGBAImageOriented(tif, w, h, oracle.data(), ORIENTATION_TOPLEFT, 1));
  TIFFClose(tif);
  ASSERT_EQ(ours.width, w);
  ASSERT_EQ(ours.height, h);
  int worst = 0;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint32_t o = oracle[y * w + x];
      int want[3] = {static_cast<int>(TIFFGetR(o)), static_cast<int>(TIFFGetG(o)), static_cast<int>(TIFFGetB(o))};
      for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(want[c] - ours.at(x, y)[c]));
    }
  }
  EXPECT_LE(worst, 1);
}

TEST(ImageCaps, FaxPagesAtAndOverThePixelCap) {
  auto at_cap = decode_file(image_fixture("g4-8000x8000.tif"), 0, Output::Png, 0);
  ASSERT_TRUE(at_cap.ok()) << at_cap.error();
  auto px = png_pixels(at_cap->bytes);
  EXPECT_EQ(px.width, 8000u);
  EXPECT_EQ(px.height, 8000u);
  EXPECT_EQ(px.at(50, 50)[0], 0);       // the black square
  EXPECT_EQ(px.at(5000, 5000)[0], 255);  // white paper
  EXPECT_EQ(error_of(decode_file(image_fixture("g4-8001x8000.tif"), 0, Output::Png, 0)), "image-too-large");
}

// A page nobody waits for any more is given up between bands of rows, in the decoder and in the encoder.
TEST(ImageAbandon, GivenUpBetweenBands) {
  for (int give_up_at : {1, 3, 40}) {
    int asked = 0;
    auto r = decode_file(image_fixture("g4-8000x8000.tif"), 0, Output::Png, 0, [&] { return ++asked >= give_up_at; });
    EXPECT_EQ(error_of(r), "cancelled") << give_up_at;
    EXPECT_EQ(asked, give_up_at);
  }
  int asked = 0;
  auto kept = decode_file(image_fixture("three-pages.tif"), 0, Output::Png, 0, [&] { return ++asked > 100; });
  EXPECT_TRUE(kept.ok());
}

TEST(ImageBadInput, RefusedWithTheirCodes) {
  struct Case {
    const char* fixture;
    const char* expected;  // the whole error text, or its start when it ends in ':'
  } cases[] = {
      {"truncated.heic", "decode-failed:"},
      {"bad-header.heic", "decode-failed"},  // no "ftyp": refused before libheif
      {"huge-ispe.heic", "image-too-large"},
      {"huge-grid.heic", "image-too-large"},  // libheif would allocate the grid's claim, not the ispe's
      {"tile-overlay.heic", "image-too-large"},  // a tile that is an overlay allocates its own claim
      {"odd-iloc-grid.heic", "decode-failed:68650001"},  // a grid whose canvas only libheif can find
      {"unknown-codec.heic", "codec-unavailable"},
      {"truncated.tif", "decode-failed:"},
      {"bad-header.tif", "decode-failed:74690001"},
      {"huge-strip.tif", "image-too-large"},
      {"png-named.tif", "decode-failed:74690001"},
      {"truncated-png.tif", "decode-failed:74690001"},
  };
  for (const auto& c : cases) {
    std::string got = error_of(decode_file(image_fixture(c.fixture), 0, Output::Png, 0));
    std::string want = c.expected;
    if (want.back() == ':') {
      EXPECT_EQ(got.substr(0, want.size()), want) << c.fixture;
      EXPECT_EQ(got.size(), want.size() + 8) << c.fixture;
    } else {
      EXPECT_EQ(got, want) << c.fixture;
    }
  }
  // A directory whose next directory is itself is one page.
  auto loop = decode_file(image_fixture("dir-loop.tif"), 0, Output::Png, 0);
  ASSERT_TRUE(loop.ok()) << loop.error();
  EXPECT_EQ(loop->frames, 1u);
  EXPECT_EQ(error_of(decode_file(image_fixture("dir-loop.tif"), 1, Output::Png, 0)), "page-out-of-range");
}

TEST(ImageExif, OrientationTag) {
  // Big- and little-endian TIFF structures, behind "Exif\0\0" or not.
  std::string be = std::string("MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0", 26);
  std::string le = std::string("II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x08\0\0\0\0\0\0\0", 26);
  EXPECT_EQ(exif_orientation(be), 6u);
  EXPECT_EQ(exif_orientation(std::string("Exif\0\0", 6) + le), 8u);
  EXPECT_EQ(exif_orientation(be.substr(0, 20)), 1u);  // the entry cut short
  EXPECT_EQ(exif_orientation("nonsense"), 1u);
}

}  // namespace
}  // namespace vesk::image
