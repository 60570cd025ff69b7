#include <gtest/gtest.h>

#include "services/audio_tags/audio_tags.h"

namespace vesk::audio_tags {
namespace {
std::string fx(const char* name) { return std::string(VESK_FIXTURES) + "/audio/" + name; }

TEST(AudioTags, Smoke) {
  for (const char* f : {"id3v2_ape.mp3", "ape_only.mp3", "spaces.mp3", "untagged.mp3", "empty.wav", "covers.flac",
                        "tags.opus", "tags.m4a", "tags.wma", "info.wav", "jpeg_as_png.mp3", "unknown_pic.mp3",
                        "empty_pic.mp3", "not_audio.txt", "truncated.mp3", "truncated.flac", "bad_header.mp3",
                        "bad_header.flac", "frame_2gib.mp3"}) {
    std::printf("%-18s %s\n", f, audio_meta_json(read_audio_meta(fx(f))).c_str());
  }
}
}  // namespace
}  // namespace vesk::audio_tags
