/*
 * Turns an audio file, given by path or as bytes, into a list of tags with texts and pictures, and
 * derives the metadata record and the cover bytes from it. When pictures are wanted, the declared
 * item sizes are checked before TagLib opens the stream; then collect() finds the concrete file
 * type and converts its tags. Choosing comes afterwards: chosen_tag() for the texts,
 * pick_cover_picture() for the image. Pictures hold on to their own bytes, so a result outlives
 * the TagLib file it came from.
 */
#include "services/audio_tags/audio_tags.h"

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/asffile.h>
#include <taglib/asftag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/speexfile.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/trueaudiofile.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/file_reader.h"
#include "services/audio_tags/item_limits.h"
#include "services/audio_tags/tag_stream.h"

namespace vesk::audio_tags {

namespace {

// TagLib gives an empty string for an absent field, so absent and empty both become nothing. The
// text comes out as UTF-8 and untrimmed; audio_tag_text() trims it later.
std::optional<std::string> text_of(const TagLib::String& s) {
  if (s.isEmpty()) return std::nullopt;
  return s.to8Bit(true);
}

// An ID3v2 picture always has a MIME field, so an empty one declares nothing; a FLAC or ASF picture's
// empty MIME text is a declaration like any other.
enum class EmptyMime { Undeclared, Declared };

Picture picture_of(int type, const TagLib::String& mime, const TagLib::ByteVector& data,
                   EmptyMime empty = EmptyMime::Undeclared) {
  // A ByteVector shares its buffer by reference count, so this copy does not duplicate the image.
  // It is const so that data() takes the overload that does not detach the buffer. The view below
  // stays valid as long as this Picture or a copy of it holds the owner.
  auto held = std::make_shared<const TagLib::ByteVector>(data);
  Picture p;
  p.type = type;
  if (!mime.isEmpty() || empty == EmptyMime::Declared) p.declared_mime = mime.to8Bit(true);
  p.data = std::string_view(held->data(), held->size());
  p.owner = held;
  return p;
}

Tag texts_of(std::string type, const TagLib::Tag& t) {
  Tag tag;
  tag.type = std::move(type);
  tag.title = text_of(t.title());
  tag.artist = text_of(t.artist());
  tag.album = text_of(t.album());
  return tag;
}

Tag id3v2(const TagLib::ID3v2::Tag& t, bool pictures) {
  Tag tag = texts_of("ID3v2", t);
  if (!pictures) return tag;
  for (const TagLib::ID3v2::Frame* frame : t.frameList()) {
    // Frames of all kinds share this list; the cast gives null for those that are not attached
    // pictures, and the rest keep their order.
    auto* apic = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(frame);
    if (apic) tag.pictures.push_back(picture_of(static_cast<int>(apic->type()), apic->mimeType(), apic->picture()));
  }
  return tag;
}

void add_flac_pictures(Tag& tag, const TagLib::List<TagLib::FLAC::Picture*>& list) {
  for (const TagLib::FLAC::Picture* p : list) {
    tag.pictures.push_back(picture_of(static_cast<int>(p->type()), p->mimeType(), p->data(), EmptyMime::Declared));
  }
}

Tag xiph(const TagLib::Ogg::XiphComment& t, bool pictures) {
  Tag tag = texts_of("Xiph", t);
  // TagLib does not declare pictureList() const, although it only hands out the list; the cast
  // lets this function keep a const parameter.
  if (pictures) add_flac_pictures(tag, const_cast<TagLib::Ogg::XiphComment&>(t).pictureList());
  return tag;
}

// APE cover items are named by their picture type and hold a description, a NUL, then the image.
Tag ape(const TagLib::APE::Tag& t, bool pictures) {
  Tag tag = texts_of("APE", t);
  if (!pictures) return tag;
  // The index of a name is its ID3 picture type, so the order matters: "FRONT" is at 3, which is
  // kFrontCover.
  static const char* const kNames[] = {
      "OTHER", "PNG ICON", "ICON", "FRONT", "BACK", "LEAFLET", "MEDIA", "LEAD ARTIST", "ARTIST", "CONDUCTOR",
      "BAND", "COMPOSER", "LYRICIST", "RECORDING LOCATION", "DURING RECORDING", "DURING PERFORMANCE",
      "VIDEO CAPTURE", "FISH", "ILLUSTRATION", "BAND LOGOTYPE", "PUBLISHER LOGOTYPE"};
  for (const auto& [key, item] : t.itemListMap()) {
    if (item.type() != TagLib::APE::Item::Binary) continue;
    // Upper case makes the match ignore case: "Cover Art (Front)" becomes "COVER ART (FRONT)" and
    // gets type 3. An item with a name outside the list keeps -1 and is skipped.
    std::string k = key.upper().to8Bit(true);
    int type = -1;
    for (int n = 0; n < static_cast<int>(std::size(kNames)); ++n) {
      if (k == std::string("COVER ART (") + kNames[n] + ")") type = n;
    }
    if (type < 0) continue;
    TagLib::ByteVector bytes = item.binaryData();
    int nul = bytes.find(TagLib::ByteVector(1, '\0'));
    // Without a NUL the start of the image is unknown, so the item is dropped. With the
    // description "cover.jpg" the NUL is at 9 and the image starts at 10.
    if (nul < 0) continue;
    tag.pictures.push_back(picture_of(type, TagLib::String(), bytes.mid(static_cast<unsigned>(nul) + 1)));
  }
  return tag;
}

// MP4 covers name no picture type, only an image format.
Tag mp4(const TagLib::MP4::Tag& t, bool pictures) {
  Tag tag = texts_of("MP4", t);
  if (!pictures || !t.contains("covr")) return tag;
  for (const TagLib::MP4::CoverArt& c : t.item("covr").toCoverArtList()) {
    const char* mime = "";
    switch (c.format()) {
      case TagLib::MP4::CoverArt::JPEG: mime = "image/jpeg"; break;
      case TagLib::MP4::CoverArt::PNG: mime = "image/png"; break;
      case TagLib::MP4::CoverArt::BMP: mime = "image/bmp"; break;
      case TagLib::MP4::CoverArt::GIF: mime = "image/gif"; break;
      default: break;
    }
    // Type 0 keeps these covers out of the front-cover pass of pick_cover_picture(); its second
    // pass finds them.
    tag.pictures.push_back(picture_of(0, mime, c.data()));  // an unknown format declares nothing
  }
  return tag;
}

Tag asf(const TagLib::ASF::Tag& t, bool pictures) {
  Tag tag = texts_of("ASF", t);
  if (!pictures) return tag;
  const auto& map = t.attributeListMap();
  auto it = map.find("WM/Picture");
  if (it == map.end()) return tag;
  for (const TagLib::ASF::Attribute& a : it->second) {
    TagLib::ASF::Picture p = a.toPicture();
    // An attribute under this name need not hold a well-formed picture, so invalid ones are left
    // out.
    if (p.isValid()) {
      tag.pictures.push_back(picture_of(static_cast<int>(p.type()), p.mimeType(), p.picture(), EmptyMime::Declared));
    }
  }
  return tag;
}

Tag plain(std::string type, const TagLib::Tag& t) { return texts_of(std::move(type), t); }

// The file's tags in file order, and which is of the format's own type.
void collect(TagLib::File& f, bool pics, ProbedFile& out) {
  auto& tags = out.tags;
  // Marks the tag pushed last, so it must run directly after its push_back. The comma in the lines
  // below keeps both under one condition.
  auto primary = [&] { out.primary = tags.size() - 1; };
  if (auto* m = dynamic_cast<TagLib::MPEG::File*>(&f)) {
    // Only ID3v2 becomes primary here. A file with just APE and ID3v1 has no primary, and
    // chosen_tag() falls back to the first tag, APE.
    if (m->hasID3v2Tag()) tags.push_back(id3v2(*m->ID3v2Tag(), pics)), primary();
    if (m->hasAPETag()) tags.push_back(ape(*m->APETag(), pics));
    if (m->hasID3v1Tag()) tags.push_back(plain("ID3v1", *m->ID3v1Tag()));
  } else if (auto* fl = dynamic_cast<TagLib::FLAC::File*>(&f)) {
    // This tag comes first in the list but is not primary. With a Vorbis comment present the
    // comment gets index 1 and its texts win.
    if (fl->hasID3v2Tag()) tags.push_back(id3v2(*fl->ID3v2Tag(), pics));
    // Picture blocks belong with the Vorbis comment. Without a comment they still form a tag, but not the
    // format's own, so that the texts do not depend on whether pictures were read.
    if (fl->hasXiphComment() || (pics && !fl->pictureList().isEmpty())) {
      Tag t = fl->hasXiphComment() ? xiph(*fl->xiphComment(), pics) : Tag{"Xiph", {}, {}, {}, {}};
      // Pictures held inside the comment come before the file's own picture blocks, and that order
      // decides between equally suitable covers.
      if (pics) add_flac_pictures(t, fl->pictureList());
      tags.push_back(std::move(t));
      if (fl->hasXiphComment()) primary();
    }
    if (fl->hasID3v1Tag()) tags.push_back(plain("ID3v1", *fl->ID3v1Tag()));
  } else if (auto* v = dynamic_cast<TagLib::Ogg::File*>(&f)) {
    auto* comment = dynamic_cast<TagLib::Ogg::XiphComment*>(v->tag());
    auto* oggflac = dynamic_cast<TagLib::Ogg::FLAC::File*>(&f);
    // For Ogg FLAC the tag object can exist without a comment in the file, so hasXiphComment() is
    // asked as well. The other Ogg types share this branch through their common base class.
    if (comment && (!oggflac || oggflac->hasXiphComment())) tags.push_back(xiph(*comment, pics)), primary();
  } else if (auto* mp = dynamic_cast<TagLib::MP4::File*>(&f)) {
    if (mp->hasMP4Tag()) tags.push_back(mp4(*mp->tag(), pics)), primary();
  } else if (auto* a = dynamic_cast<TagLib::ASF::File*>(&f)) {
    if (a->tag()) tags.push_back(asf(*a->tag(), pics)), primary();
  } else if (auto* w = dynamic_cast<TagLib::RIFF::WAV::File*>(&f)) {
    // INFO supplies the texts when both tags exist. It carries no pictures, so a cover can still
    // come from the ID3v2 tag.
    if (w->hasInfoTag()) tags.push_back(plain("RIFF INFO", *w->InfoTag())), primary();
    if (w->hasID3v2Tag()) tags.push_back(id3v2(*w->ID3v2Tag(), pics));
  } else if (auto* ai = dynamic_cast<TagLib::RIFF::AIFF::File*>(&f)) {
    if (ai->hasID3v2Tag()) tags.push_back(id3v2(*ai->tag(), pics)), primary();
  } else if (auto* tta = dynamic_cast<TagLib::TrueAudio::File*>(&f)) {
    if (tta->hasID3v2Tag()) tags.push_back(id3v2(*tta->ID3v2Tag(), pics)), primary();
    if (tta->hasID3v1Tag()) tags.push_back(plain("ID3v1", *tta->ID3v1Tag()));
  } else if (auto* ap = dynamic_cast<TagLib::APE::File*>(&f)) {
    if (ap->hasAPETag()) tags.push_back(ape(*ap->APETag(), pics)), primary();
    if (ap->hasID3v1Tag()) tags.push_back(plain("ID3v1", *ap->ID3v1Tag()));
  } else if (auto* wv = dynamic_cast<TagLib::WavPack::File*>(&f)) {
    if (wv->hasAPETag()) tags.push_back(ape(*wv->APETag(), pics)), primary();
    if (wv->hasID3v1Tag()) tags.push_back(plain("ID3v1", *wv->ID3v1Tag()));
  } else if (auto* mpc = dynamic_cast<TagLib::MPC::File*>(&f)) {
    if (mpc->hasAPETag()) tags.push_back(ape(*mpc->APETag(), pics)), primary();
    if (mpc->hasID3v1Tag()) tags.push_back(plain("ID3v1", *mpc->ID3v1Tag()));
  } else if (f.tag()) {
    // Tracker modules: one tag of their own, nothing to merge.
    tags.push_back(plain("module", *f.tag())), primary();
  }
}

// TagLib's read, once the declared sizes allow what it reads.
std::optional<ProbedFile> read_tags(TagLib::IOStream& stream, const std::string& name, bool pictures) {
  auto file = open_tag_file(stream, name);
  if (!file) return std::nullopt;
  ProbedFile out;
  out.with_pictures = pictures;
  collect(*file, pictures, out);
  if (const TagLib::AudioProperties* props = file->audioProperties()) {
    int ms = props->lengthInMilliseconds();
    // A zero or negative length is stored as 0, which read_audio_meta() reports as no duration.
    out.duration_ms = ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
  }
  return out;
}

std::optional<ProbedFile> probe(TagLib::IOStream& stream, const std::string& name, bool pictures) {
  // One oversized item fails the whole read before TagLib sees the stream. Without pictures no
  // size check is made.
  if (pictures && !declared_items_within(stream, kItemLimit)) return std::nullopt;
  return read_tags(stream, name, pictures);
}

std::optional<ProbedFile> probe_path(const std::string& path, bool pictures) {
  platform::ReadableFile file(path);
  if (!file.ok()) return std::nullopt;
  ReadableFileStream stream(std::move(file), path);
  return probe(stream, path, pictures);
}

// Both limits are inclusive: 1 byte and exactly kPictureLimit pass. kItemLimit is 1 MiB higher, so
// a picture between the two can be read yet is not offered as a cover.
bool usable(const Picture& p) { return !p.data.empty() && p.data.size() <= kPictureLimit; }

// UTF-8 white space as Unicode counts it: the length of the one at the front (or back) of s, or 0.
std::size_t space_at_front(std::string_view s) {
  static const std::string_view kWide[] = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
      "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
      "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
      "\xE3\x80\x80"};
  if (s.empty()) return 0;
  // strchr also matches the terminating NUL of its list, so a NUL byte in the text has to be ruled
  // out separately.
  if (std::strchr(" \t\n\v\f\r", s[0]) && s[0] != '\0') return 1;
  for (auto w : kWide) {
    if (s.substr(0, w.size()) == w) return w.size();
  }
  return 0;
}
std::size_t space_at_back(std::string_view s) {
  if (s.empty()) return 0;
  // The longest white space in the list is 3 bytes. A tail counts only when all of it is one
  // space: for "a" followed by C2 A0, the single byte A0 fails and the two-byte tail matches.
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    std::string_view tail = s.substr(s.size() - n);
    if (space_at_front(tail) == n) return n;
  }
  return 0;
}

