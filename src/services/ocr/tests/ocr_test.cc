// Text recognition: the line normalisation, the choice of languages, the image input and its caps, and the
// `ocr_image` command over ImageMagick-made images (tests/fixtures/ocr/make.sh).
#include <gtest/gtest.h>

#include <leptonica/allheaders.h>

#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "base/base64.h"
#include "scratch.h"
#include "services/ocr/image_input.h"
#include "services/ocr/ocr.h"
#include "services/ocr/recognition_threads.h"
#include "shell/command_table.h"
#include "test_app.h"

namespace vesk::ocr {
namespace {

using shell::Answer;
using shell::json;

std::string fixture_path(std::string_view name) {
  return std::string(VESK_FIXTURES) + "/ocr/" + std::string(name);
}

std::string fixture(std::string_view name) {
  auto bytes = test::slurp(fixture_path(name));
  EXPECT_TRUE(bytes.has_value()) << name;
  return bytes.value_or("");
}

// One `ocr_image` call through the service's own rows; waits for its answer, which comes from the service's
// threads.
Answer call(const json& args) {
  static const shell::CommandTable table{command_rows()};
  test::RecordingApp app;
  auto answered = std::make_shared<std::promise<Answer>>();
  auto answer = answered->get_future();
  EXPECT_TRUE(table.dispatch(app, shell::CommandCall{"ocr_image", "application/json", args.dump(), "main",
                                                      [answered](Answer a) { answered->set_value(std::move(a)); }}));
  app.drain();
  return answer.get();
}

Answer ocr_fixture(std::string_view name) { return call({{"data", base::base64_encode(fixture(name))}}); }

json lines_of(const Answer& a) {
  EXPECT_EQ(a.kind, Answer::Kind::Json) << a.body;
  return a.kind == Answer::Kind::Json ? json::parse(a.body) : json();
}

// --- normalize_ocr_line ---

TEST(NormalizeOcrLine, DropsOnlySpacesNextToCjk) {
  const std::pair<std::string, std::string> cases[] = {
      {"中 文 OCR 结 果", "中文OCR结果"},
      {"Hello  world", "Hello  world"},
      {"价格 100 元", "价格100元"},
      {"가 나", "가 나"},                         // Hangul is not in the set
      {"中 ", "中 "},                             // no next neighbour: the trailing space stays
      {"  中", "  中"},                           // no previous neighbour
      {"  中  文  ", "  中文  "},                 // a run between two neighbours goes whole
      {"中\t文", "中\t文"},                       // only U+0020 is ever dropped
      {"a \t 中", "a \t中"},                      // a tab is a neighbour: the space before it stays
      {"中\u3000 a", "中\u3000a"},                // U+3000 is in the set and a neighbour
      {"A ，B", "A，B"},                          // full-width comma (U+FF0C)
      {"x \U00020000 y", "x\U00020000y"},         // supplementary ideograph
      {"x \U0002FA1F y", "x\U0002FA1Fy"},         // last of the set
      {"x \U0002FA20 y", "x \U0002FA20 y"},       // just past it
      {"ab ⺀ cd", "ab⺀cd"},                      // U+2E80, first of the set
      {"ab \u2E7F cd", "ab \u2E7F cd"},           // just before it
      {"", ""},
      {"   ", "   "},
      {"中 \xff 文", "中\xef\xbf\xbd文"},         // invalid UTF-8 shows as U+FFFD, which is not in the set
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_ocr_line(in), out) << in;
}

TEST(NormalizeOcrLine, ListedLinesLoseOnlyTheirNewline) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"Hello world\n", "Hello world"},
      {"中 \n", "中 "},             // the trailing space stays: it has no next neighbour
      {"  中 文  \n", "  中文  "},  // not trimmed
      {"   \n", std::nullopt},
      {" \u3000\t\u00a0\n", std::nullopt},  // white space of any kind only
      {"\n", std::nullopt},
      {"", std::nullopt},
      {"a\tb", "a\tb"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(listed_line(in), out) << in;
}

TEST(NormalizeOcrLine, CjkSetBounds) {
  const std::pair<char32_t, bool> cases[] = {
      {0x2E7F, false}, {0x2E80, true},  {0x9FFF, true},  {0xA000, false}, {0xF8FF, false},
      {0xF900, true},  {0xFAFF, true},  {0xFB00, false}, {0xFEFF, false}, {0xFF00, true},
      {0xFFEF, true},  {0xFFF0, false}, {0x1FFFF, false}, {0x20000, true}, {0x2FA1F, true},
      {0x2FA20, false}, {0xAC00, false}, {U'a', false},
  };
  for (const auto& [cp, in] : cases) EXPECT_EQ(in_cjk_set(cp), in) << std::hex << static_cast<unsigned>(cp);
}

// --- languages ---

TEST(OcrLanguages, FromTheLocaleVariablesInOrder) {
  struct Case {
    LocaleEnv env;
    std::vector<std::string> wanted;
  };
  const Case cases[] = {
      {{"zh_CN:en_US:en", "", "", ""}, {"chi_sim", "eng"}},
      {{"en_GB:zh_TW", "", "", ""}, {"eng", "chi_tra"}},
      {{"zh_HK.UTF-8:ja_JP:ko_KR", "", "", ""}, {"chi_tra", "jpn", "kor", "eng"}},
      {{"fr_FR:zh_CN:zh_CN", "", "", ""}, {"chi_sim", "eng"}},
      {{"", "zh_TW.UTF-8", "ja_JP.UTF-8", "ko_KR.UTF-8"}, {"chi_tra", "eng"}},  // LC_ALL first
      {{"", "", "ja_JP.UTF-8", "ko_KR.UTF-8"}, {"jpn", "eng"}},
      {{"", "", "", "zh_CN.GB18030@stroke"}, {"chi_sim", "eng"}},
      {{"", "", "", "C.UTF-8"}, {"eng"}},
      {{"", "", "", ""}, {"eng"}},
      {{"zh:zh_SG", "", "", "zh_CN.UTF-8"}, {"eng"}},  // LANGUAGE rules; bare zh names no script
  };
  for (const auto& c : cases) EXPECT_EQ(wanted_languages(c.env), c.wanted) << c.env.language << "|" << c.env.lang;
}

TEST(OcrLanguages, OnlyInstalledOnesAreKept) {
  test::TempDir dir("ocr");
  const LocaleEnv zh_first{"zh_CN:ja", "", "", ""};
  auto set = language_set(zh_first, dir.path());
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error(), "ocr-no-language");

