// The audio-tag service over files made by real encoders and taggers (tests/fixtures/audio/make.sh), the
// large ones made at run time (make_large.sh), and the pieces of its choice (text, picture, type) over
// tables of cases.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "scratch.h"
#include "services/audio_tags/audio_tags.h"
#include "shell/command_table.h"
#include "test_app.h"

namespace vesk::audio_tags {
namespace {

using shell::Answer;
using shell::json;
using namespace std::string_literals;

std::string fx(const std::string& name) { return std::string(VESK_FIXTURES) + "/audio/" + name; }

Answer call(const std::string& name, const json& args) {
  test::RecordingApp app;
  static const shell::CommandTable table{command_rows()};
  Answer out = Answer::of_error("no answer");
  EXPECT_TRUE(table.dispatch(app, shell::CommandCall{name, "application/json", args.dump(), "main",
                                                      [&](Answer a) { out = std::move(a); }}));
  app.drain();
  return out;
}

// The large inputs, made once for the whole run.
class Large : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<test::TempDir>("audio");
    std::string cmd = fx("make_large.sh") + " " + dir_->path() + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  static void TearDownTestSuite() { dir_.reset(); }
  static std::string path(const std::string& name) { return *dir_ / name; }
  static std::unique_ptr<test::TempDir> dir_;
};
std::unique_ptr<test::TempDir> Large::dir_;

// How far the resident memory of a child that reads the file's metadata and cover rises above what it
// started with (the test process's own), in MiB; the child reports it as its exit status.
long peak_mib_reading(const std::string& path) {
  pid_t pid = ::fork();
  if (pid == 0) {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
      std::fclose(f);
    }
    long start_kib = resident * (::sysconf(_SC_PAGESIZE) / 1024);
    AudioMeta meta = read_audio_meta(path);
    std::string cover = read_audio_cover(path);
    struct rusage use {};
    ::getrusage(RUSAGE_SELF, &use);
    long mib = (use.ru_maxrss - start_kib) / 1024;
    (void)meta;
    ::_exit(static_cast<int>(std::min(mib, 255L)));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status)) << path;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

Picture pic(int type, std::string data, std::optional<std::string> mime = std::nullopt) {
  auto held = std::make_shared<const std::string>(std::move(data));
  return Picture{type, std::move(mime), std::string_view(*held), held};
}

TEST(AudioTagText, TrimsUnicodeSpaceAndEmptiesToNothing) {
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {"Title", "Title"},
      {"  Padded  ", "Padded"},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
      {"\t\r\nx\n", "x"},
      {"\xE3\x80\x80" "全角\xE3\x80\x80", "全角"},          // ideographic space
      {"\xC2\xA0no-break\xC2\xA0", "no-break"},
      {"\xE3\x80\x80\xC2\xA0 ", std::nullopt},
      {"inner  space", "inner  space"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},                       // a letter whose last byte is no space
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(audio_tag_text(in), want) << in.value_or("(none)");
}

TEST(CoverMime, FirstBytesThenTheDeclaredType) {
  const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + "rest";
  const struct {
    std::string data;
    std::optional<std::string> declared;
    const char* want;
  } cases[] = {
      {"\xFF\xD8\xFF\xE0jfif", "image/png", "image/jpeg"},  // the bytes win over the declaration
      {png, "image/jpeg", "image/png"},
      {"GIF87a....", std::nullopt, "image/gif"},
      {"GIF89a", std::nullopt, "image/gif"},
      {"RIFF\0\0\0\0WEBPVP8 "s, std::nullopt, "image/webp"},
      {"RIFF\0\0\0\0WAVE"s, std::nullopt, "application/octet-stream"},
      {"BM", std::nullopt, "image/bmp"},
      {"\xFF\xD8", "image/gif", "image/gif"},                // too short to be a JPEG signature
      {std::string("\x89PNG\r\n\x1A", 7), std::nullopt, "application/octet-stream"},
      {"GIF8", "image/tiff", "image/tiff"},
      {"....", "image/jpg", "image/jpeg"},
      {"....", "IMAGE/PNG", "image/png"},
      {"....", "image/x-icon", "image/x-icon"},
      {"....", std::nullopt, "application/octet-stream"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cover_mime(pic(3, c.data, c.declared)), c.want) << c.data << " / " << c.declared.value_or("(none)");
  }
}