bool starts(std::string_view data, std::string_view sig, std::size_t at = 0) {
  // The size is tested first because substr throws when its start is past the end. "WEBP" at 8
  // therefore needs at least 12 bytes; shorter data simply does not match.
  return data.size() >= at + sig.size() && data.substr(at, sig.size()) == sig;
}

std::string lower(std::string s) {
  // std::tolower is undefined for negative values, so bytes above 127 must arrive as unsigned
  // char.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

}  // namespace

std::optional<ProbedFile> probe_audio_file(const std::string& path, bool pictures) {
  return probe_path(path, pictures);
}

std::optional<ProbedFile> probe_audio_bytes(std::string_view bytes, const std::string& name, bool pictures) {
  // The bytes are copied into TagLib's own buffer, so the caller's view need not outlive this
  // call, even when the result holds pictures.
  TagLib::ByteVector data(bytes.data(), static_cast<unsigned int>(bytes.size()));
  TagLib::ByteVectorStream stream(data);
  return probe(stream, name, pictures);
}

// The pointer goes into file.tags, so it is valid only while that file lives and its tag list is
// unchanged.
const Tag* chosen_tag(const ProbedFile& file) {
  if (file.primary && *file.primary < file.tags.size()) return &file.tags[*file.primary];
  return file.tags.empty() ? nullptr : &file.tags.front();
}