  test::write_file(dir / "eng.traineddata", "x");
  EXPECT_EQ(*language_set(zh_first, dir.path()), "eng");
  test::write_file(dir / "jpn.traineddata", "x");
  test::write_file(dir / "chi_sim.traineddata", "");  // an empty file is no model
  EXPECT_EQ(*language_set(zh_first, dir.path()), "jpn+eng");
  test::write_file(dir / "chi_sim.traineddata", "x");
  EXPECT_EQ(*language_set(zh_first, dir.path()), "chi_sim+jpn+eng");
}

TEST(OcrLanguages, TessdataFolderFollowsTessdataPrefix) {
  test::TempDir dir("ocr");
  {
    test::ScopedEnv env("TESSDATA_PREFIX", dir.path());
    EXPECT_EQ(tessdata_dir(), dir.path());
  }
  test::ScopedEnv env("TESSDATA_PREFIX", dir / "missing");
  EXPECT_NE(tessdata_dir(), dir / "missing");  // as Tesseract does, a prefix that is no folder is ignored
}

// --- image input ---

TEST(OcrImageInput, TakenFormatsDecodeToWhatTesseractTakes) {
  for (const char* name : {"small.png", "small.jpg", "small.tif", "small.bmp", "small.webp", "transparent.png",
                           "white.png", "cap_8000x8000.png"}) {
    auto pix = read_ocr_image(fixture(name));
    ASSERT_TRUE(pix.ok()) << name << ": " << pix.error();
    int depth = pixGetDepth(pix->get());
    EXPECT_TRUE(depth == 1 || depth == 8 || depth == 32) << name << " " << depth;
    EXPECT_EQ(pixGetColormap(pix->get()), nullptr) << name;
    EXPECT_NE(pixGetSpp(pix->get()), 4) << name;
  }
}

TEST(OcrImageInput, FaultyInputIsBadDataWithinTheMemoryCap) {
  // The peak resident size is measured from here; kernels without the reset skip that part.
  bool measured = static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5");
  auto resident_kib = [](const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    }
    return 0L;
  };
  long before = resident_kib("VmRSS:");
  for (const char* name : {"truncated.png", "bad_header.png", "truncated_cap.png", "over_8001x8000.png",
                           "truncated.jpg", "truncated.tif", "truncated.webp", "truncated.bmp", "small.gif",
                           "text.txt"}) {
    auto pix = read_ocr_image(fixture(name));
    ASSERT_FALSE(pix.ok()) << name;
    EXPECT_EQ(pix.error(), "ocr-bad-data") << name;
  }
  for (std::string bytes : {std::string(), std::string("\x89PNG\r\n\x1a\n", 8), std::string(100, '\0')}) {
    EXPECT_FALSE(read_ocr_image(bytes).ok());
  }
  if (measured) {
    EXPECT_LT(resident_kib("VmHWM:") - before, 300L * 1024);
  }
}

// --- the command ---

TEST(OcrImage, ReadsTheLinesOfTextImages) {
  test::ScopedEnv lang("LANGUAGE", "zh_CN:en");
  EXPECT_EQ(lines_of(ocr_fixture("en_lines.png")), json({"Invoice number 4711", "The quick brown fox jumps"}));
  EXPECT_EQ(lines_of(ocr_fixture("zh_lines.png")), json({"中文识别结果", "价格100元"}));
  EXPECT_EQ(lines_of(ocr_fixture("transparent.png")), json({"Transparent 42"}));
  EXPECT_EQ(lines_of(ocr_fixture("white.png")), json::array());
}

