/*
 * Turns a local HTML page into text along two separate paths. One reads the file under a size cap
 * and settles its encoding, so a page in a legacy charset still yields text. The other accepts
 * UTF-8 alone and rewrites references to local files as data: URIs, in three scans where each
 * works on the output of the one before. The patterns are matched by hand: a Cursor walks the text
 * by code point, a matcher fills a Match with byte offsets, and replace_all splices in the new
 * text. A reference that cannot be read stays as written.
 */
#include "services/files/html.h"

#include <unicode/uchar.h>

#include "base/base64.h"
#include "base/text_codec.h"
#include "base/utf8.h"
#include "platform/file_reader.h"
#include "services/files/path_names.h"

namespace vesk::files {

using base::Encoding;
using base::EncodingId;
using base::base64_encode;
using base::decode;
using base::decode_sniffing_bom;
using base::encoding_for_label;
using base::encoding_of;
using base::is_utf8;
using base::next_code_point;
using base::utf8_lossy;
using base::Error;
using base::Result;

namespace {

// Unicode White_Space, the class the page's patterns use for \s and the trimming of references.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Unicode \w: alphabetic, marks, decimal digits, connector punctuation, join controls.
bool is_word(char32_t c) {
  // ASCII is settled here, so the ICU lookups below run only for code points from 0x80 up.
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC) || u_hasBinaryProperty(cp, UCHAR_JOIN_CONTROL)) return true;
  switch (u_charType(cp)) {
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_CONNECTOR_PUNCTUATION:
      return true;
    default:
      return false;
  }
}

// Case-insensitive equality with a lower-case ASCII letter or symbol, as simple case folding has it
// (the long s folds to s, the Kelvin sign to k).
bool folds_to(char32_t c, char k) {
  if (c == static_cast<char32_t>(k)) return true;
  if (k >= 'a' && k <= 'z' && c == static_cast<char32_t>(k - 'a' + 'A')) return true;
  // Because of these two a keyword can take more bytes than it has letters: "src" written with a
  // long s is four bytes long. Callers must therefore go on from the offset keyword() returns, not
  // add the keyword's length.
  return (k == 's' && c == 0x17F) || (k == 'k' && c == 0x212A);
}

// Positions are byte offsets that must sit on the start of a code point, and at() and next() need
// a position before the end, so callers test at_end first. The text is only viewed and must
// outlive the cursor.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : t_(text) {}
  bool at_end(std::size_t pos) const { return pos >= t_.size(); }
  char32_t at(std::size_t pos) const {
    std::size_t p = pos;
    return next_code_point(t_, p);
  }
  std::size_t next(std::size_t pos) const {
    std::size_t p = pos;
    (void)next_code_point(t_, p);
    return p;
  }
  std::size_t prev(std::size_t pos) const {
    // Backs over UTF-8 continuation bytes (10xxxxxx) to the lead byte: from offset 2, just after
    // C3 A9, it returns 0. Position 0 stays 0.
    while (pos > 0 && (static_cast<unsigned char>(t_[--pos]) & 0xC0) == 0x80) {
    }
    return pos;
  }
  // End of the keyword at pos, case-insensitively, or npos.
  std::size_t keyword(std::size_t pos, std::string_view kw) const {
    for (char k : kw) {
      if (at_end(pos) || !folds_to(at(pos), k)) return std::string_view::npos;
      pos = next(pos);
    }
    return pos;
  }
  std::size_t skip_space(std::size_t pos) const {
    while (!at_end(pos) && is_space(at(pos))) pos = next(pos);
    return pos;
  }
  // `"..."` or `'...'` at pos: the value's bounds and the end past the closing quote.
  bool quoted(std::size_t pos, std::size_t& v0, std::size_t& v1, std::size_t& end) const {
    if (at_end(pos) || (t_[pos] != '"' && t_[pos] != '\'')) return false;
    // A byte search is enough, since an ASCII quote cannot occur inside a multi-byte UTF-8
    // sequence. The value may be empty or hold the other kind of quote.
    auto close = t_.find(t_[pos], pos + 1);
    if (close == std::string_view::npos) return false;
    v0 = pos + 1;
    v1 = close;
    end = close + 1;
    return true;
  }
  std::string_view slice(std::size_t a, std::size_t b) const { return t_.substr(a, b - a); }

 private:
  std::string_view t_;
};

