/*
 * Checks the rules by which the shell admits requests and files, and the small parsers those rules
 * rest on, by direct calls without a window or a socket. A request is judged by its window,
 * address and headers, a file load by the host it came on or by path patterns. Further tests cover
 * Range headers, MIME types, percent-decoding, the sharing of embedded assets and the encoding of
 * hand-over messages. The larger tests run tables whose rows are independent, so a rule is
 * extended by adding a row.
 */
#include <gtest/gtest.h>

#include "shell/asset_scope.h"
#include "shell/embedded_assets.h"
#include "shell/gate.h"
#include "shell/load_grant.h"
#include "shell/single_instance.h"

namespace vesk::shell {
namespace {

TEST(Gate, OnlyOurPageInOurWindow) {
  struct Case {
    const char* name;
    GateRequest req;
    bool allowed;
  };
  // The values are positional; going by the rows they are: window is ours, address it shows,
  // Origin, Referer, Origin required, load came on the page's host, load is covered by a folder
  // grant. Trailing ones left out keep their defaults. A folder grant stands in for the page host,
  // as in "framed load inside its folder", but it excuses neither a foreign window nor an Origin
  // of "null".
  const Case cases[] = {
      {"our page", {true, "vesk://localhost/index.html", "vesk://localhost", std::nullopt, true}, true},
      {"agent page", {true, "vesk://localhost/index.html?agentWindow=1", "vesk://localhost", std::nullopt, true}, true},
      {"sandboxed frame", {true, "vesk://localhost/index.html", "null", std::nullopt, true}, false},
      {"foreign origin", {true, "vesk://localhost/index.html", "https://example.com", std::nullopt, true}, false},
      {"origin look-alike", {true, "vesk://localhost/", "vesk://localhost.evil", std::nullopt, true}, false},
      {"command without origin", {true, "vesk://localhost/", std::nullopt, std::nullopt, true}, false},
      {"not our window", {false, "vesk://localhost/", "vesk://localhost", std::nullopt, true}, false},
      {"window navigated away", {true, "https://example.com/", "vesk://localhost", std::nullopt, true}, false},
      {"view shows nothing", {true, std::nullopt, "vesk://localhost", std::nullopt, true}, false},
      {"image of our page", {true, "vesk://localhost/", std::nullopt, "vesk://localhost/index.html", false, true}, true},
      {"image without referer", {true, "vesk://localhost/", std::nullopt, std::nullopt, false, true}, true},
      {"image of another document", {true, "vesk://localhost/", std::nullopt, "about:srcdoc", false, true}, false},
      {"image fetched by sandboxed frame", {true, "vesk://localhost/", "null", std::nullopt, false, true}, false},
      // Any document in the window can start a load without an Origin: only the URL's host tells them apart.
      {"load without the page host", {true, "vesk://localhost/", std::nullopt, "vesk://localhost/index.html", false}, false},
      {"load without host or referer", {true, "vesk://localhost/", std::nullopt, std::nullopt, false}, false},
      {"framed load inside its folder", {true, "vesk://localhost/", std::nullopt, "about:srcdoc", false, false, true}, true},
      {"folder grant in another window", {false, "vesk://localhost/", std::nullopt, std::nullopt, false, false, true}, false},
      {"folder grant on a fetch", {true, "vesk://localhost/", "null", std::nullopt, false, false, true}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(page_request_allowed(c.req), c.allowed) << c.name;
}

// A folder's host carries the folder's depth, 3 for /home/ann/site, and a part that depends on the
// secret given to LoadGrants. Two objects with different secrets therefore refuse each other's
// hosts, while a trailing slash on the folder changes nothing.
TEST(LoadGrants, FolderHostsAdmitOnlyTheirFolder) {
  LoadGrants grants("0123456789abcdef0123456789abcdef");
  LoadGrants other("fedcba9876543210fedcba9876543210");
  const std::string site = grants.folder_host("/home/ann/site/");
  EXPECT_EQ(site, grants.folder_host("/home/ann/site"));
  EXPECT_EQ(site.rfind("dir-3-", 0), 0u) << site;
  // The root and a path with dot-dot get no host. The empty string is no grant either, as the
  // "empty host" row shows.
  EXPECT_EQ(grants.folder_host("/"), "");
  EXPECT_EQ(grants.folder_host("/home/../etc/"), "");
  struct Case {
    const char* name;
    std::string host;
    const char* path;
    bool admitted;
  };
  // `site.substr(6)` cuts off the six characters of "dir-3-" and keeps the rest, so the depth rows
  // pair a genuine remainder with another depth. If "dir-2-" were admitted, a grant for
  // /home/ann/site would widen to /home/ann. Paths are compared by whole components: a doubled
  // slash is harmless, but site2 is not site, and dot segments are refused rather than resolved.
  const Case cases[] = {
      {"page host, any file", grants.page_host(), "/etc/passwd", true},
      {"file in the folder", site, "/home/ann/site/index.html", true},
      {"file in a subfolder", site, "/home/ann/site/img/a b.png", true},
      {"doubled slashes", site, "/home/ann//site/img.png", true},
      {"the folder itself", site, "/home/ann/site", false},
      {"sibling folder", site, "/home/ann/other/secret.txt", false},
      {"parent folder", site, "/home/ann/notes.txt", false},
      {"outside the home", site, "/etc/passwd", false},
      {"dot-dot after decoding", site, "/home/ann/site/../notes.txt", false},
      {"dot segment", site, "/home/ann/site/./a.png", false},
      {"folder with the same prefix", site, "/home/ann/site2/a.png", false},
      {"host of another secret", other.folder_host("/home/ann/site/"), "/home/ann/site/a.png", false},
      {"other page secret", other.page_host(), "/etc/passwd", false},
      {"depth changed", "dir-2-" + site.substr(6), "/home/ann/site/a.png", false},
      {"depth zero", "dir-0-" + site.substr(6), "/a.png", false},
      {"depth not a number", "dir-x-" + site.substr(6), "/home/ann/site/a.png", false},
      {"plain localhost", "localhost", "/home/ann/site/a.png", false},
      {"empty host", "", "/home/ann/site/a.png", false},
  };
  for (const auto& c : cases) EXPECT_EQ(grants.admits(c.host, c.path), c.admitted) << c.name;
  // The host ends at the first slash or at the end of the URL; an address without "//" has none
  // and gives an empty string.
  EXPECT_EQ(url_host("vesk-asset://dir-3-ab/home/x.png?q#f"), "dir-3-ab");
  EXPECT_EQ(url_host("vesk-asset://page-1"), "page-1");
  EXPECT_EQ(url_host("about:srcdoc"), "");
}

TEST(AssetScope, PatternsAndNormalisation) {
  AssetScope home_only({"$HOME/**"}, "/home/ann/");
  AssetScope everything({"/**", "$HOME/**"}, "/home/ann");
  struct Case {
    const char* path;
    bool home;
    bool all;
  };
  const Case cases[] = {
      {"/home/ann/doc.md", true, true},
      {"/home/ann/a/b/c.txt", true, true},
      {"/home/ann/../bob/x", false, true},
      {"/home/annie/x", false, true},
      {"/etc/passwd", false, true},
      {"relative/x", false, false},
      {"", false, false},
      {"/home/ann/./x", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(home_only.allows(c.path), c.home) << c.path;
    EXPECT_EQ(everything.allows(c.path), c.all) << c.path;
  }
  // A single `*` stops at a slash unless the third argument is true, which lets it run over
  // "a/b?c" for URLs. Case counts either way.
  EXPECT_TRUE(glob_match("/home/*/x", "/home/ann/x"));
  EXPECT_FALSE(glob_match("/home/*/x", "/home/ann/b/x"));
  EXPECT_TRUE(glob_match("https://*", "https://a/b?c", true));
  EXPECT_FALSE(glob_match("https://*", "HTTPS://a", true));
}

TEST(AssetScope, RangeHeaders) {
  using K = RangeAnswer::Kind;
  struct Case {
    std::optional<std::string_view> header;
    std::uint64_t size;
    K kind;
    // Both ends are inclusive and are compared only for Partial; the other rows just fill them
    // with 0.
    std::uint64_t first, last;
  };
  // For 100 bytes, "bytes=-10" means the last ten, so 100 - 10 = 90 to 99, and a suffix longer
  // than the file starts at 0. An end past the file is cut to 99, but a start at 100 or later is
  // unsatisfiable. Headers that are malformed, reversed, in another unit or list several ranges
  // are ignored, and the whole file is the answer.
  const Case cases[] = {
      {std::nullopt, 100, K::Whole, 0, 0},
      {"bytes=0-9", 100, K::Partial, 0, 9},
      {"bytes=90-", 100, K::Partial, 90, 99},
      {"bytes=-10", 100, K::Partial, 90, 99},
      {"bytes=-500", 100, K::Partial, 0, 99},
      {"bytes=50-5000", 100, K::Partial, 50, 99},
      {"bytes=100-", 100, K::Unsatisfiable, 0, 0},
      {"bytes=200-300", 100, K::Unsatisfiable, 0, 0},
      {"bytes=-0", 100, K::Unsatisfiable, 0, 0},
      {"bytes=0-", 0, K::Unsatisfiable, 0, 0},
      {"bytes=9-3", 100, K::Whole, 0, 0},
      {"bytes=0-1,5-6", 100, K::Whole, 0, 0},
      {"items=0-1", 100, K::Whole, 0, 0},
      {"bytes=a-b", 100, K::Whole, 0, 0},
  };
  for (const auto& c : cases) {
    auto r = parse_range(c.header, c.size);
    EXPECT_EQ(r.kind, c.kind) << (c.header ? *c.header : "none");
    if (r.kind == K::Partial) {
      EXPECT_EQ(r.range.first, c.first) << *c.header;
      EXPECT_EQ(r.range.last, c.last) << *c.header;
    }
  }
}

TEST(AssetScope, MimeAndDecoding) {
  EXPECT_EQ(mime_for_path("/a/b.PDF"), "application/pdf");
  // Only the last extension counts, and the leading dot of .bashrc starts none; both fall back to
  // the generic type.
  EXPECT_EQ(mime_for_path("/a/b.tar.gz"), "application/octet-stream");
  EXPECT_EQ(mime_for_path("/a/.bashrc"), "application/octet-stream");
  EXPECT_EQ(mime_for_path("/index.html"), "text/html");
  EXPECT_EQ(percent_decode("/home/%E4%B8%AD%20x").value(), "/home/\xE4\xB8\xAD x");
  // A cut-off escape, non-hex digits and an encoded NUL each fail the whole decoding. A NUL let
  // through would end the path early in C calls.
  EXPECT_FALSE(percent_decode("/a%2").has_value());
  EXPECT_FALSE(percent_decode("/a%zz").has_value());
  EXPECT_FALSE(percent_decode("/a%00b").has_value());
}

TEST(EmbeddedAssets, SharedWhileHeldAndDecompressedAgainAfter) {
  auto a = load_embedded_asset("/");
  ASSERT_TRUE(a.bytes);
  EXPECT_EQ(*a.bytes, "hello page");
  EXPECT_EQ(a.mime, "text/html");
  auto b = load_embedded_asset("/index.html");
  // "/" and "/index.html" name the same asset, so while `a` holds the bytes the second load
  // returns the same buffer, not a copy.
  EXPECT_EQ(a.bytes.get(), b.bytes.get());
  // Both holders must let go, since either one alone would keep the buffer alive and the next load
  // would prove nothing about loading afresh.
  a = {};
  b = {};
  auto c = load_embedded_asset("/index.html");
  ASSERT_TRUE(c.bytes);
  EXPECT_EQ(*c.bytes, "hello page");
  EXPECT_EQ(c.mime, "text/html");
  EXPECT_FALSE(load_embedded_asset("/missing.js").bytes);
}

TEST(SingleInstance, HandOverRoundTripsArgumentBytes) {
  // The lone byte E9 is not valid UTF-8, and the empty argument must keep its place: arguments
  // travel as raw bytes, with their count and order intact.
  HandOver h{{"/usr/bin/vesk", "a b.md", std::string("caf\xE9.txt"), "", "-x"}, "/home/ann/docs"};
  auto back = decode_hand_over(encode_hand_over(h));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->args, h.args);
  EXPECT_EQ(back->cwd, h.cwd);
  EXPECT_FALSE(decode_hand_over("garbage").ok());
  EXPECT_FALSE(decode_hand_over("").ok());
}

}  // namespace
}  // namespace vesk::shell