TEST(OcrImage, EnglishAloneReadsEnglish) {
  test::ScopedEnv lang("LANGUAGE", "en_US");
  EXPECT_EQ(lines_of(ocr_fixture("en_lines.png")), json({"Invoice number 4711", "The quick brown fox jumps"}));
}

TEST(OcrImage, CallsAtOnceAreEachAnsweredWithTheirOwnLines) {
  test::ScopedEnv lang("LANGUAGE", "zh_CN:en");
  static const shell::CommandTable table{command_rows()};
  test::RecordingApp app;
  std::vector<std::future<Answer>> answers;
  const char* names[] = {"en_lines.png", "zh_lines.png", "white.png", "en_lines.png", "zh_lines.png"};
  for (const char* name : names) {
    auto answered = std::make_shared<std::promise<Answer>>();
    answers.push_back(answered->get_future());
    json args{{"data", base::base64_encode(fixture(name))}};
    table.dispatch(app, shell::CommandCall{"ocr_image", "application/json", args.dump(), "main",
                                           [answered](Answer a) { answered->set_value(std::move(a)); }});
  }
  app.drain();
  const json en{"Invoice number 4711", "The quick brown fox jumps"}, zh{"中文识别结果", "价格100元"};
  const json expected[] = {en, zh, json::array(), en, zh};
  for (std::size_t k = 0; k < answers.size(); ++k) EXPECT_EQ(lines_of(answers[k].get()), expected[k]) << names[k];
}

TEST(OcrImage, TheCommandWorkerHandsOffAndDoesNotWait) {
  // Both recognition threads are held; the command body must still return, its answer coming once they
  // are free. A body that waited for its recognition would never return here.
  test::ScopedEnv lang("LANGUAGE", "en");
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> held[2];
  for (auto& h : held) {
    recognition_threads().run(
        [&h, released] {
          h.set_value();
          released.wait();
        },
        nullptr);
  }
  for (auto& h : held) h.get_future().wait();

  static const shell::CommandTable table{command_rows()};
  test::RecordingApp app;
  auto answered = std::make_shared<std::promise<Answer>>();
  auto answer = answered->get_future();
  json args{{"data", base::base64_encode(fixture("en_lines.png"))}};
  table.dispatch(app, shell::CommandCall{"ocr_image", "application/json", args.dump(), "main",
                                         [answered](Answer a) { answered->set_value(std::move(a)); }});
  app.drain();  // the command worker's part: returns while the recognition waits for a thread
  release.set_value();
  EXPECT_EQ(lines_of(answer.get()), json({"Invoice number 4711", "The quick brown fox jumps"}));
}

TEST(OcrImage, ErrorTexts) {
  struct Case {
    json args;
    std::string error;
  };
  const Case cases[] = {
      {{{"data", ""}}, "ocr-empty-image"},
      {{{"data", "abc"}}, "ocr-bad-data"},  // its "=" missing
      {{{"data", "YWJj\n"}}, "ocr-bad-data"},
      {{{"data", "YR=="}}, "ocr-bad-data"},  // low bits left over
      {{{"data", "data:image/png;base64," + base::base64_encode(fixture("small.png"))}}, "ocr-bad-data"},
      {{{"data", base::base64_encode(fixture("text.txt"))}}, "ocr-bad-data"},
      {{{"data", base::base64_encode(fixture("truncated.png"))}}, "ocr-bad-data"},
      {{{"data", base::base64_encode(fixture("bad_header.png"))}}, "ocr-bad-data"},
      {{{"data", base::base64_encode(fixture("over_8001x8000.png"))}}, "ocr-bad-data"},
      {json::object(), "invalid args `data` for command `ocr_image`: command ocr_image missing required key data"},
      {{{"data", 7}}, "invalid args `data` for command `ocr_image`: invalid type: integer `7`, expected a string"},
  };
  for (const auto& c : cases) {
    auto a = call(c.args);
    EXPECT_EQ(a.kind, Answer::Kind::Error) << c.args.dump().substr(0, 60);
    EXPECT_EQ(a.body, c.error) << c.args.dump().substr(0, 60);
  }
}

TEST(OcrImage, NoInstalledLanguageIsNoLanguage) {
  test::TempDir empty("ocr");
  test::ScopedEnv tessdata("TESSDATA_PREFIX", empty.path());
  test::ScopedEnv lang("LANGUAGE", "zh_CN:en");
  EXPECT_EQ(ocr_fixture("white.png").body, "ocr-no-language");
  EXPECT_EQ(ocr_fixture("en_lines.png").body, "ocr-no-language");
  // The image is decoded first: bytes that are no image stay bad data.
  EXPECT_EQ(ocr_fixture("text.txt").body, "ocr-bad-data");
  // A model file that Tesseract cannot load is no language either.
  test::write_file(empty / "eng.traineddata", "not a model");
  EXPECT_EQ(ocr_fixture("en_lines.png").body, "ocr-no-language");
}

}  // namespace
}  // namespace vesk::ocr
