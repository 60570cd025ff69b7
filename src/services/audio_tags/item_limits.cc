#include "services/audio_tags/item_limits.h"

#include <taglib/tiostream.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk::audio_tags {

namespace {

// Walks stop after this many entries of one list: a crafted file of millions of empty atoms or pages
// would otherwise keep the walk busy for as long as it likes. A walk cut short counts as over the limit.
constexpr std::uint64_t kMaxEntries = 1u << 20;
// How far past a leading ID3v2 tag a FLAC stream may start (junk some writers leave between them).
constexpr std::uint64_t kMaxJunk = 1024;

// Random access to the stream through one window, so that walking many small headers in order costs few
// reads.
class Reader {
 public:
  explicit Reader(TagLib::IOStream& s) : s_(s) {
    s_.seek(0, TagLib::IOStream::End);
    long n = s_.tell();
    size_ = n > 0 ? static_cast<std::uint64_t>(n) : 0;
  }
  std::uint64_t size() const { return size_; }

  // n bytes at off into out; false when the stream ends first.
  bool read(std::uint64_t off, std::size_t n, unsigned char* out) {
    if (off > size_ || n > size_ - off) return false;
    if (n > kWindow) return false;
    if (off < win_off_ || off + n > win_off_ + win_.size()) {
      s_.seek(static_cast<long>(off), TagLib::IOStream::Beginning);
      TagLib::ByteVector v = s_.readBlock(kWindow);
      win_.assign(v.data(), v.data() + v.size());
      win_off_ = off;
      if (n > win_.size()) return false;
    }
    std::memcpy(out, win_.data() + (off - win_off_), n);
    return true;
  }
  bool magic(std::uint64_t off, std::string_view m) {
    unsigned char b[16];
    return m.size() <= sizeof b && read(off, m.size(), b) && std::memcmp(b, m.data(), m.size()) == 0;
  }

