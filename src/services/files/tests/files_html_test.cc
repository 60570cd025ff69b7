// Web-page text: decoding by mark, declared charset, UTF-8 or windows-1252; inlining of local resources.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/base64.h"
#include "base/text_codec.h"
#include "files_support.h"
#include "services/files/html.h"

namespace vesk::files {
namespace {

using base::base64_encode;
using base::encoding_for_label;
using test::call;
using test::write_file;
using namespace std::string_literals;

// The answer kind is asserted before the text is compared, because a failed call answers with a
// bare message that cannot be parsed as JSON.
TEST(FilesHtml, LibreOfficePagesDecode) {
  test::RecordingApp app;
  for (const char* name : {"page-1252", "page-gb18030"}) {
    auto a = call(app, "read_html_source", {{"path", test::fixture_path(std::string(name) + ".html")}});
    ASSERT_EQ(a.kind, shell::Answer::Kind::Json) << a.body;
    EXPECT_EQ(test::json_of(a), test::fixture(std::string(name) + ".expected.html")) << name;
  }
  // Without its declaration the windows-1252 page is not UTF-8 and falls back to windows-1252.
  std::string bytes = test::fixture("page-1252.html");
  std::string expected = test::fixture("page-1252.expected.html");
  // Decoding leaves the declaration in the text, so it is cut from the input and from the expected
  // page alike. Its 22 bytes are "; " (2), "charset=" (8) and "windows-1252" (12).
  auto strip = [](std::string s) {
    auto at = s.find("; charset=windows-1252");
    if (at != std::string::npos) s.erase(at, 22);
    return s;
  };
  EXPECT_EQ(decode_html_bytes(strip(bytes)), strip(expected));
  // The inliner reads UTF-8 only.
  auto a = call(app, "read_html_inlined", {{"path", test::fixture_path("page-1252.html")}});
  // This command does not go through the charset rules, so the page that read_html_source accepted
  // above is refused here.
  EXPECT_EQ(a.body, "stream did not contain valid UTF-8");
}

// The cases pin the order of the rules: a mark wins, then a declared charset that is known, then
// UTF-8 if the bytes are valid, and windows-1252 takes what is left. An unknown label is passed
// over, not refused.
TEST(FilesHtml, DecodingRules) {
  // The padding pushes a declaration too far into the page to be looked for. The gbk bytes c4 e3
  // behind it therefore come out as two windows-1252 letters instead of one Chinese character.
  const std::string pad(8200, ' ');
  struct Case {
    std::string name;
    std::string bytes;
    std::string text;
  };
  // The s suffix keeps zero bytes that would otherwise end the literal. Some literals are split
  // because a hex escape would swallow a following letter such as "a". The utf-16 case is 15
  // bytes: "ch" (63 68) reads as U+6863, seven such units form, and one byte is left over.
  const Case cases[] = {
      {"empty", "", ""},
      {"one byte is no mark", "\xff", "\xc3\xbf"},
      {"bare UTF-16LE mark", "\xff\xfe", ""},
      {"two marks",
       "\xef\xbb\xbf\xff\xfe"
       "A\0"s,
       "A"},
      {"UTF-16BE mark", "\xfe\xff\0h\0i"s, "hi"},
      {"UTF-8 mark, bad bytes replaced",
       "\xef\xbb\xbf"
       "a\xff",
       "a\xef\xbf\xbd"},
      {"declared gbk", "<meta charset=\"gbk\">\xc4\xe3\x80",
       "<meta charset=\"gbk\">\xe4\xbd\xa0\xe2\x82\xac"},
      {"declared too late", pad + "<meta charset=gbk>\xc4\xe3", pad + "<meta charset=gbk>\xc3\x84\xc3\xa3"},
      {"content attribute", "<meta content=\"text/html; CHARSET=Shift_JIS\">\x82\xa0",
       "<meta content=\"text/html; CHARSET=Shift_JIS\">\xe3\x81\x82"},
      {"first declaration decides", "charset=bogus charset=gbk \xc3\xa9",
       "charset=bogus charset=gbk \xc3\xa9"},
      {"unknown label, not UTF-8", "charset=bogus \xe9", "charset=bogus \xc3\xa9"},
      {"replacement encoding", "<meta charset=iso-2022-kr>abc", "\xef\xbf\xbd"},
      // as Node's TextDecoder("utf-16le") gives it; the odd last byte becomes U+FFFD
      {"utf-16 label is UTF-16LE", "charset=utf-16 "s,
       test::unhex("e6a1a3e789a1e695b3e3b5b4e791b5e2b5a6e398b1efbfbd")},
      {"valid UTF-8 unchanged", "caf\xc3\xa9", "caf\xc3\xa9"},
      {"invalid UTF-8 as windows-1252", "caf\xe9 \x80", "caf\xc3\xa9 \xe2\x82\xac"},
  };
  // Both sides are compared as hex, so a failure shows exact bytes even where the text holds marks
  // or invalid sequences.
  for (const auto& c : cases) EXPECT_EQ(test::hex(decode_html_bytes(c.bytes)), test::hex(c.text)) << c.name;
}

// The label is returned as written, so "Big5" keeps its capital. Blanks before and after an
// opening quote are skipped, and a declaration with no label does not end the search: "charset= ;
// charset=koi8-r" gives koi8-r.
TEST(FilesHtml, CharsetDeclarations) {
  const std::pair<std::string, std::string> cases[] = {
      {"<meta charset=\"gbk\">", "gbk"},
      {"CHARSET = 'Big5'", "Big5"},
      {"charset=\t\" utf-8\"", "utf-8"},
      {"charset= ; charset=koi8-r", "koi8-r"},
      {"char\xc5\xbf"
       "et=gbk",
       "gbk"},                                           // the long s folds to s
      {"charset=\xc5\xbfhift_jis", "\xc5\xbfhift_jis"},  // and is part of the label, which then is unknown
      {"charset:utf-8", ""},
      {"no declaration", ""},
  };
  for (const auto& [text, label] : cases) {
    auto got = find_charset_label(text);
    // A missing declaration is written as an empty label in the table, which value_or produces
    // here.
    EXPECT_EQ(got.value_or(""), label) << text;
  }
  // The label lookup does not fold the long s, unlike the search for the word charset.
  EXPECT_EQ(encoding_for_label("\xc5\xbfhift_jis"), nullptr);
}

// The cap is inclusive: a file of exactly kHtmlSourceCap bytes is read, and one byte more is
// refused.
TEST(FilesHtml, SourceSizeCap) {
  test::TempDir dir;
  for (std::size_t size : {kHtmlSourceCap, kHtmlSourceCap + 1}) {
    std::string p = dir / "big.html";
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Extending an empty file gives the wanted size without writing data. It reads back as zero
    // bytes, each decoding to one byte of text, which is why the result's size can be compared
    // with the file's.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
    auto r = read_html_source(p);
    if (size == kHtmlSourceCap) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r->size(), size);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), "HTML file is too large");
    }
  }
  EXPECT_EQ(read_html_source(dir / "none.html").error(), "No such file or directory (os error 2)");
}

