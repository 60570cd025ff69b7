/*
 * Exercises the package index, ranged reads and the media scheme against prepared fixture packages
 * and archives built on the spot. Index and range tests go through a command table and compare raw
 * bytes or error texts; the archive an index returns is opened again with libzip, so its names,
 * contents and attributes are checked as a reader would see them. Scheme tests hex-encode a
 * package path and a part name into a request path and look at status, type, headers and body.
 * Limits are tried at the exact value and one past it, with forged declared sizes where the real
 * data would be too large or where the two must disagree.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <string>
#include <vector>

#include "scratch.h"
#include "services/office_package/office_package.h"
#include "services/office_package/zip_reader.h"
#include "test_app.h"
#include "zip_builder.h"

namespace vesk::office_package {
namespace {

using shell::Answer;
using test::make_zip;
using test::Part;

std::string crafted(const std::string& name) { return std::string(VESK_FIXTURES) + "/office/crafted/" + name; }

// The answer starts as an error, so a command that never replies is seen as "no answer". Draining
// comes before the return because the callback writes into the local `out`.
Answer call(const std::string& name, const shell::json& args) {
  vesk::test::RecordingApp app;
  static const shell::CommandTable table{command_rows()};
  Answer out = Answer::of_error("no answer");
  EXPECT_TRUE(table.dispatch(app, shell::CommandCall{name, "application/json", args.dump(), "main",
                                                     [&](Answer a) { out = std::move(a); }}));
  app.drain();
  return out;
}

// What the index promises about an entry beyond its bytes: the compression method, the system that
// made it, and the external attributes, whose upper 16 bits hold the file mode when that system is
// Unix.
struct Entry {
  std::string name;
  std::string data;
  std::uint16_t method = 0;
  std::uint32_t attributes = 0;
  std::uint8_t system = 0;
};

// Every entry of an archive in memory, as libzip reads it.
std::vector<Entry> entries_of(const std::string& zip) {
  // The archive reads from `zip`, which the caller's reference keeps alive for the whole function.
  // A failed open is recorded and gives an empty list, so callers that index into the result check
  // its size first.
  auto za = open_zip_bytes(zip);
  EXPECT_TRUE(za.ok()) << za.error();
  std::vector<Entry> out;
  if (!za.ok()) return out;
  zip_int64_t n = zip_get_num_entries(za->get(), 0);
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(n); ++i) {
    zip_stat_t st;
    zip_stat_index(za->get(), i, 0, &st);
    // st.name points into the archive's own memory, so it is copied into the entry here, before
    // the archive is closed.
    Entry e{st.name, "", st.comp_method};
    zip_file_get_external_attributes(za->get(), i, 0, &e.system, &e.attributes);
    bool over = false;
    // Passes the declared size along with the cap on the bytes really inflated; a part of exactly
    // kPartLimit still comes back whole.
    auto data = read_part_capped(za->get(), i, st.size, kPartLimit, over);
    EXPECT_TRUE(data.ok());
    if (data.ok()) e.data = *data;
    out.push_back(std::move(e));
  }
  return out;
}

// On a failure the error text is returned after being recorded, and it then fails to open as an
// archive in entries_of.
std::string index_of(const std::string& path) {
  Answer a = call("read_office_index", {{"path", path}});
  EXPECT_EQ(a.kind, Answer::Kind::Raw) << a.body;
  return a.body;
}

std::string index_error(const std::string& path) {
  Answer a = call("read_office_index", {{"path", path}});
  EXPECT_EQ(a.kind, Answer::Kind::Error) << path;
  return a.body;
}

TEST(OfficeIndex, KeepsEveryPartButTheMediaContentsStoredAsRegularFiles) {
  // The fixture's own entries serve as the reference, so contents are compared with what libzip
  // reads from the source package and not with copies kept in the test.
  auto original = entries_of(*vesk::test::slurp(crafted("picture.docx")));
  auto index = entries_of(index_of(crafted("picture.docx")));
  std::vector<std::string> names;
  for (const auto& e : index) names.push_back(e.name);
  // The folder entry word/media/ is gone; the order is the package's.
  EXPECT_EQ(names, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "word/document.xml",
                                             "word/_rels/document.xml.rels", "word/media/image1.png",
                                             "word/media/photo.JPG", "word/media/chart.emf"}));
  for (const auto& e : index) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.method, ZIP_CM_STORE);
    EXPECT_EQ(e.system, ZIP_OPSYS_UNIX);
    // The mode sits in the upper half of the attributes: S_IFREG | 0644 is octal 0100644, a
    // regular file its owner may write and others may read.
    EXPECT_EQ(e.attributes >> 16, S_IFREG | 0644u);
    if (is_media_part(e.name)) {
      EXPECT_EQ(e.data, "");
    } else {
      // Looked up by name, since the source still has the folder entry and positions differ. The
      // name list checked above ensures that each index entry is one of the expected parts.
      for (const auto& o : original) {
        if (o.name == e.name) {
          EXPECT_EQ(e.data, o.data);
        }
      }
    }
  }
}

TEST(OfficeIndex, WorkbookMediaAndCapitalExtensions) {
  vesk::test::TempDir dir("office");
  auto bytes = *vesk::test::slurp(crafted("sheet.xlsx"));
  // The same workbook bytes under three names: the extension is matched without regard to case,
  // and it need not agree with the content, as Doc.DocX is accepted while holding a workbook.
  for (const char* name : {"Book.XLSX", "Macros.xlsm", "Doc.DocX"}) {
    vesk::test::write_file(dir / name, bytes);
    auto index = entries_of(index_of(dir / name));
    ASSERT_EQ(index.size(), 3u) << name;
    EXPECT_EQ(index[1].data, "<workbook/>");
    EXPECT_EQ(index[2].name, "xl/media/image1.png");
    EXPECT_EQ(index[2].data, "");
  }
}

TEST(OfficeIndex, RefusesWhatIsNoWordOrWorkbookPackage) {
  vesk::test::TempDir dir("office");
  auto zip = *vesk::test::slurp(crafted("picture.docx"));
  // These are all a valid package under the wrong name, so the refusal can come from the extension
  // alone. Just the last extension counts, which is why a.docx.pptx fails, and "docx" without a
  // dot has none.
  for (const char* name : {"a.docx.pptx", "a.xls", "a.doc", "docx", "a.", "noext"}) vesk::test::write_file(dir / name, zip);
  vesk::test::write_file(dir / "empty.docx", "");
  std::filesystem::create_directory(dir / "folder.docx");
  struct Case {
    std::string path;
    std::string error;  // exact, or a prefix when it ends in "*"
  } cases[] = {
      {crafted("deck.pptx"), "not an OOXML document"},
      {dir / "a.docx.pptx", "not an OOXML document"},
      {dir / "a.xls", "not an OOXML document"},
      {dir / "a.doc", "not an OOXML document"},
      {dir / "docx", "not an OOXML document"},
      {dir / "a.", "not an OOXML document"},
      {dir / "noext", "not an OOXML document"},
      {dir / "missing.docx", "No such file or directory (os error 2)"},
      {dir / "folder.docx", "Is a directory (os error 21)"},
      {dir / "empty.docx", "Not a zip archive"},
      {crafted("garbage.docx"), "Not a zip archive"},
      {crafted("truncated.docx"), "*"},
      {crafted("encrypted.docx"), "No password provided"},
      {crafted("duplicate.docx"), "File already exists"},
      {crafted("climbing.docx"), "unsafe Office part name: word/../../evil.xml"},
      {crafted("rooted.docx"), "unsafe Office part name: /word/abs.xml"},
      {crafted("backslash.docx"), "unsafe Office part name: \\word\\abs.xml"},
  };
  for (const auto& c : cases) {
    std::string error = index_error(c.path);
    // For the truncated package any non-empty text will do; the other cases compare the whole
    // message.
    if (c.error == "*") {
      EXPECT_FALSE(error.empty()) << c.path;
    } else {
      EXPECT_EQ(error, c.error) << c.path;
    }
  }
}

TEST(OfficeIndex, EntryCountLimit) {
  vesk::test::TempDir dir("office");
  std::vector<Part> parts;
  // The names are all different, so the archive cannot fail on duplicates, and 10,000 entries pass
  // while the one added below makes 10,001.
  for (int i = 0; i < 10'000; ++i) parts.push_back({"p/" + std::to_string(i) + ".xml", ""});
  vesk::test::write_file(dir / "full.docx", make_zip(parts));
  EXPECT_EQ(entries_of(index_of(dir / "full.docx")).size(), 10'000u);
  parts.push_back({"p/last.xml", ""});
  vesk::test::write_file(dir / "over.docx", make_zip(parts));
  EXPECT_EQ(index_error(dir / "over.docx"), "too many Office parts");
}

TEST(OfficeIndex, OnlyFoldersGiveAnEmptyArchive) {
  vesk::test::TempDir dir("office");
  vesk::test::write_file(dir / "folders.docx", make_zip({{"word/", ""}, {"word/media/", ""}}));
  std::string index = index_of(dir / "folders.docx");
  // An archive without entries is just the end record of 22 bytes: a 4-byte signature and 18 zero
  // bytes for the counts, the directory's size and offset, and the comment length. It still has to
  // open as a valid archive.
  EXPECT_EQ(index, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  EXPECT_TRUE(entries_of(index).empty());
}

// Parts at and past 64 MiB, real or declared: built here, never committed.
TEST(OfficeIndex, PartAndTotalLimits) {
  vesk::test::TempDir dir("office");
  // 64 MiB exactly, or 67,108,864 bytes, is still allowed for a metadata part. One repeated letter
  // deflates to very little, so the packages on disk stay small.
  const std::string at_limit(kPartLimit, 'a');
  vesk::test::write_file(dir / "at.docx", make_zip({{"word/document.xml", at_limit}, {"word/media/big.png", at_limit}}));
  auto index = entries_of(index_of(dir / "at.docx"));
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ(index[0].data.size(), kPartLimit);

  // Declared small, inflating one byte past the limit.
  std::string lying = make_zip({{"word/document.xml", at_limit + "a"}});
  // The declared 100 bytes pass the check on declared sizes, so the refusal has to come from
  // counting bytes while the part inflates to 67,108,865.
  test::declare_size(lying, "word/document.xml", 100);
  vesk::test::write_file(dir / "lying.docx", lying);
  EXPECT_EQ(index_error(dir / "lying.docx"), "Office metadata expands beyond the per-part limit");

  std::string declared_big = make_zip({{"[Content_Types].xml", "<Types/>"}, {"word/styles.xml", "<s/>"}});
  // The reverse case: the content is 4 bytes, and the declared size by itself is enough for a
  // refusal that names the part.
  test::declare_size(declared_big, "word/styles.xml", kPartLimit + 1);
  vesk::test::write_file(dir / "declared.docx", declared_big);
  EXPECT_EQ(index_error(dir / "declared.docx"), "Office metadata part too large: word/styles.xml");

  // Five parts declaring 60 MiB each pass one by one but not together; media sizes do not count.
  std::vector<Part> parts;
  for (int i = 0; i < 5; ++i) parts.push_back({"word/p" + std::to_string(i) + ".xml", "<p/>"});
  parts.push_back({"word/media/huge.png", "png"});
  std::string total = make_zip(parts);
  // 5 x 60 = 300 MiB passes the 256 MiB total, whereas four such parts, 240 MiB, would not.
  for (int i = 0; i < 5; ++i) test::declare_size(total, "word/p" + std::to_string(i) + ".xml", 60u << 20);
  // Close to 4 GiB, yet below 0xFFFFFFFF, which ZIP reserves to say that the size is in a ZIP64
  // field. The expected message is the one about the total, so this part was not refused for its
  // own size.
  test::declare_size(total, "word/media/huge.png", 0xFFFFFFF0u);
  vesk::test::write_file(dir / "total.docx", total);
  EXPECT_EQ(index_error(dir / "total.docx"), "Office metadata expands beyond the safe limit");
}

TEST(OfficeRange, ReadsExactRangesUpToTheChunkLimit) {
  vesk::test::TempDir dir("office");
  std::string content(kRangeLimit + 10, '\0');
  // Neighbouring bytes differ by 7 modulo 256 and the pattern repeats after 256 bytes, so a read
  // shifted by a few bytes gives different content.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  vesk::test::write_file(dir / "f.bin", content);
  std::string f = dir / "f.bin";

  struct Case {
    std::string path;
    std::uint64_t offset, length;
    std::string error;  // empty: the bytes of the file
  } cases[] = {
      {f, 0, kRangeLimit, ""},
      {f, 10, kRangeLimit, ""},
      {f, 3, 5, ""},
      {f, 0, kRangeLimit + 1, "Office read chunk too large"},
      {dir / "missing", 0, kRangeLimit + 1, "Office read chunk too large"},  // before the file is opened
      {f, content.size() + 100, 0, ""},
      {f, 11, kRangeLimit, "failed to fill whole buffer"},
      {f, content.size(), 1, "failed to fill whole buffer"},
      {dir / "missing", 0, 0, "No such file or directory (os error 2)"},
      {dir.path(), 0, 1, "Is a directory (os error 21)"},
  };
  // The file is kRangeLimit + 10 bytes long: a full chunk from offset 10 ends exactly at its end,
  // and from 11 it is one byte short and fails instead of returning less. A length of 0 succeeds
  // even past the end, but the file must still exist.
  for (const auto& c : cases) {
    Answer a = call("read_office_range", {{"path", c.path}, {"offset", c.offset}, {"length", c.length}});
    SCOPED_TRACE(c.path + " " + std::to_string(c.offset) + "+" + std::to_string(c.length));
    if (c.error.empty()) {
      ASSERT_EQ(a.kind, Answer::Kind::Raw) << a.body;
      // substr throws when the offset is past the end, so a length of 0 is compared with an empty
      // string instead. EXPECT_TRUE on the comparison keeps up to 8 MiB of bytes out of a failure
      // message.
      EXPECT_TRUE(a.body == (c.length ? content.substr(c.offset, c.length) : "")) << "wrong bytes";
    } else {
      ASSERT_EQ(a.kind, Answer::Kind::Error);
      EXPECT_EQ(a.body, c.error);
    }
  }
}

TEST(OfficeRange, BadNumbersAreRejectedBeforeAnyFileIsOpened) {
  // A negative number, a fraction and a number in a string are refused as arguments; the prefix
  // checked below shows that the failure is not about opening the path.
  for (const auto& args : {shell::json{{"path", "/x.docx"}, {"offset", -1}, {"length", 1}},
                           shell::json{{"path", "/x.docx"}, {"offset", 0}, {"length", 1.5}},
                           shell::json{{"path", "/x.docx"}, {"offset", "0"}, {"length", 1}}}) {
    Answer a = call("read_office_range", args);
    ASSERT_EQ(a.kind, Answer::Kind::Error);
    EXPECT_EQ(a.body.rfind("invalid args `", 0), 0u) << a.body;
  }
}

std::string hex(std::string_view text, bool upper = false) {
  static const char* lower = "0123456789abcdef";
  static const char* capital = "0123456789ABCDEF";
  std::string out;
  // The loop variable is unsigned so that bytes from 0x80 up give a table index of 0 to 15; '/' is
  // 0x2f and becomes "2f".
  for (unsigned char c : text) {
    out.push_back((upper ? capital : lower)[c >> 4]);
    out.push_back((upper ? capital : lower)[c & 15]);
  }
  return out;
}

std::string url_path(const std::string& package, const std::string& part) { return "/" + hex(package) + "." + hex(part); }

TEST(OfficeScheme, ServesMediaPartsWithTheirType) {
  auto original = entries_of(*vesk::test::slurp(crafted("picture.docx")));
  std::string picture;
  for (const auto& e : original) {
    if (e.name == "word/media/image1.png") picture = e.data;
  }
  // Bytes 1 to 3 of a PNG file spell its name, which confirms that the reference picture was found
  // before the answers are compared with it.
  ASSERT_EQ(picture.substr(1, 3), "PNG");
  std::string docx = crafted("picture.docx");
  struct Case {
    std::string path;
    std::string mime;
  } cases[] = {
      {url_path(docx, "word/media/image1.png"), "image/png"},
      {"/" + url_path(docx, "word/media/image1.png"), "image/png"},  // two leading slashes
      {url_path(docx, "word/media/image1.png").substr(1), "image/png"},  // none
      {"/" + hex(docx, true) + "." + hex("word/media/image1.png", true), "image/png"},
      {url_path(docx, "word/media/photo.JPG"), "image/jpeg"},
      {url_path(docx, "word/media/chart.emf"), "application/octet-stream"},
      {url_path(crafted("sheet.xlsx"), "xl/media/image1.png"), "image/png"},
  };
  for (const auto& c : cases) {
    // Goes through the scheme's handler, while the failure test below calls serve_office_media
    // directly, so both entry points are covered.
    auto answer = handle_office_protocol(shell::SchemeRequest{c.path, "main"});
    SCOPED_TRACE(c.path);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.content_type, c.mime);
    EXPECT_EQ(answer.headers, (std::vector<std::pair<std::string, std::string>>{{"Cache-Control", "no-store"}}));
    // The parts other than chart.emf hold the same picture, photo.JPG included. It is served as
    // image/jpeg all the same, so the type follows the part's extension and not its bytes.
    if (c.path.find(hex("chart.emf")) == std::string::npos) {
      EXPECT_EQ(answer.body, picture);
    }
  }
}

TEST(OfficeScheme, FailuresAre404WithTheirText) {
  vesk::test::TempDir dir("office");
  std::string docx = crafted("picture.docx");
  std::string big(kPartLimit + 1, 'x');
  std::string declared = make_zip({{"word/media/a.png", "small"}});
  // Five real bytes with a declared size one past the limit: refused on the declaration, with a
  // message different from that of the next package.
  test::declare_size(declared, "word/media/a.png", kPartLimit + 1);
  vesk::test::write_file(dir / "declared.docx", declared);
  std::string lying = make_zip({{"word/media/a.png", big}});
  // Declares 10 bytes but inflates to one past the limit, so it passes the declared check and is
  // stopped while being read.
  test::declare_size(lying, "word/media/a.png", 10);
  vesk::test::write_file(dir / "lying.docx", lying);
  vesk::test::write_file(dir / "at.docx", make_zip({{"word/media/a.png", std::string(kPartLimit, 'x')}}));

  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {"/" + hex(docx), "invalid Office URL"},
      {"", "invalid Office URL"},
      {"/abc." + hex("word/media/image1.png"), "invalid Office URL"},
      {"/" + hex(docx) + ".zz", "invalid Office URL"},
      {"/" + hex(docx) + "." + hex("word/media/a") + "g0", "invalid Office URL"},
      {"/ff." + hex("word/media/image1.png"), "invalid utf-8 sequence of 1 bytes from index 0"},
      {"/" + hex(docx + std::string(1, '\0') + ".docx") + "." + hex("word/media/image1.png"), "invalid Office URL"},
      {url_path(docx, "word/document.xml"), "not an Office media part"},
      {url_path(docx, "/word/media/image1.png"), "not an Office media part"},
      {url_path(crafted("deck.pptx"), "word/media/image1.png"), "not an OOXML document"},
      {url_path(dir / "none.docx", "word/media/image1.png"), "No such file or directory (os error 2)"},
      {url_path(docx, "word/media/none.png"), "No such file"},
      {url_path(crafted("garbage.docx"), "word/media/image1.png"), "Not a zip archive"},
      {url_path(dir / "declared.docx", "word/media/a.png"), "Office image exceeds the per-image limit"},
      {url_path(dir / "lying.docx", "word/media/a.png"), "Office image expands beyond the safe limit"},
  };
  // The path with a zero byte ends in .docx as a whole, but a C string would stop at the zero and
  // name the real package; it is refused as a bad URL. Failures carry plain text and no extra
  // headers, unlike the no-store of a served part.
  for (const auto& c : cases) {
    auto answer = serve_office_media(c.path);
    EXPECT_EQ(answer.status, 404) << c.path;
    EXPECT_EQ(answer.body, c.error) << c.path;
    EXPECT_EQ(answer.content_type, "text/plain; charset=utf-8");
    EXPECT_TRUE(answer.headers.empty());
  }
  // A picture of exactly the limit is served whole.
  auto at = serve_office_media(url_path(dir / "at.docx", "word/media/a.png"));
  EXPECT_EQ(at.status, 200);
  EXPECT_EQ(at.body.size(), kPartLimit);
}

TEST(OfficeScheme, ParsesHexHalves) {
  struct Case {
    std::string hex;
    std::string text;  // empty with an error
    std::string error;
  } cases[] = {
      {"", "", ""},
      {"2f612e646f6378", "/a.docx", ""},
      {"2F612E646F6378", "/a.docx", ""},
      {"e4b8ad", "\xe4\xb8\xad", ""},
      {"e4b8", "", "incomplete utf-8 byte sequence from index 0"},
      {"2f6", "", "invalid Office URL"},
      {"2g", "", "invalid Office URL"},
      {"+1", "", "invalid Office URL"},
  };
  // Empty input is valid and gives empty text, so `error` and not `text` decides which branch
  // applies. "2f6" has an odd number of digits, "+1" holds a sign that number parsers often
  // accept, and "e4b8" is good hex but lacks the third byte of its character, so it fails later
  // with a UTF-8 message.
  for (const auto& c : cases) {
    auto r = parse_office_url(c.hex);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.hex << ": " << r.error();
      EXPECT_EQ(*r, c.text);
    } else {
      ASSERT_FALSE(r.ok()) << c.hex;
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace vesk::office_package