 private:
  static constexpr std::size_t kWindow = 64 * 1024;
  TagLib::IOStream& s_;
  std::uint64_t size_ = 0;
  std::vector<char> win_;
  std::uint64_t win_off_ = 0;
};

std::uint64_t be(const unsigned char* b, int n) {
  std::uint64_t v = 0;
  for (int k = 0; k < n; ++k) v = (v << 8) | b[k];
  return v;
}
std::uint64_t le(const unsigned char* b, int n) {
  std::uint64_t v = 0;
  for (int k = n - 1; k >= 0; --k) v = (v << 8) | b[k];
  return v;
}
std::uint64_t syncsafe(const unsigned char* b) {
  return (std::uint64_t{b[0] & 0x7Fu} << 21) | (std::uint64_t{b[1] & 0x7Fu} << 14) |
         (std::uint64_t{b[2] & 0x7Fu} << 7) | (b[3] & 0x7Fu);
}

// ASF object GUIDs as they lie in the file.
constexpr unsigned char kAsfHeader[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                          0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr unsigned char kExtension[16] = {0xB5, 0x03, 0xBF, 0x5F, 0x2E, 0xA9, 0xCF, 0x11,
                                          0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr unsigned char kContentDescription[16] = {0x40, 0xA4, 0xD0, 0xD2, 0x07, 0xE3, 0xD2, 0x11,
                                                   0x97, 0xF0, 0x00, 0xA0, 0xC9, 0x5E, 0xA8, 0x50};
constexpr unsigned char kMetadata[16] = {0xEA, 0xCB, 0xF8, 0xC5, 0xAF, 0x5B, 0x77, 0x48,
                                         0x84, 0x67, 0xAA, 0x8C, 0x44, 0xFA, 0x4C, 0xCA};
constexpr unsigned char kLibrary[16] = {0x94, 0x1C, 0x23, 0x44, 0x98, 0x94, 0xD1, 0x49,
                                        0xA1, 0x41, 0x1D, 0x13, 0x4E, 0x45, 0x70, 0x54};

// Whether the attribute records of an ASF object fit inside it. Extended Content Description records
// are a 16-bit name length, the name, a 16-bit type and a 16-bit value length, the value; Metadata and
// Metadata Library records a 12-byte head (name length at 4, data length at 8), the name and the data.
bool asf_records_fit(Reader& r, std::uint64_t pos, std::uint64_t end, bool extended) {
  unsigned char b[12];
  if (pos + 2 > end || !r.read(pos, 2, b)) return false;
  std::uint64_t count = le(b, 2);
  pos += 2;
  for (std::uint64_t k = 0; k < count; ++k) {
    if (extended) {
      if (pos + 2 > end || !r.read(pos, 2, b)) return false;
      pos += 2 + le(b, 2);
      if (pos + 4 > end || !r.read(pos, 4, b)) return false;
      pos += 4 + le(b + 2, 2);
    } else {
      if (pos + 12 > end || !r.read(pos, 12, b)) return false;
      pos += 12 + le(b + 4, 2) + le(b + 8, 4);
    }
    if (pos > end) return false;
  }
  return true;
}

// A byte range read through a function: a plain stretch of the file, or an Ogg packet spread over pages.
struct Region {
  std::uint64_t size = 0;
  std::function<bool(std::uint64_t, std::size_t, unsigned char*)> read;
};

class Walk {
 public:
  Walk(Reader& r, std::uint64_t limit) : r_(r), limit_(limit) {}
  bool over() const { return over_; }

  void run() {
    std::uint64_t start = id3v2(0);
    if (!over_) body(start);
    if (!over_) ape_at_end();
  }

 private:
  void declare(std::uint64_t n) {
    if (n > limit_) over_ = true;
  }
  void cut_short() { over_ = true; }

  Region plain(std::uint64_t off, std::uint64_t size) {
    size = std::min(size, off <= r_.size() ? r_.size() - off : 0);
    return {size, [this, off](std::uint64_t at, std::size_t n, unsigned char* out) {
              return r_.read(off + at, n, out);
            }};
  }

  // An ID3v2 tag at `at`: every frame's declared size (and the size it unpacks to). Where the tag is
  // unsynchronised as a whole (versions 2 and 3), frame headers cannot be found without reading the tag,
  // so the tag's own size stands for its frames. Returns where the tag ends (`at` without a tag).
  std::uint64_t id3v2(std::uint64_t at) {
    unsigned char h[10];
    if (!r_.read(at, 10, h) || std::memcmp(h, "ID3", 3) != 0) return at;
    int version = h[3];
    if (version < 2 || version > 4 || h[5] & 0x0F) return at;
    if ((h[6] | h[7] | h[8] | h[9]) & 0x80) return at;
    std::uint64_t size = syncsafe(h + 6);
    std::uint64_t end = at + 10 + size + ((version == 4 && (h[5] & 0x10)) ? 10 : 0);
    std::uint64_t pos = at + 10;
    std::uint64_t frames_end = at + 10 + size;
    bool unsync = (h[5] & 0x80) && version < 4;
    if (unsync || (version == 2 && (h[5] & 0x40))) {
      declare(size);
      return end;
    }
    if (h[5] & 0x40) {  // extended header
      unsigned char e[4];
      if (!r_.read(pos, 4, e)) return end;
      pos += version == 3 ? 4 + be(e, 4) : syncsafe(e);
    }
    const int header = version == 2 ? 6 : 10;
    for (std::uint64_t count = 0; pos + header <= frames_end; ++count) {
      if (count >= kMaxEntries) return cut_short(), end;
      unsigned char f[10];
      if (!r_.read(pos, header, f) || f[0] == 0) break;
      std::uint64_t frame_size;
      if (version == 2) {
        frame_size = be(f + 3, 3);
      } else if (version == 3 || ((f[4] | f[5] | f[6] | f[7]) & 0x80)) {
        frame_size = be(f + 4, 4);  // version 3, or a version-4 size some writers store unsynchronised
      } else {
        frame_size = syncsafe(f + 4);
      }
      declare(frame_size);
      // The size the frame's data has once unpacked, which TagLib allocates too.
      bool unpacked = version == 3 ? (f[9] & 0x80) : version == 4 && (f[9] & 0x01);
      unsigned char d[4];
      if (unpacked && frame_size >= 4 && r_.read(pos + header, 4, d)) declare(version == 3 ? be(d, 4) : syncsafe(d));
      if (over_) break;
      pos += header + frame_size;
    }
    return end;
  }

  // The format after any leading ID3v2 tag.
  void body(std::uint64_t at) {
    unsigned char h[16];
    if (!r_.read(at, 12, h)) return;
    if (std::memcmp(h, "OggS", 4) == 0) return ogg(at);
    if (std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WAVE", 4) == 0) return riff(at, false);
    if (std::memcmp(h, "FORM", 4) == 0 && (std::memcmp(h + 8, "AIFF", 4) == 0 || std::memcmp(h + 8, "AIFC", 4) == 0))
      return riff(at, true);
    if (std::memcmp(h + 4, "ftyp", 4) == 0) return mp4(at, r_.size(), 0);
    if (r_.read(at, 16, h) && std::memcmp(h, kAsfHeader, 16) == 0) return asf(at);
    for (std::uint64_t off = at; off <= at + kMaxJunk; ++off) {
      if (r_.magic(off, "fLaC")) return flac(off + 4);
    }
  }

  void flac(std::uint64_t pos) {
    for (std::uint64_t count = 0;; ++count) {
      if (count >= kMaxEntries) return cut_short();
      unsigned char b[4];
      if (!r_.read(pos, 4, b)) return;
      std::uint64_t len = be(b + 1, 3);
      int type = b[0] & 0x7F;
      if (type == 4) xiph_comment(plain(pos + 4, len), 0);
      if (type == 6) flac_picture(plain(pos + 4, len), 0);
      if (over_ || (b[0] & 0x80)) return;
      pos += 4 + len;
    }
  }

  // A FLAC picture block's lengths: its type, its MIME type, its description, its data.
  void flac_picture(const Region& g, std::uint64_t pos) {
    unsigned char b[4];
    if (!g.read(pos + 4, 4, b)) return;
    std::uint64_t mime = be(b, 4);
    declare(mime);
    pos += 8 + mime;
    if (over_ || !g.read(pos, 4, b)) return;
    std::uint64_t desc = be(b, 4);
    declare(desc);
    pos += 4 + desc + 16;
    if (!over_ && g.read(pos, 4, b)) declare(be(b, 4));
  }

  // A Vorbis comment starting `pos` bytes into the region: the vendor text and each comment.
  void xiph_comment(const Region& g, std::uint64_t pos) {
    unsigned char b[4];
    if (!g.read(pos, 4, b)) return;
    std::uint64_t vendor = le(b, 4);
    declare(vendor);
    pos += 4 + vendor;
    if (over_ || !g.read(pos, 4, b)) return;
    std::uint64_t count = le(b, 4);
    pos += 4;
    for (std::uint64_t k = 0; k < count && !over_; ++k) {
      if (k >= kMaxEntries) return cut_short();
      if (!g.read(pos, 4, b)) return;
      std::uint64_t len = le(b, 4);
      declare(len);
      pos += 4 + len;
    }
  }

  // The comment packet (the second) of the first logical stream, gathered from its pages as stretches of
  // the file, then read as the codec lays it out.
  void ogg(std::uint64_t pos) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;  // (file offset, length) of packet 1
    std::uint64_t total = 0;
    int packet = 0;
    unsigned char first[8] = {};
    std::size_t first_len = 0;
    std::uint32_t serial = 0;
    bool done = false;
    for (std::uint64_t count = 0; !done; ++count) {
      if (count >= kMaxEntries) return cut_short();
      unsigned char h[27];
      if (!r_.read(pos, 27, h) || std::memcmp(h, "OggS", 4) != 0) break;
      unsigned char lacing[255];
      int segments = h[26];
      if (!r_.read(pos + 27, segments, lacing)) break;
      std::uint32_t this_serial = static_cast<std::uint32_t>(le(h + 14, 4));
      if (count == 0) serial = this_serial;
      std::uint64_t data = pos + 27 + segments;
      std::uint64_t page_len = 0;
      for (int k = 0; k < segments; ++k) page_len += lacing[k];
      if (this_serial == serial) {
        std::uint64_t off = data;
        std::uint64_t run_start = data, run = 0;
        for (int k = 0; k < segments && !done; ++k) {
          if (packet == 0 && first_len < sizeof first) {
            unsigned char tmp[8];
            std::size_t n = std::min<std::size_t>(lacing[k], sizeof first - first_len);
            if (r_.read(off, n, tmp)) std::memcpy(first + first_len, tmp, n), first_len += n;
          }
          if (packet == 1) run += lacing[k];
          off += lacing[k];
          if (lacing[k] < 255) {
            if (packet == 1) done = true;
            ++packet;
            if (packet == 1) run_start = off, run = 0;
          }
        }
        if (packet >= 1 && run) spans.emplace_back(run_start, run), total += run;
      }
      pos = data + page_len;
    }
    std::uint64_t skip;
    if (first_len >= 7 && std::memcmp(first, "\x01vorbis", 7) == 0) skip = 7;
    else if (first_len >= 8 && std::memcmp(first, "OpusHead", 8) == 0) skip = 8;
    else if (first_len >= 8 && std::memcmp(first, "Speex   ", 8) == 0) skip = 0;
    else if (first_len >= 5 && std::memcmp(first, "\x7F" "FLAC", 5) == 0) skip = 4;
    else return;
    Region g{total, [this, spans](std::uint64_t at, std::size_t n, unsigned char* out) {
               for (const auto& [off, len] : spans) {
                 if (n == 0) return true;
                 if (at >= len) {
                   at -= len;
                   continue;
                 }
                 std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, len - at));
                 if (!r_.read(off + at, take, out)) return false;
                 out += take, n -= take, at = 0;
               }
               return n == 0;
             }};
    xiph_comment(g, skip);
  }

  // RIFF (little-endian sizes) or AIFF (big-endian): the texts of a LIST INFO chunk and an ID3v2 chunk.
  void riff(std::uint64_t at, bool aiff) {
    std::uint64_t pos = at + 12;
    for (std::uint64_t count = 0; !over_; ++count) {
      if (count >= kMaxEntries) return cut_short();
      unsigned char c[12];
      if (!r_.read(pos, 8, c)) return;
      std::uint64_t len = aiff ? be(c + 4, 4) : le(c + 4, 4);
      if (std::memcmp(c, "ID3 ", 4) == 0 || std::memcmp(c, "id3 ", 4) == 0) {
        id3v2(pos + 8);
      } else if (!aiff && std::memcmp(c, "LIST", 4) == 0 && r_.read(pos + 8, 4, c + 8) &&
                 std::memcmp(c + 8, "INFO", 4) == 0) {
        std::uint64_t sub = pos + 12, end = pos + 8 + len;
        for (std::uint64_t k = 0; sub + 8 <= end && !over_; ++k) {
          if (k >= kMaxEntries) return cut_short();
          unsigned char s[8];
          if (!r_.read(sub, 8, s)) break;
          std::uint64_t n = le(s + 4, 4);
          declare(n);
          sub += 8 + n + (n & 1);
        }
      }
      pos += 8 + len + (len & 1);
    }
  }

  // MP4 atoms: down moov, udta, meta to ilst, whose children are the items. Depth: 0 the file, 1 moov,
  // 2 udta, 3 meta, 4 ilst.
  void mp4(std::uint64_t pos, std::uint64_t end, int depth) {
    for (std::uint64_t count = 0; pos + 8 <= end && !over_; ++count) {
      if (count >= kMaxEntries) return cut_short();
      unsigned char a[16];
      if (!r_.read(pos, 8, a)) return;
      std::uint64_t len = be(a, 4);
      std::uint64_t header = 8;
      if (len == 1) {
        if (!r_.read(pos + 8, 8, a + 8)) return;
        len = be(a + 8, 8);
        header = 16;
      } else if (len == 0) {
        len = end - pos;
      }
      if (len < header) return;
      std::string_view name(reinterpret_cast<const char*>(a + 4), 4);
      std::uint64_t next = len > end - pos ? end : pos + len;
      if (depth == 4) {
        declare(len);
      } else if ((depth == 0 && name == "moov") || (depth == 1 && name == "udta") || (depth == 3 && name == "ilst")) {
        mp4(pos + header, next, depth + 1);
      } else if ((depth == 1 || depth == 2) && name == "meta") {  // in udta, or straight in moov
        mp4(pos + header + 4, next, 3);                          // a full atom: version and flags first
      }
      pos = next;
    }
  }

  // ASF: the attributes of the Metadata and Metadata Library objects inside the Header Extension, whose
  // data lengths are 32-bit (those of the Extended Content Description are 16-bit and cannot exceed it).
  void asf(std::uint64_t at) {
    unsigned char h[30];
    if (!r_.read(at, 30, h)) return;
    std::uint64_t header_end = at + std::min<std::uint64_t>(le(h + 16, 8), r_.size() - at);
    std::uint64_t count = le(h + 24, 4);
    std::uint64_t pos = at + 30;
    for (std::uint64_t k = 0; k < count && pos + 24 <= header_end && !over_; ++k) {
      if (k >= kMaxEntries) return cut_short();
      unsigned char o[24];
      if (!r_.read(pos, 24, o)) return;
      std::uint64_t len = le(o + 16, 8);
      if (len < 24 || len > header_end - pos) return;
      if (std::memcmp(o, kExtension, 16) == 0) {
        std::uint64_t sub = pos + 46, end = pos + len;
        for (std::uint64_t j = 0; sub + 24 <= end && !over_; ++j) {
          if (j >= kMaxEntries) return cut_short();
          unsigned char s[24];
          if (!r_.read(sub, 24, s)) break;
          std::uint64_t sub_len = le(s + 16, 8);
          if (sub_len < 24 || sub_len > end - sub) break;
          if (std::memcmp(s, kMetadata, 16) == 0 || std::memcmp(s, kLibrary, 16) == 0) asf_attributes(sub + 24);
          sub += sub_len;
        }
      }
      pos += len;
    }
  }

  void asf_attributes(std::uint64_t pos) {
    unsigned char b[12];
    if (!r_.read(pos, 2, b)) return;
    std::uint64_t count = le(b, 2);
    pos += 2;
    for (std::uint64_t k = 0; k < count && !over_; ++k) {
      if (!r_.read(pos, 12, b)) return;
      std::uint64_t name = le(b + 4, 2), data = le(b + 8, 4);
      declare(data);
      pos += 12 + name + data;
    }
  }

  // An APEv2 tag at the end of the file, before an ID3v1 tag when there is one.
  void ape_at_end() {
    std::uint64_t size = r_.size();
    std::uint64_t footer = 0;
    if (size >= 32 && r_.magic(size - 32, "APETAGEX")) {
      footer = size - 32;
    } else if (size >= 160 && r_.magic(size - 128, "TAG") && r_.magic(size - 160, "APETAGEX")) {
      footer = size - 160;
    } else {
      return;
    }
    unsigned char f[32];
    if (!r_.read(footer, 32, f)) return;
    std::uint64_t tag_size = le(f + 12, 4), count = le(f + 16, 4);
    if (tag_size < 32 || tag_size - 32 > footer) return;
    std::uint64_t pos = footer + 32 - tag_size;
    for (std::uint64_t k = 0; k < count && pos + 8 < footer && !over_; ++k) {
      if (k >= kMaxEntries) return cut_short();
      unsigned char b[8];
      if (!r_.read(pos, 8, b)) return;
      std::uint64_t value = le(b, 4);
      declare(value);
      std::uint64_t key_end = pos + 8;
      unsigned char c = 1;
      while (key_end < footer && r_.read(key_end, 1, &c) && c != 0) ++key_end;
      pos = key_end + 1 + value;
    }
  }

  Reader& r_;
  std::uint64_t limit_;
  bool over_ = false;
};

}  // namespace