TEST(FilesHtml, InliningRewritesLocalReferences) {
  test::RecordingApp app;
  test::TempDir dir;
  std::filesystem::create_directories(dir / "pics");
  write_file(dir / "pics/a.png", "PNG");
  write_file(dir / "font.woff2", "WOF");
  write_file(dir / "favicon.ico", "ICO");
  write_file(dir / "blob.dat", "DAT");
  write_file(dir / "style.css", "CSS");
  ::mkfifo((dir / "pipe.png").c_str(), 0600);
  // The three bytes "PNG" encode to UE5H. The type in the prefix comes from the file's name, since
  // the content is no real image.
  const std::string png = "data:image/png;base64," + base64_encode("PNG");
  struct Case {
    std::string html;
    std::string out;
  };
  // A rewritten reference loses its query and fragment and ends up in double quotes, whatever
  // quotes it had. A reference that is not inlined stays byte for byte, single quotes included.
  // href counts on a link element but not on an anchor, and unquoted values and srcset are left
  // alone.
  const Case cases[] = {
      {"<img src='pics/a.png?v=2#top'>", "<img src=\"" + png + "\">"},
      {"<IMG SRC = 'pics/a.png'>", "<IMG SRC = \"" + png + "\">"},
      {"<img data-src=\"pics/a.png\">", "<img data-src=\"" + png + "\">"},
      {"@font-face{src:url( 'font.woff2' )}",
       "@font-face{src:url(\"data:font/woff2;base64," + base64_encode("WOF") + "\")}"},
      {"<link rel=\"icon\" href=\"favicon.ico\">",
       "<link rel=\"icon\" href=\"data:image/x-icon;base64," + base64_encode("ICO") + "\">"},
      {"<LINK rel=stylesheet HREF='style.css'>",
       "<LINK rel=stylesheet HREF=\"data:text/css;base64," + base64_encode("CSS") + "\">"},
      {"<img src=\"blob.dat\">",
       "<img src=\"data:application/octet-stream;base64," + base64_encode("DAT") + "\">"},
      {"<img src=\"" + dir / "pics/a.png" + "\">", "<img src=\"" + png + "\">"},
      {"<img src=\"missing.png\">", "<img src=\"missing.png\">"},
      {"<img src='HTTP://pics/a.png'>", "<img src='HTTP://pics/a.png'>"},
      {"<img src=\"\">", "<img src=\"\">"},
      {"<img src=pics/a.png>", "<img src=pics/a.png>"},
      {"<img src=\"https://x/a.png\"><img src=\"#a\"><img src=\"data:x\">",
       "<img src=\"https://x/a.png\"><img src=\"#a\"><img src=\"data:x\">"},
      {"<img src=\"pipe.png\">", "<img src=\"pipe.png\">"},    // a pipe is not read: no wait
      {"<img src=\"/dev/zero\">", "<img src=\"/dev/zero\">"},  // nor a device
      {"<img src=\"pics\">", "<img src=\"pics\">"},
      {"<a href=\"pics/a.png\">", "<a href=\"pics/a.png\">"},
      {"<img srcset=\"pics/a.png 1x\">", "<img srcset=\"pics/a.png 1x\">"},
  };
  // Relative references are resolved against the folder passed as the second argument.
  for (const auto& c : cases) {
    EXPECT_EQ(inline_html_resources(c.html, dir.path()), c.out) << c.html;
  }
  // Through the command, the page's own folder is the base for pics/a.png, and a leading UTF-8
  // mark stays in the answer.
  write_file(dir / "page.html", "\xef\xbb\xbf<img src='pics/a.png'>");
  auto a = call(app, "read_html_inlined", {{"path", dir / "page.html"}});
  EXPECT_EQ(test::json_of(a), "\xef\xbb\xbf<img src=\"" + png + "\">");
  EXPECT_EQ(call(app, "read_html_inlined", {{"path", dir / "none.html"}}).body,
            "No such file or directory (os error 2)");
}

// The extension is matched without regard to case. A name that only starts with a dot has no
// extension, a trailing slash is ignored, and anything unlisted falls back to
// application/octet-stream.
TEST(FilesHtml, MimeTable) {
  const std::pair<const char*, const char*> cases[] = {
      {"a.PNG", "image/png"},
      {"a.jpeg", "image/jpeg"},
      {"x/y.svg", "image/svg+xml"},
      {"f.mjs", "application/javascript"},
      {"v.webm", "video/webm"},
      {"s.mp3", "audio/mpeg"},
      {"notes.txt", "application/octet-stream"},
      {".png", "application/octet-stream"},
      {"noext", "application/octet-stream"},
      {"dir.png/", "image/png"},
  };
  for (const auto& [path, mime] : cases) EXPECT_EQ(mime_for_extension(path), mime) << path;
}

}  // namespace
}  // namespace vesk::files
