// The tag reader over arbitrary bytes: the declared-size walk, TagLib's parsers and the picture choice.
// The last byte picks the name the bytes go by (each type TagLib knows by extension, or a name without
// one); the bytes before it are the file, so that the fixtures seed it as they are.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "services/audio_tags/audio_tags.h"

namespace {
const char* const kNames[] = {"a.mp3", "a.flac", "a.ogg", "a.opus", "a.oga", "a.spx", "a.m4a", "a.wma",
                              "a.wav", "a.aiff", "a.ape", "a.wv",   "a.mpc", "a.tta", "a.mod", "a.s3m",
                              "a.it",  "a.xm",   "a"};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vesk::audio_tags;
  if (size < 1) return 0;
  std::string name = kNames[data[size - 1] % std::size(kNames)];
  std::string_view bytes(reinterpret_cast<const char*>(data), size - 1);
  for (bool pictures : {true, false}) {
    auto probed = probe_audio_bytes(bytes, name, pictures);
    if (!probed) continue;
    if (const Tag* t = chosen_tag(*probed)) {
      (void)audio_tag_text(t->title);
      (void)audio_tag_text(t->artist);
    }
    if (auto cover = pick_cover_picture(*probed)) (void)cover_mime(*cover);
  }
  return 0;
}