std::optional<Picture> pick_cover_picture(const ProbedFile& file) {
  // Puts the primary tag first and leaves the rest in file order: with three tags and primary 1
  // the order is 1, 0, 2.
  std::vector<const Tag*> order;
  if (file.primary && *file.primary < file.tags.size()) order.push_back(&file.tags[*file.primary]);
  for (std::size_t k = 0; k < file.tags.size(); ++k) {
    if (!file.primary || k != *file.primary) order.push_back(&file.tags[k]);
  }
  // This pass covers all tags before the next one starts, so a front cover in a later tag beats a
  // back cover in the primary one. An empty or oversized front cover is passed over.
  for (const Tag* t : order) {
    for (const Picture& p : t->pictures) {
      if (p.type == kFrontCover && usable(p)) return p;
    }
  }
  for (const Tag* t : order) {
    for (const Picture& p : t->pictures) {
      if (usable(p)) return p;
    }
  }
  return std::nullopt;
}

std::optional<std::string> audio_tag_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  // Trimming only narrows this view, one white space character per round. A space, C2 A0 and
  // "Song" lose 1 byte, then 2, leaving "Song".
  std::string_view s = *text;
  while (std::size_t n = space_at_front(s)) s.remove_prefix(n);
  while (std::size_t n = space_at_back(s)) s.remove_suffix(n);
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

