/*
 * Gives TagLib a read-only, seekable view of a file and finds the TagLib reader that accepts its
 * bytes. One table ties extensions, content checks and constructors together, and its order is the
 * order of trial. Opening goes through the table twice, first by content and then by extension,
 * and both passes share one stream, so it is rewound before each check and each construction. A
 * reader counts only if its file reports itself valid; otherwise the search moves on.
 */
#include "services/audio_tags/tag_stream.h"

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/asffile.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/itfile.h>
#include <taglib/modfile.h>
#include <taglib/mp4file.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/s3mfile.h>
#include <taglib/speexfile.h>
#include <taglib/trueaudiofile.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xmfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>

#include "services/audio_tags/item_limits.h"

namespace vesk::audio_tags {

// Returns what is left when fewer than `length` bytes remain: with a size of 100 and a position of
// 90, asking for 64 gives 10. At or past the end the block is empty.
TagLib::ByteVector ReadableFileStream::readBlock(unsigned long length) {
  std::uint64_t size = file_.size();
  if (pos_ >= size || length == 0) return {};
  std::uint64_t want = std::min<std::uint64_t>(length, size - pos_);
  TagLib::ByteVector out(static_cast<unsigned int>(want));
  std::uint64_t got = 0;
  while (got < want) {
    // pread takes its offset from pos_ and leaves the descriptor's own offset alone, so pos_ is
    // the only position to keep right.
    ssize_t n = ::pread(file_.fd(), out.data() + got, want - got, static_cast<off_t>(pos_ + got));
    if (n < 0 && errno == EINTR) continue;
    // An error or an early end keeps the bytes already read; the block is then cut to that length
    // and pos_ moves by it.
    if (n <= 0) break;
    got += static_cast<std::uint64_t>(n);
  }
  out.resize(static_cast<unsigned int>(got));
  pos_ += got;
  return out;
}

void ReadableFileStream::seek(long offset, Position p) {
  long base = p == Beginning ? 0 : p == Current ? static_cast<long>(pos_) : static_cast<long>(file_.size());
  long at = base + offset;
  // A target before the start becomes 0. One past the end is kept, and readBlock then returns
  // nothing.
  pos_ = at < 0 ? 0 : static_cast<std::uint64_t>(at);
}

namespace {

using Make = TagLib::File* (*)(TagLib::IOStream*);
constexpr auto kStyle = TagLib::AudioProperties::Average;

template <class F>
TagLib::File* make(TagLib::IOStream* s) {
  return new F(s, true, kStyle);
}
// For the readers whose constructor also takes an ID3v2 frame factory; the instance is TagLib's
// shared one.
template <class F>
TagLib::File* make_id3(TagLib::IOStream* s) {
  return new F(s, TagLib::ID3v2::FrameFactory::instance(), true, kStyle);
}

// A reader may have several rows: Vorbis is found by content under "ogg", and by name alone under
// "oga", after Ogg FLAC.
struct Kind {
  const char* extensions;  // space-separated, lower case
  Make make;
  bool (*sniff)(TagLib::IOStream*);  // null: known by name only
  bool (*sound)(TagLib::IOStream&) = nullptr;  // a check the bytes must pass before this reader sees them
};

// Content checks go from the strictest signature to the loosest: an MPEG frame sync turns up inside
// other formats' bytes, so MPEG is tried last.
const Kind kKinds[] = {
    {"ogg", make<TagLib::Ogg::Vorbis::File>, TagLib::Ogg::Vorbis::File::isSupported},
    {"oga", make<TagLib::Ogg::FLAC::File>, TagLib::Ogg::FLAC::File::isSupported},
    {"oga", make<TagLib::Ogg::Vorbis::File>, nullptr},
    {"opus", make<TagLib::Ogg::Opus::File>, TagLib::Ogg::Opus::File::isSupported},
    {"spx", make<TagLib::Ogg::Speex::File>, TagLib::Ogg::Speex::File::isSupported},
    {"flac", make_id3<TagLib::FLAC::File>, TagLib::FLAC::File::isSupported},
    {"mpc", make<TagLib::MPC::File>, TagLib::MPC::File::isSupported},
    {"wv", make<TagLib::WavPack::File>, TagLib::WavPack::File::isSupported},
    {"tta", make<TagLib::TrueAudio::File>, TagLib::TrueAudio::File::isSupported},
    {"m4a m4r m4b m4p mp4 3g2 m4v", make<TagLib::MP4::File>, TagLib::MP4::File::isSupported},
    {"wma asf", make<TagLib::ASF::File>, TagLib::ASF::File::isSupported, asf_header_sound},
    {"aif aiff afc aifc", make<TagLib::RIFF::AIFF::File>, TagLib::RIFF::AIFF::File::isSupported},
    {"wav", make<TagLib::RIFF::WAV::File>, TagLib::RIFF::WAV::File::isSupported},
    {"ape", make<TagLib::APE::File>, TagLib::APE::File::isSupported},
    {"mod module nst wow", make<TagLib::Mod::File>, nullptr},
    {"s3m", make<TagLib::S3M::File>, nullptr},
    {"it", make<TagLib::IT::File>, nullptr},
    {"xm", make<TagLib::XM::File>, nullptr},
    {"mp3 mp2 mpga aac", make_id3<TagLib::MPEG::File>, TagLib::MPEG::File::isSupported},
};

// Compares whole words: "asf" matches the second word of "wma asf", while "as" matches neither.
bool has_extension(const char* list, const std::string& ext) {
  std::string_view l(list);
  for (std::size_t at = 0; at <= l.size();) {
    std::size_t end = l.find(' ', at);
    if (end == std::string_view::npos) end = l.size();
    if (l.substr(at, end - at) == ext) return true;
    at = end + 1;
  }
  return false;
}

std::unique_ptr<TagLib::File> open_as(const Kind& k, TagLib::IOStream& stream) {
  if (k.sound) {
    bool sound = k.sound(stream);
    if (!sound) return nullptr;
  }
  // The sound check leaves the position anywhere.
  stream.seek(0);
  std::unique_ptr<TagLib::File> file(k.make(&stream));
  if (!file || !file->isValid()) return nullptr;
  return file;
}

}  // namespace

std::unique_ptr<TagLib::File> open_tag_file(TagLib::IOStream& stream, const std::string& name) {
  std::string ext;
  std::size_t slash = name.rfind('/');
  std::size_t dot = name.rfind('.');
  // A dot inside a directory name is no extension: "a.b/song" has none.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) ext = name.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });

  // What the bytes are decides first, strictest signature first; the name's type comes next (tracker
  // modules have no signature TagLib checks; an MP3 may start with more junk than the content check reads).
  for (const Kind& k : kKinds) {
    if (!k.sniff) continue;
    stream.seek(0);
    if (!k.sniff(&stream)) continue;
    // A passed check is not final: if the reader finds the file invalid, later rows still get
    // their turn.
    if (auto f = open_as(k, stream)) return f;
  }
  if (!ext.empty()) {
    for (const Kind& k : kKinds) {
      // Rows whose content check failed are tried again here, this time without it.
      if (!has_extension(k.extensions, ext)) continue;
      if (auto f = open_as(k, stream)) return f;
    }
  }
  return nullptr;
}

}  // namespace vesk::audio_tags
