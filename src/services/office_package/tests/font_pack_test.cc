/*
 * Checks the font pack command through a command table, not by calling the reader directly. A
 * fixture points VESK_HOME at a temporary folder, its helpers lay font files and a manifest.json
 * under data/pptx-fonts there, and a run then reads what lies on disk at that moment, so files
 * have to be written before it. The answer is compared with expected JSON or with an error text.
 * Two kinds of failure are kept apart: a broken manifest or data folder fails the whole command,
 * while a bad entry is dropped with a warning and the rest go on.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "scratch.h"
#include "services/office_package/office_package.h"
#include "test_app.h"

namespace vesk::office_package {
namespace {

using shell::Answer;
using shell::json;
namespace fs = std::filesystem;

class FontPack : public ::testing::Test {
 protected:
  vesk::test::TempDir home_{"fontpack"};
  // Built from home_, so home_ has to stay declared above it; destruction runs the other way
  // round, so the variable's guard goes before the folder it names.
  vesk::test::ScopedEnv env_{"VESK_HOME", home_ / "data"};
  std::string folder() const { return home_ / "data/pptx-fonts"; }
  std::string font(const std::string& name) const { return folder() + "/" + name; }

  // The content is the plain word "font", and such files are accepted below, so acceptance rests
  // on name, kind and size and not on real font data.
  void files(std::initializer_list<const char*> names) {
    fs::create_directories(folder());
    for (const char* n : names) vesk::test::write_file(font(n), "font");
  }
  void sized(const std::string& name, std::uintmax_t size) {
    fs::create_directories(folder());
    vesk::test::write_file(font(name), "");
    fs::resize_file(font(name), size);  // sparse: only the size is ever looked at
  }
  void manifest(const std::string& text) {
    fs::create_directories(folder());
    vesk::test::write_file(font("manifest.json"), text);
  }
  // Starts from an error answer, so a command that never replies shows up as "no answer". The
  // reply callback writes to the local `out` by reference, which is why the app is drained before
  // `out` is returned.
  Answer run() {
    vesk::test::RecordingApp app;
    static const shell::CommandTable table{command_rows()};
    Answer out = Answer::of_error("no answer");
    EXPECT_TRUE(table.dispatch(app, shell::CommandCall{"read_pptx_font_pack", "application/json", "{}", "main",
                                                       [&](Answer a) { out = std::move(a); }}));
    app.drain();
    return out;
  }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value; on an error
  // answer it gives back a null JSON, so the caller's comparison fails instead of the parser
  // throwing on the error text.
  json pack() {
    Answer a = run();
    EXPECT_EQ(a.kind, Answer::Kind::Json) << a.body;
    return a.kind == Answer::Kind::Json ? json::parse(a.body) : json();
  }
  // An entry as the answer holds it: `path` is the full path, where the manifest has a bare
  // `file`. The defaults are what the command fills in when weight and style are absent or null.
  json entry(const std::string& family, const std::string& file, int weight = 400, const char* style = "normal") {
    return {{"family", family}, {"path", font(file)}, {"weight", weight}, {"style", style}};
  }
};

std::string with_fonts(const json& fonts) {
  return json{{"version", 1}, {"licenseAcknowledged", true}, {"fonts", fonts}}.dump();
}

// Nothing creates the folder beforehand, so its presence afterwards is the command's own doing.
// The body is compared as text, which also fixes the key order and the compact form.
TEST_F(FontPack, NoManifestIsNoPackAndTheFolderIsMade) {
  Answer a = run();
  ASSERT_EQ(a.kind, Answer::Kind::Json) << a.body;
  EXPECT_EQ(a.body, R"({"fonts":[],"warnings":[]})");
  EXPECT_TRUE(fs::is_directory(folder()));
}

// The limits of the number types count as manifest errors: 4294967296 is 2^32, one past a 32-bit
// unsigned version, and weight 70000 is past 65535. A weight of 1001 fits its type and costs just
// that entry, as the entry test shows.
TEST_F(FontPack, ManifestsThatFailTheCommand) {
  const std::string invalid = "PPTX 字体包 manifest.json 无效：";
  struct Case {
    std::string manifest;
    std::string error;  // a prefix
  } cases[] = {
      {R"({"version":2,"licenseAcknowledged":true,"fonts":[]})", "不支持的 PPTX 字体包版本：2"},
      {R"({"licenseAcknowledged":true,"fonts":[]})", invalid},
      {R"({"version":1,"fonts":[]})", invalid},
      {R"({"version":1,"licenseAcknowledged":true})", invalid},
      {R"({"version":1,"version":1,"licenseAcknowledged":true,"fonts":[]})", invalid + "duplicate key `version`"},
      {R"({"version":1,"licenseAcknowledged":true,"fonts":[{"family":"A","file":"a.ttf","file":"b.ttf"}]})",
       invalid + "duplicate key `file`"},
      {R"({"version":1,"licenseAcknowledged":true,"fonts":[]} x)", invalid},
      {R"({"version":1,"licenseAcknowledged":true,"fonts":[]}{})", invalid},
      {R"({"version":1.0,"licenseAcknowledged":true,"fonts":[]})", invalid},
      {R"({"version":-1,"licenseAcknowledged":true,"fonts":[]})", invalid},
      {R"({"version":4294967296,"licenseAcknowledged":true,"fonts":[]})", invalid},
      {R"({"version":1,"licenseAcknowledged":"yes","fonts":[]})", invalid},
      {R"({"version":1,"licenseAcknowledged":true,"fonts":{}})", invalid},
      {R"({"version":1,"licenseAcknowledged":true,"fonts":[{"family":"A","file":"a.ttf","weight":70000}]})", invalid},
      {R"({"version":1,"licenseAcknowledged":true,"fonts":[{"family":"A","file":"a.ttf","weight":-400}]})", invalid},
      {R"({"version":1,"licenseAcknowledged":true,"fonts":[{"family":"A"}]})", invalid},
      {R"({"version":1,"licenseAcknowledged":true,"fonts":[{"family":1,"file":"a.ttf"}]})", invalid},
      {R"({"version":1,"licenseAcknowledged":true,"fonts":[{"family":"A","file":"a.ttf","style":3}]})", invalid},
      {R"([1,true])", invalid},
      {R"([1,true,[],4])", invalid},
      {R"({"version":1,"licenseAcknowledged":true,"fonts":[["A","a.ttf",400,"normal","x"]]})", invalid},
      {"", invalid},
      {"\"manifest\"", invalid},
  };
  // The manifest is replaced for each case in the same folder; no font files are needed, since
  // these failures come before a missing file could matter.
  for (const auto& c : cases) {
    manifest(c.manifest);
    Answer a = run();
    ASSERT_EQ(a.kind, Answer::Kind::Error) << c.manifest << " -> " << a.body;
    // rfind with position 0 matches at the very start alone, so this is a prefix test that leaves
    // the parser's own detail after the colon open.
    EXPECT_EQ(a.body.rfind(c.error, 0), 0u) << c.manifest << " -> " << a.body;
  }
}

TEST_F(FontPack, UnacknowledgedPackSkipsEverythingWithOneWarning) {
  files({"a.ttf"});
  json fonts = json::array();
  // Ten entries that name an existing file, so the refusal can only come from the missing
  // acknowledgement, and ten skipped entries must still give one warning.
  for (int i = 0; i < 10; ++i) fonts.push_back({{"family", "F" + std::to_string(i)}, {"file", "a.ttf"}});
  manifest(json{{"version", 1}, {"licenseAcknowledged", false}, {"fonts", fonts}}.dump());
  EXPECT_EQ(pack(), (json{{"fonts", json::array()},
                          {"warnings", {"字体包未确认合法来源（licenseAcknowledged 不是 true），已全部跳过"}}}));
}

TEST_F(FontPack, EntriesAreCheckedOneByOne) {
  // x.pfb exists on disk, so its refusal is about the extension and not a missing file; c.TTF
  // shows that the extension's case is ignored.
  files({"a.ttf", "b.woff2", "c.TTF", "d.otf", "e.woff", "x.pfb"});
  // A folder with a font's extension, and further down a link to an accepted font: both must be
  // refused as not being regular files, so the link may not be followed.
  fs::create_directories(font("dir.ttf"));
  fs::create_directories(font("sub"));
  vesk::test::write_file(font("sub/s.ttf"), "font");
  fs::create_symlink(font("a.ttf"), font("link.ttf"));
  std::string long_name(201, 'n');
  // The duplicate key is family, weight and style after trimming and defaults: "  Sans  " becomes
  // Sans/400/normal, so the later plain Sans collides although it names another file, while Sans
  // at 700 is a new key. The last two entries use the positional form family, file, weight, style,
  // whose tail may be left out.
  json fonts = json::array({
      {{"family", "  Sans  "}, {"file", "a.ttf"}},                              // 1 accepted, trimmed, 400 normal
      {{"family", "   "}, {"file", "a.ttf"}},                                   // 2
      {{"family", "Bell\u0007"}, {"file", "a.ttf"}},                             // 3
      {{"family", long_name}, {"file", "a.ttf"}},                               // 4
      {{"family", "Up"}, {"file", "../a.ttf"}},                                 // 5
      {{"family", "Up"}, {"file", "sub/s.ttf"}},
      {{"family", "Up"}, {"file", "C:a.ttf"}},
      {{"family", "Up"}, {"file", "sub\\s.ttf"}},
      {{"family", "Up"}, {"file", ""}},
      {{"family", "Kind"}, {"file", "x.pfb"}},                                  // 10
      {{"family", "Caps"}, {"file", "c.TTF"}},                                  // accepted
      {{"family", "W"}, {"file", "d.otf"}, {"weight", 0}},
      {{"family", "W"}, {"file", "d.otf"}, {"weight", 1001}},
      {{"family", "W"}, {"file", "d.otf"}, {"weight", nullptr}, {"style", nullptr}},  // accepted as 400 normal
      {{"family", "S"}, {"file", "e.woff"}, {"style", "ItAlIc"}},               // accepted as italic
      {{"family", "S"}, {"file", "e.woff"}, {"style", "bold"}},
      {{"family", "Sans"}, {"file", "b.woff2"}},                                // same key as entry 1
      {{"family", "Sans"}, {"file", "b.woff2"}, {"weight", 700}, {"unknown", 1}},  // accepted
      {{"family", "Gone"}, {"file", "missing.ttf"}},
      {{"family", "Gone"}, {"file", "dir.ttf"}},                                // 20
      {{"family", "Gone"}, {"file", "link.ttf"}},
      json::array({"Arr", "a.ttf", 300, "oblique"}),                            // accepted
      json::array({"Arr2", "a.ttf"}),                                           // accepted
  });
  manifest(with_fonts(fonts));
  // Accepted entries keep the manifest's order. The 23 entries split into these 7 and the 16
  // warnings below, so none vanishes silently.
  json expected_fonts = json::array({
      entry("Sans", "a.ttf"),
      entry("Caps", "c.TTF"),
      entry("W", "d.otf"),
      entry("S", "e.woff", 400, "italic"),
      entry("Sans", "b.woff2", 700),
      entry("Arr", "a.ttf", 300, "oblique"),
      entry("Arr2", "a.ttf"),
  });
  // An entry without a usable family name is reported by its position counted from 1, the others
  // by family. Warnings follow the manifest's order too.
  json expected_warnings = json::array({
      "第 2 项字体家族名无效，已跳过",
      "第 3 项字体家族名无效，已跳过",
      "第 4 项字体家族名无效，已跳过",
      "字体 Up 的文件名越出受控目录，已跳过",
      "字体 Up 的文件名越出受控目录，已跳过",
      "字体 Up 的文件名越出受控目录，已跳过",
      "字体 Up 的文件名越出受控目录，已跳过",
      "字体 Up 的文件名越出受控目录，已跳过",
      "字体 Kind 的文件类型不受支持，已跳过",
      "字体 W 的 weight 不在 1..1000，已跳过",
      "字体 W 的 weight 不在 1..1000，已跳过",
      "字体 S 的 style 无效，已跳过",
      "字体 Sans 的同字重/样式重复，后项已跳过",
      "字体 Gone 的文件不存在或不是普通文件，已跳过",
      "字体 Gone 的文件不存在或不是普通文件，已跳过",
      "字体 Gone 的文件不存在或不是普通文件，已跳过",
  });
  json got = pack();
  EXPECT_EQ(got["fonts"], expected_fonts);
  EXPECT_EQ(got["warnings"], expected_warnings);
  // The answer's keys in their order.
  EXPECT_EQ(run().body.find(R"({"fonts":[{"family":"Sans","path":")"), 0u);
}

TEST_F(FontPack, ArrayManifest) {
  files({"a.ttf"});
  // The manifest itself may be positional as well: version, acknowledgement, fonts. "Italic" comes
  // back in lower case.
  manifest(json::array({1, true, json::array({json::array({"A", "a.ttf", 700, "Italic"})})}).dump());
  EXPECT_EQ(pack(), (json{{"fonts", {entry("A", "a.ttf", 700, "italic")}}, {"warnings", json::array()}}));
}

TEST_F(FontPack, AtMostSixtyFourEntries) {
  files({"a.ttf"});
  json fonts = json::array();
  // Weights 1 to 65 are in range and keep the keys distinct, so neither the weight check nor the
  // duplicate check can drop an entry before the count limit does.
  for (int i = 1; i <= 65; ++i) fonts.push_back({{"family", "F"}, {"file", "a.ttf"}, {"weight", i}});
  manifest(with_fonts(fonts));
  json got = pack();
  EXPECT_EQ(got["fonts"].size(), 64u);
  EXPECT_EQ(got["warnings"], json::array({"字体数量超过 64，后续条目已跳过"}));
}

TEST_F(FontPack, SizeLimits) {
  const std::uintmax_t mib = 1u << 20;
  json fonts = json::array();
  // Five files of 33 MiB, each over the 32 MiB limit for one file. They must not count towards the
  // total: their 165 MiB would leave no room for the fonts that follow.
  for (int i = 0; i < 5; ++i) {
    sized("big" + std::to_string(i) + ".ttf", 33 * mib);
    fonts.push_back({{"family", "Big"}, {"file", "big" + std::to_string(i) + ".ttf"}, {"weight", 100 + i}});
  }
  // Together 5 x 30 = 150 MiB, which still fits the total.
  for (int i = 0; i < 5; ++i) {
    sized("ok" + std::to_string(i) + ".ttf", 30 * mib);
    fonts.push_back({{"family", "Ok"}, {"file", "ok" + std::to_string(i) + ".ttf"}, {"weight", 100 + i}});
  }
  // Small enough alone, but 150 + 20 = 170 MiB passes the total, so this entry gets the same size
  // warning.
  sized("sixth.ttf", 20 * mib);
  fonts.push_back({{"family", "Sixth"}, {"file", "sixth.ttf"}});
  sized("exact.ttf", 32 * mib);
  manifest(with_fonts(fonts));
  json got = pack();
  ASSERT_EQ(got["fonts"].size(), 5u);
  for (const auto& f : got["fonts"]) EXPECT_EQ(f["family"], "Ok");
  EXPECT_EQ(got["warnings"], json::array({"字体 Big 超过安全大小限制，已跳过", "字体 Big 超过安全大小限制，已跳过",
                                          "字体 Big 超过安全大小限制，已跳过", "字体 Big 超过安全大小限制，已跳过",
                                          "字体 Big 超过安全大小限制，已跳过", "字体 Sixth 超过安全大小限制，已跳过"}));

  // One file of exactly 32 MiB is within the limit.
  manifest(with_fonts(json::array({{{"family", "Exact"}, {"file", "exact.ttf"}}})));
  EXPECT_EQ(pack()["fonts"].size(), 1u);
}

TEST_F(FontPack, DataFolderErrorsAreTheCommandsErrors) {
  // Overrides the fixture's value until the end of this test. The error carries no manifest
  // prefix, as the failure comes before a manifest is looked for.
  vesk::test::ScopedEnv relative("VESK_HOME", "relative/path");
  Answer a = run();
  ASSERT_EQ(a.kind, Answer::Kind::Error);
  EXPECT_EQ(a.body, "VESK_HOME 必须是绝对路径");
}

TEST_F(FontPack, UnreadableManifestIsTheCommandsError) {
  // A folder in the manifest's place exists but cannot be read, which must be an error and not the
  // empty pack that an absent manifest gives.
  fs::create_directories(font("manifest.json"));
  Answer a = run();
  ASSERT_EQ(a.kind, Answer::Kind::Error);
  EXPECT_EQ(a.body, "Is a directory (os error 21)");
}

}  // namespace
}  // namespace vesk::office_package