TEST(PickCoverPicture, FrontCoverFirstThenAnyUsable) {
  // Tags in file order; `primary` names the format's own.
  auto file = [](std::optional<std::size_t> primary, std::vector<std::vector<Picture>> per_tag) {
    ProbedFile f;
    f.primary = primary;
    f.with_pictures = true;
    for (auto& pics : per_tag) f.tags.push_back(Tag{"t", {}, {}, {}, std::move(pics)});
    return f;
  };
  const std::string big(kPictureLimit, 'x');
  const struct {
    const char* what;
    ProbedFile file;
    std::optional<std::string> want;
  } cases[] = {
      {"front cover of a later tag before a back cover of the primary",
       file(0, {{pic(4, "back")}, {pic(3, "front")}}), "front"},
      {"the primary tag's front cover before an earlier tag's", file(1, {{pic(3, "first")}, {pic(3, "primary")}}),
       "primary"},
      {"no front cover: the first usable, primary first", file(1, {{pic(4, "a")}, {pic(0, ""), pic(5, "b")}}),
       "b"},
      {"an empty front cover is skipped", file(0, {{pic(3, ""), pic(4, "back")}}), "back"},
      {"a front cover of 20 MiB is usable", file(0, {{pic(4, "back"), pic(3, big)}}), big},
      {"one byte more is not", file(0, {{pic(4, "back"), pic(3, big + "x")}}), "back"},
      {"nothing usable", file(std::nullopt, {{pic(3, "")}, {}}), std::nullopt},
      {"no tags", file(std::nullopt, {}), std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = pick_cover_picture(c.file);
    EXPECT_EQ(got ? std::optional<std::string>(std::string(got->data)) : std::nullopt, c.want) << c.what;
  }
}

// Every fixture's record. Durations are within 0.15 s of the audio's length (encoders add a little).
TEST(ReadAudioMeta, Fixtures) {
  const struct {
    const char* file;
    std::optional<std::string> title, artist, album;
    std::optional<double> secs;
    std::optional<std::string> mime;  // with a cover
  } cases[] = {
      {"id3v2_ape.mp3", "ID3 Title", "ID3 Artist", "ID3 Album", 1.0, {}},  // ID3v2 is MPEG's own tag
      {"ape_only.mp3", "APE Title", "APE Artist", "APE Album", 1.0, {}},
      {"spaces.mp3", {}, "Padded Artist", {}, 1.0, {}},
      {"untagged.mp3", {}, {}, {}, 2.0, {}},
      {"empty.wav", {}, {}, {}, {}, {}},
      {"covers.flac", "FLAC Title", "FLAC Artist", "FLAC Album", 1.0, "image/jpeg"},
      {"tags.opus", "Opus Title", "Opus Artist", "Opus Album", 1.0, "image/png"},
      {"tags.m4a", "MP4 Title", "MP4 Artist", "MP4 Album", 1.0, "image/jpeg"},
      {"tags.wma", "WMA Title", "WMA Artist", "WMA Album", 1.0, {}},
      {"info.wav", "INFO Title", "INFO Artist", "INFO Album", 1.0, {}},
      {"jpeg_as_png.mp3", "Picture", {}, {}, 1.0, "image/jpeg"},
      {"unknown_pic.mp3", "Picture", {}, {}, 1.0, "application/octet-stream"},
      {"unknown_pic.flac", {}, {}, {}, 1.0, ""},  // FLAC declares its empty MIME text
      {"empty_pic.mp3", "Picture", {}, {}, 1.0, {}},
      {"not_audio.txt", {}, {}, {}, {}, {}},
      // Broken files: what can still be read, and never a crash.
      {"truncated.mp3", "ID3 Title", "ID3 Artist", "ID3 Album", {}, {}},
      {"truncated.flac", {}, {}, {}, {}, {}},
      {"bad_header.mp3", {}, {}, {}, {}, {}},
      {"bad_header.flac", {}, {}, {}, {}, {}},
      {"frame_2gib.mp3", "Picture", {}, {}, 1.0, {}},  // the title frame before the claim still counts
      {"picture_2gib.flac", "FLAC Title", "FLAC Artist", "FLAC Album", 1.0, {}},
      {"comment_2gib.opus", "Opus Title", "Opus Artist", "Opus Album", 1.0, {}},
      {"covr_2gib.m4a", "MP4 Title", "MP4 Artist", "MP4 Album", 1.0, {}},
      {"item_2gib.mp3", {}, {}, {}, 1.0, {}},  // TagLib drops the whole APE tag
      // Attribute records past the header's end: refused before TagLib, which would spend half a second
      // reading the audio data as attributes and then reject the file itself.
      {"asf_count.wma", {}, {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    AudioMeta m = read_audio_meta(fx(c.file));
    EXPECT_EQ(m.title, c.title);
    EXPECT_EQ(m.artist, c.artist);
    EXPECT_EQ(m.album, c.album);
    ASSERT_EQ(m.duration_secs.has_value(), c.secs.has_value());
    if (c.secs) {
      EXPECT_NEAR(*m.duration_secs, *c.secs, 0.15);
    }
    EXPECT_EQ(m.has_cover, c.mime.has_value());
    EXPECT_EQ(m.cover_mime, c.mime);
  }
}

// A declared size over the limit fails the read with pictures before TagLib sees the file; the read
// without pictures still works.
TEST(ReadAudioMeta, ClaimsOverTheLimitFailOnlyTheReadWithPictures) {
  for (const char* file : {"frame_2gib.mp3", "picture_2gib.flac", "comment_2gib.opus", "covr_2gib.m4a",
                           "item_2gib.mp3"}) {
    EXPECT_FALSE(probe_audio_file(fx(file), true)) << file;
    EXPECT_TRUE(probe_audio_file(fx(file), false)) << file;
  }
  for (const char* file : {"id3v2_ape.mp3", "covers.flac", "tags.opus", "tags.m4a", "tags.wma", "info.wav"}) {
    EXPECT_TRUE(probe_audio_file(fx(file), true)) << file;
  }
}

TEST(ReadAudioMeta, TheFormatsOwnTagIsChosenOverOthers) {
  auto f = probe_audio_file(fx("id3v2_ape.mp3"), true);
  ASSERT_TRUE(f);
  ASSERT_EQ(f->tags.size(), 2u);
  EXPECT_EQ(f->tags[0].type, "ID3v2");
  EXPECT_EQ(f->tags[1].type, "APE");
  EXPECT_EQ(chosen_tag(*f)->title, "ID3 Title");
  auto only_ape = probe_audio_file(fx("ape_only.mp3"), true);
  ASSERT_TRUE(only_ape);
  EXPECT_FALSE(only_ape->primary);
  EXPECT_EQ(chosen_tag(*only_ape)->title, "APE Title");
}

TEST(ReadAudioCover, GivesTheChosenPicturesBytes) {
  const std::pair<const char*, std::string> cases[] = {
      {"covers.flac", test::slurp(fx("blue.jpg")).value()},  // the front cover, though the back comes first
      {"tags.opus", test::slurp(fx("red.png")).value()},
      {"tags.m4a", test::slurp(fx("blue.jpg")).value()},
      {"jpeg_as_png.mp3", test::slurp(fx("blue.jpg")).value()},
      {"unknown_pic.mp3", "not an image at all"},
      {"empty_pic.mp3", ""},
      {"id3v2_ape.mp3", ""},
      {"not_audio.txt", ""},
      {"truncated.flac", ""},
      {"frame_2gib.mp3", ""},
  };
  for (const auto& [file, want] : cases) EXPECT_EQ(read_audio_cover(fx(file)), want) << file;
}

// A file that is misnamed is still read by what it holds.
TEST(ReadAudioMeta, ContentDecidesWhenTheNameMisleads) {
  test::TempDir dir("audio");
  const std::pair<const char*, const char*> cases[] = {
      {"covers.flac", "renamed.mp3"}, {"tags.opus", "renamed.m4a"}, {"tags.m4a", "no_extension"},
      {"id3v2_ape.mp3", "renamed.ogg"}, {"tags.wma", "renamed.wav"},
  };
  for (const auto& [from, to] : cases) {
    test::write_file(dir / to, test::slurp(fx(from)).value());
    EXPECT_EQ(read_audio_meta(dir / to).title, read_audio_meta(fx(from)).title) << to;
    EXPECT_TRUE(read_audio_meta(dir / to).title) << to;
  }
}

// The worker pool reads several files at once; TagLib's shared pieces (its frame factory, its string
// sharing) must give each read the answer it gives alone.
TEST(ReadAudioMeta, ConcurrentReadsAgreeWithSingleOnes) {
  const std::vector<std::string> files = {fx("id3v2_ape.mp3"), fx("covers.flac"), fx("tags.opus"),
                                          fx("tags.m4a"),      fx("tags.wma"),    fx("info.wav")};
  std::vector<std::string> alone;
  for (const auto& f : files) alone.push_back(audio_meta_json(read_audio_meta(f)) + read_audio_cover(f));
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 30; ++round) {
        std::size_t k = static_cast<std::size_t>(t + round) % files.size();
        if (audio_meta_json(read_audio_meta(files[k])) + read_audio_cover(files[k]) != alone[k]) ++mismatches;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST_F(Large, OversizedFrontCoverGivesTheBackCover) {
  AudioMeta m = read_audio_meta(path("covers_back_front.mp3"));
  EXPECT_EQ(m.title, "Large");
  EXPECT_TRUE(m.has_cover);
  EXPECT_EQ(m.cover_mime, "image/png");
  EXPECT_EQ(read_audio_cover(path("covers_back_front.mp3")), test::slurp(path("back.png")).value());
}

// An item over 21 MiB fails the read with pictures; the texts come from the read without.
TEST_F(Large, ItemsOverTheLimitAreReadWithoutPictures) {
  const std::pair<const char*, bool> cases[] = {
      {"cover_22m.mp3", false},  {"cover_22m.wav", false}, {"cover_22m.aiff", false}, {"cover_22m.m4a", false},
      {"cover_22m.wma", false},  {"cover_15m.wma", true},   {"cover_16m.opus", false}, {"cover_15m.opus", true},
  };
  for (const auto& [file, cover] : cases) {
    SCOPED_TRACE(file);
    EXPECT_EQ(probe_audio_file(path(file), true).has_value(), cover);
    ASSERT_TRUE(probe_audio_file(path(file), false));
    AudioMeta m = read_audio_meta(path(file));
    EXPECT_EQ(m.title, "Large");
    EXPECT_TRUE(m.duration_secs);
    EXPECT_EQ(m.has_cover, cover);
    EXPECT_EQ(read_audio_cover(path(file)).size(), cover ? std::size_t{15} << 20 : 0);
  }
}

TEST_F(Large, MemoryStaysUnder300MiB) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's shadow and quarantine are most of what would be measured";
#endif
  for (const char* file : {"covers_back_front.mp3", "cover_22m.mp3", "cover_22m.m4a", "cover_16m.opus"}) {
    EXPECT_LT(peak_mib_reading(path(file)), 300) << file;
  }
  EXPECT_LT(peak_mib_reading(fx("frame_2gib.mp3")), 300);
}

TEST(AudioCommands, AnswerTheRecordInOrderAndRawBytes) {
  Answer meta = call("read_audio_meta", {{"path", fx("spaces.mp3")}});
  ASSERT_EQ(meta.kind, Answer::Kind::Json);
  json j = json::parse(meta.body);
  EXPECT_EQ(meta.body.substr(0, meta.body.find("durationSecs")), R"({"title":null,"artist":"Padded Artist","album":null,")");
  EXPECT_NE(meta.body.find(R"(,"hasCover":false,"coverMime":null})"), std::string::npos) << meta.body;

  Answer cover = call("read_audio_cover", {{"path", fx("covers.flac")}});
  EXPECT_EQ(cover.kind, Answer::Kind::Raw);
  EXPECT_EQ(cover.body, test::slurp(fx("blue.jpg")).value());
}

// What cannot be read is the empty record or the empty body, never an error; only an unusable argument
// is refused.
TEST(AudioCommands, NeverFailOnceThePathIsRead) {
  test::TempDir dir("audio");
  std::string fifo = dir / "pipe.mp3";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string empty =
      R"({"title":null,"artist":null,"album":null,"durationSecs":null,"hasCover":false,"coverMime":null})";
  for (const std::string& p : {dir / "missing.mp3", dir.path(), fifo, fx("not_audio.txt")}) {
    Answer meta = call("read_audio_meta", {{"path", p}});
    EXPECT_EQ(meta.kind, Answer::Kind::Json) << p;
    EXPECT_EQ(meta.body, empty) << p;
    Answer cover = call("read_audio_cover", {{"path", p}});
    EXPECT_EQ(cover.kind, Answer::Kind::Raw) << p;
    EXPECT_EQ(cover.body, "") << p;
  }
  EXPECT_EQ(call("read_audio_meta", {{"path", "relative.mp3"}}).kind, Answer::Kind::Error);
  EXPECT_EQ(call("read_audio_cover", json::object()).kind, Answer::Kind::Error);
}

}  // namespace
}  // namespace vesk::audio_tags