// All offsets count from the start of the scanned text. For `src = "a.png"` at 0: prefix_end 6,
// ref0 7, ref1 12, end 13.
struct Match {
  std::size_t start, end;  // the whole match
  std::size_t prefix_end;  // end of the group kept as written (src= or <link ... href=)
  std::size_t ref0, ref1;  // the reference
};

// (src\s*=\s*)("([^"]*)"|'([^']*)') at pos.
bool match_src(const Cursor& c, std::size_t pos, Match& m) {
  std::size_t p = c.keyword(pos, "src");
  if (p == std::string_view::npos) return false;
  p = c.skip_space(p);
  if (c.at_end(p) || c.at(p) != '=') return false;
  p = c.skip_space(p + 1);
  std::size_t v0, v1, end;
  if (!c.quoted(p, v0, v1, end)) return false;
  m = {pos, end, p, v0, v1};
  return true;
}

// url\(\s*['"]?([^'")]+)['"]?\s*\) at pos. The greedy choices of the pattern reduce to three candidate
// starts of the reference, tried in the order the pattern prefers them.
bool match_url(const Cursor& c, std::size_t pos, Match& m) {
  std::size_t p = c.keyword(pos, "url(");
  if (p == std::string_view::npos) return false;
  auto is_quote = [&](std::size_t q) { return !c.at_end(q) && (c.at(q) == '"' || c.at(q) == '\''); };
  // White space does not end the run, so `url( a.png )` yields "a.png " with its trailing blank;
  // resource_to_data_uri trims it.
  auto run_end = [&](std::size_t q) {
    while (!c.at_end(q)) {
      char32_t ch = c.at(q);
      if (ch == '"' || ch == '\'' || ch == ')') break;
      q = c.next(q);
    }
    return q;
  };
  auto tail = [&](std::size_t q) -> std::size_t {
    if (is_quote(q)) q = c.next(q);
    q = c.skip_space(q);
    if (c.at_end(q) || c.at(q) != ')') return std::string_view::npos;
    return q + 1;
  };
  std::size_t ws_end = c.skip_space(p);
  std::size_t starts[3];
  int n = 0;
  if (is_quote(ws_end))
    starts[n++] = c.next(ws_end);
  else
    starts[n++] = ws_end;
  // The pattern may give one white space back to the reference. In `url( )` the first start has an
  // empty run, but from the blank the match succeeds with " " as its reference.
  if (ws_end > p) starts[n++] = c.prev(ws_end);
  for (int k = 0; k < n; ++k) {
    std::size_t r0 = starts[k];
    std::size_t r1 = run_end(r0);
    if (r1 == r0) continue;
    std::size_t end = tail(r1);
    if (end == std::string_view::npos) continue;
    m = {pos, end, pos, r0, r1};
    return true;
  }
  return false;
}

// (<link\b[^>]*\bhref\s*=\s*)("([^"]*)"|'([^']*)') at pos; [^>]* is greedy, so the last href of the tag
// that fits wins.
bool match_link(const Cursor& c, std::size_t pos, Match& m) {
  std::size_t p = c.keyword(pos, "<link");
  if (p == std::string_view::npos) return false;
  // The word boundary after the name: "<links" is rejected, "<link>" and "<link-x" pass.
  if (!c.at_end(p) && is_word(c.at(p))) return false;
  std::size_t limit = p;
  while (!c.at_end(limit) && c.at(limit) != '>') limit = c.next(limit);
  // \bhref needs a non-word character before it, so the tag's own name never counts.
  for (std::size_t q = limit; q > p; q = c.prev(q)) {
    if (is_word(c.at(c.prev(q)))) continue;
    std::size_t h = c.keyword(q, "href");
    if (h == std::string_view::npos) continue;
    h = c.skip_space(h);
    if (c.at_end(h) || c.at(h) != '=') continue;
    h = c.skip_space(h + 1);
    std::size_t v0, v1, end;
    // Only the start of href is bound by the first ">". The value may run past it, as in
    // href="a>b.css".
    if (c.quoted(h, v0, v1, end)) {
      m = {pos, end, h, v0, v1};
      return true;
    }
  }
  return false;
}