std::string cover_mime(const Picture& picture) {
  std::string_view d = picture.data;
  // The content is tested before the declaration, so a PNG declared as image/jpeg is still
  // reported as image/png.
  if (starts(d, "\xFF\xD8\xFF")) return "image/jpeg";
  if (starts(d, "\x89PNG\r\n\x1A\n")) return "image/png";
  if (starts(d, "GIF87a") || starts(d, "GIF89a")) return "image/gif";
  // Other formats, WAV among them, also begin with "RIFF", so the form name at offset 8 has to
  // match too.
  if (starts(d, "RIFF") && starts(d, "WEBP", 8)) return "image/webp";
  if (starts(d, "BM")) return "image/bmp";
  if (!picture.declared_mime) return "application/octet-stream";
  std::string m = lower(*picture.declared_mime);
  if (m == "image/png") return "image/png";
  if (m == "image/jpeg" || m == "image/jpg") return "image/jpeg";
  if (m == "image/tiff") return "image/tiff";
  if (m == "image/bmp") return "image/bmp";
  if (m == "image/gif") return "image/gif";
  // An unlisted type goes back in its original spelling, not the lowered copy. A declared but
  // empty one therefore gives an empty string.
  return *picture.declared_mime;
}

AudioMeta read_audio_meta(const std::string& path) {
  AudioMeta meta;
  // The file is opened once, and the size check and the read share its stream. A file over the
  // limit still gives its texts and duration, but has_cover stays false.
  platform::ReadableFile file(path);
  if (!file.ok()) return meta;
  ReadableFileStream stream(std::move(file), path);
  // The read with pictures fails exactly when an item is over the limit or TagLib reads nothing; in the
  // first case the read without pictures follows, in the second it would fail alike.
  bool pictures = declared_items_within(stream, kItemLimit);
  auto probed = read_tags(stream, path, pictures);
  if (!probed) return meta;
  if (const Tag* t = chosen_tag(*probed)) {
    meta.title = audio_tag_text(t->title);
    meta.artist = audio_tag_text(t->artist);
    meta.album = audio_tag_text(t->album);
  }
  // A duration of 0 leaves the field absent; 183250 ms becomes 183.25.
  if (probed->duration_ms) meta.duration_secs = static_cast<double>(probed->duration_ms) / 1000.0;
  if (probed->with_pictures) {
    if (auto cover = pick_cover_picture(*probed)) {
      meta.has_cover = true;
      meta.cover_mime = cover_mime(*cover);
    }
  }
  return meta;
}

// An item over the limit fails the probe and gives an empty result, which agrees with has_cover
// being false in read_audio_meta().
std::string read_audio_cover(const std::string& path) {
  auto probed = probe_path(path, true);
  if (!probed) return {};
  auto cover = pick_cover_picture(*probed);
  // The bytes are copied out because the view points into memory that the local picture and probe
  // result keep alive.
  return cover ? std::string(cover->data) : std::string();
}

}  // namespace vesk::audio_tags
