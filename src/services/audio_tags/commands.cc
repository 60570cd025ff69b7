#include <nlohmann/json.hpp>

#include "services/audio_tags/audio_tags.h"

namespace vesk::audio_tags {

using shell::Answer;
using shell::Invocation;
using ordered = nlohmann::ordered_json;

namespace {
template <class T>
ordered or_null(const std::optional<T>& v) {
  return v ? ordered(*v) : ordered(nullptr);
}
}  // namespace

std::string audio_meta_json(const AudioMeta& m) {
  ordered o = ordered::object();
  o["title"] = or_null(m.title);
  o["artist"] = or_null(m.artist);
  o["album"] = or_null(m.album);
  o["durationSecs"] = or_null(m.duration_secs);
  o["hasCover"] = m.has_cover;
  o["coverMime"] = or_null(m.cover_mime);
  return o.dump(-1, ' ', false, ordered::error_handler_t::replace);
}

// Neither command fails towards the page once its argument is read: a reading that throws (TagLib out
// of memory, say) answers as an unreadable file does.
Answer cmd_read_audio_meta(Invocation& inv) {
  std::string path = inv.path("path");
  AudioMeta meta;
  try {
    meta = read_audio_meta(path);
  } catch (...) {
    meta = AudioMeta{};
  }
  return Answer{Answer::Kind::Json, audio_meta_json(meta)};
}

Answer cmd_read_audio_cover(Invocation& inv) {
  std::string path = inv.path("path");
  try {
    return Answer::of_raw(read_audio_cover(path));
  } catch (...) {
    return Answer::of_raw(std::string());
  }
}

namespace {
using shell::CommandKind;
constexpr shell::CommandRow kRows[] = {
    {"read_audio_meta", CommandKind::Async, "viewers", &cmd_read_audio_meta},
    {"read_audio_cover", CommandKind::Async, "viewers", &cmd_read_audio_cover},
};
}  // namespace

std::span<const shell::CommandRow> command_rows() { return kRows; }

}  // namespace vesk::audio_tags