// `copied` marks how much of the input has reached the output. `candidate` is a cheap test of one
// byte that spares most positions the full match. With quote_prefix the text up to prefix_end is
// kept and the URI put in double quotes, whichever quotes were there; otherwise the whole match
// becomes a new url().
template <class Matcher>
std::string replace_all(std::string_view text, const std::string& base, Matcher match, bool quote_prefix,
                        bool (*candidate)(char)) {
  Cursor c(text);
  std::string out;
  std::size_t copied = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    Match m;
    if (candidate(text[pos]) && match(c, pos, m)) {
      auto uri = resource_to_data_uri(c.slice(m.ref0, m.ref1), base);
      if (uri) {
        out.append(text.substr(copied, m.start - copied));
        if (quote_prefix) {
          out.append(c.slice(m.start, m.prefix_end));
          out += '"';
          out += *uri;
          out += '"';
        } else {
          out += "url(\"";
          out += *uri;
          out += "\")";
        }
        // Moves only on a replacement. After a failed lookup the matched text stays in the pending
        // stretch and is copied unchanged later.
        copied = m.end;
      }
      // Goes past the match in both cases, so nothing inside a matched reference is scanned again
      // in this pass.
      pos = m.end;
      continue;
    }
    pos = c.next(pos);
  }
  out.append(text.substr(copied));
  return out;
}

// First bytes of a code point that could start each pattern (the long s is C5 BF, the Kelvin sign E2 84 AA).
bool src_candidate(char b) { return b == 's' || b == 'S' || b == '\xC5'; }
// folds_to knows no non-ASCII form of "u" or "<", so these two need no extra lead byte as src
// does.
bool url_candidate(char b) { return b == 'u' || b == 'U'; }
bool link_candidate(char b) { return b == '<'; }

}  // namespace

// Searches the whole text, not just meta tags, and takes the first declaration with a non-empty
// label. Both `<meta charset="gbk">` and `content="text/html; charset=gbk"` give "gbk".
std::optional<std::string> find_charset_label(std::string_view text) {
  Cursor c(text);
  auto is_label_char = [](char32_t ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '.' ||
           ch == '_' || ch == '-' || ch == 0x17F || ch == 0x212A;
  };
  for (std::size_t pos = 0; pos < text.size(); pos = c.next(pos)) {
    char b = text[pos];
    if (b != 'c' && b != 'C') continue;
    std::size_t p = c.keyword(pos, "charset");
    if (p == std::string_view::npos) continue;
    p = c.skip_space(p);
    if (c.at_end(p) || c.at(p) != '=') continue;
    p = c.skip_space(p + 1);
    // The opening quote is optional and no closing one is required; the label simply ends at the
    // first character outside its set.
    if (!c.at_end(p) && (c.at(p) == '"' || c.at(p) == '\'')) p = c.skip_space(p + 1);
    std::size_t q = p;
    while (!c.at_end(q) && is_label_char(c.at(q))) q = c.next(q);
    if (q == p) continue;
    return std::string(c.slice(p, q));
  }
  return std::nullopt;
}

// The order is the rule: a byte-order mark outranks a declared charset, which outranks the UTF-8
// test.
std::string decode_html_bytes(std::string_view bytes) {
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    return decode_sniffing_bom(encoding_of(EncodingId::Utf8), bytes.substr(3));
  }
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") {
    return decode_sniffing_bom(encoding_of(EncodingId::Utf16Le), bytes.substr(2));
  }
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF") {
    return decode_sniffing_bom(encoding_of(EncodingId::Utf16Be), bytes.substr(2));
  }
  // Lossy, because the window may cut a character in half or hold bytes of another encoding. ASCII
  // survives this, and that is enough to find the declaration.
  std::string window = utf8_lossy(bytes.substr(0, kCharsetWindow));
  if (auto label = find_charset_label(window)) {
    // An unknown label is ignored and the bytes go on to the UTF-8 test.
    if (const Encoding* enc = encoding_for_label(*label)) return *decode(*enc, bytes, false);
  }
  // Must come before windows-1252, which would read the UTF-8 bytes C3 A9 as two characters
  // instead of one "é".
  if (is_utf8(bytes)) return std::string(bytes);
  return *decode(encoding_of(EncodingId::Windows1252), bytes, false);
}