bool asf_header_sound(TagLib::IOStream& stream) {
  Reader r(stream);
  unsigned char h[30];
  if (!r.read(0, 30, h) || std::memcmp(h, kAsfHeader, 16) != 0) return false;
  std::uint64_t end = std::min(le(h + 16, 8), r.size());
  if (end < 30) return false;
  std::uint64_t count = le(h + 24, 4);
  std::uint64_t pos = 30;
  for (std::uint64_t k = 0; k < count; ++k) {
    unsigned char o[24];
    if (pos + 24 > end || !r.read(pos, 24, o)) return false;
    std::uint64_t len = le(o + 16, 8);
    if (len < 24 || len > end - pos) return false;
    if (std::memcmp(o, kContentDescription, 16) == 0 && !asf_records_fit(r, pos + 24, pos + len, true)) return false;
    if (std::memcmp(o, kExtension, 16) == 0) {
      unsigned char d[4];
      if (len < 46 || !r.read(pos + 42, 4, d) || le(d, 4) > len - 46) return false;
      std::uint64_t sub = pos + 46, sub_end = sub + le(d, 4);
      while (sub < sub_end) {
        unsigned char s[24];
        if (sub + 24 > sub_end || !r.read(sub, 24, s)) return false;
        std::uint64_t sub_len = le(s + 16, 8);
        if (sub_len < 24 || sub_len > sub_end - sub) return false;
        bool attributes = std::memcmp(s, kMetadata, 16) == 0 || std::memcmp(s, kLibrary, 16) == 0;
        if (attributes && !asf_records_fit(r, sub + 24, sub + sub_len, false)) return false;
        sub += sub_len;
      }
    }
    pos += len;
  }
  return true;
}

bool declared_items_within(TagLib::IOStream& stream, std::uint64_t limit) {
  Reader reader(stream);
  Walk walk(reader, limit);
  walk.run();
  return !walk.over();
}

}  // namespace vesk::audio_tags
