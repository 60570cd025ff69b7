// The audio-tag service: title, artist, album, duration and cover picture of an audio file, read with
// TagLib for the page's audio view. Its nouns:
//   audio_tags.h    the read file, picture choice, tag text and picture type (this header)
//   item_limits.h   the declared sizes of a file's tag items, checked before TagLib allocates them
//   tag_stream.h    TagLib's view of a user file (through platform::ReadableFile) and its file-type choice
// and the command rows it adds to the application's table (commands.cc). Neither command ever fails once
// its argument is read: an unreadable file gives the empty record or an empty body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/command_table.h"

namespace vesk::audio_tags {

// No single tag item (a frame, a comment, a picture, an atom) above this is handed to TagLib when
// pictures are wanted; such a file is read without pictures.
inline constexpr std::uint64_t kItemLimit = 22'020'096;  // 21 MiB
// A picture is usable with 1 byte up to this many.
inline constexpr std::size_t kPictureLimit = 20'971'520;  // 20 MiB
inline constexpr int kFrontCover = 3;                     // the ID3 picture type, used by every format here

struct Picture {
  int type = 0;                              // ID3 picture type; 0 (other) where the format names none
  std::optional<std::string> declared_mime;  // absent where the picture declares none
  std::string_view data;                     // into `owner`'s bytes
  std::shared_ptr<const void> owner;         // keeps TagLib's bytes alive without copying them
};

// One tag of a file: its three texts as TagLib reads them (untrimmed) and its pictures in its own order.
struct Tag {
  std::string type;  // "ID3v2", "APE", "Xiph", "MP4", "ASF", "RIFF INFO", "ID3v1", ...
  std::optional<std::string> title, artist, album;
  std::vector<Picture> pictures;
};

// A file as read: its tags in file order, which of them is of the format's own tag type, and the audio
// duration in milliseconds.
struct ProbedFile {
  std::vector<Tag> tags;
  std::optional<std::size_t> primary;
  std::uint64_t duration_ms = 0;
  bool with_pictures = false;
};

// Reads a file. With `pictures`, fails (nothing) when any declared tag item exceeds kItemLimit; without,
// reads the texts and leaves every tag's picture list empty. Nothing when TagLib recognises no audio file.
std::optional<ProbedFile> probe_audio_file(const std::string& path, bool pictures);

// The same over bytes in memory, named `name` (its extension takes part in choosing the file type).
std::optional<ProbedFile> probe_audio_bytes(std::string_view bytes, const std::string& name, bool pictures);

// The primary tag when there is one, else the first tag, else none.
const Tag* chosen_tag(const ProbedFile& file);

// A front cover first (primary tag, then the others in file order), else any usable picture.
std::optional<Picture> pick_cover_picture(const ProbedFile& file);

// Trimmed of Unicode white space at both ends; nothing when that leaves nothing.
std::optional<std::string> audio_tag_text(const std::optional<std::string>& text);

// The picture's type from its first bytes, else from what it declares.
std::string cover_mime(const Picture& picture);

struct AudioMeta {
  std::optional<std::string> title, artist, album;
  std::optional<double> duration_secs;
  bool has_cover = false;
  std::optional<std::string> cover_mime;
};

// What the page's audio view is told about a file; the empty record when it cannot be read at all.
AudioMeta read_audio_meta(const std::string& path);
// The chosen cover's bytes, or nothing.
std::string read_audio_cover(const std::string& path);
// The JSON answer, keys in the page's order.
std::string audio_meta_json(const AudioMeta& meta);

shell::Answer cmd_read_audio_meta(shell::Invocation& inv);
shell::Answer cmd_read_audio_cover(shell::Invocation& inv);

std::span<const shell::CommandRow> command_rows();

}  // namespace vesk::audio_tags