Result<std::string> read_html_source(const std::string& path) {
  // A huge file is refused before any of it is read.
  auto bytes = platform::read_file(path, kHtmlSourceCap, "HTML file is too large");
  if (!bytes.ok()) return bytes;
  return decode_html_bytes(*bytes);
}

std::string_view mime_for_extension(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTable[] = {
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"avif", "image/avif"},
      {"bmp", "image/bmp"},
      {"svg", "image/svg+xml"},
      {"ico", "image/x-icon"},
      {"css", "text/css"},
      {"js", "application/javascript"},
      {"mjs", "application/javascript"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"mp4", "video/mp4"},
      {"webm", "video/webm"},
      {"mp3", "audio/mpeg"},
  };
  constexpr std::string_view kDefault = "application/octet-stream";
  auto ext = extension_of(path);
  // The longest key has five characters, so the size limit loses no match and avoids copying a
  // long extension.
  if (!ext || !is_utf8(*ext) || ext->size() > 8) return kDefault;
  std::string lower(*ext);
  for (char& ch : lower) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  for (const auto& [e, mime] : kTable) {
    if (e == lower) return mime;
  }
  return kDefault;
}

// An empty result tells replace_all to leave the reference alone, whether it is blank, not a local
// file or unreadable.
std::optional<std::string> resource_to_data_uri(std::string_view ref, const std::string& base_dir) {
  Cursor c(ref);
  std::size_t a = 0, b = ref.size();
  while (a < b && is_space(c.at(a))) a = c.next(a);
  while (b > a && is_space(c.at(c.prev(b)))) b = c.prev(b);
  ref = ref.substr(a, b - a);
  if (ref.empty()) return std::nullopt;
  // "//" has to be caught here, or join_path would take a URL without a scheme for an absolute
  // path.
  for (std::string_view kept :
       {"http://", "https://", "data:", "//", "#", "mailto:", "javascript:", "blob:"}) {
    if (ref.substr(0, kept.size()) == kept) return std::nullopt;
  }
  // "a.woff2?v=3#x" becomes "a.woff2", which also gives mime_for_extension a plain extension. A
  // bare "?x" leaves only the folder, which is not a regular file, so it stays as written.
  ref = ref.substr(0, ref.find_first_of("?#"));
  std::string path = join_path(base_dir, ref);

  auto bytes = platform::read_file(path);
  if (!bytes.ok()) return std::nullopt;
  return "data:" + std::string(mime_for_extension(path)) + ";base64," + base64_encode(*bytes);
}

// Later passes meet the data: URIs of earlier ones and keep them, since resource_to_data_uri
// declines "data:". A linked stylesheet is embedded as it stands: url() references inside it are
// not expanded.
std::string inline_html_resources(std::string_view html, const std::string& base_dir) {
  std::string pass1 = replace_all(html, base_dir, match_src, true, src_candidate);
  std::string pass2 = replace_all(pass1, base_dir, match_url, false, url_candidate);
  return replace_all(pass2, base_dir, match_link, true, link_candidate);
}

Result<std::string> read_html_inlined(const std::string& path) {
  auto bytes = platform::read_file(path);
  if (!bytes.ok()) return bytes;
  if (!is_utf8(*bytes)) return Error{"stream did not contain valid UTF-8"};
  auto parent = parent_of(path);
  // For a bare "page.html" the parent is "", and references then resolve against the working
  // directory.
  std::string base = parent ? std::string(*parent) : std::string("/");
  return inline_html_resources(*bytes, base);
}

}  // namespace vesk::files
