/*
 * Drives the updater end to end against HTTP servers on the loopback address, with archives signed
 * by the minisign program. Release supplies a key, a signed archive, the feed text and a matching
 * configuration; Installed supplies a program folder and builds tar archives to replace it. The
 * first tests call check, download and install directly, and the last ones send the same work
 * through the command table, where each command depends on what the one before it left in
 * UpdaterState. Failure cases look at the disk as well as the error: no partial download may
 * remain and the old program must be untouched.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/base64.h"
#include "loopback_http.h"
#include "scratch.h"
#include "services/updates/updates.h"
#include "shell/answer.h"

namespace vesk::updates {
namespace {

namespace fs = std::filesystem;
using test::LoopbackHttp;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Updater, VersionsCompareByNumberThenPreRelease) {
  // The expected value is the sign of the comparison. "0.10.0" beats "0.9.26" because 10 and 9 are
  // compared as numbers, "1.0" equals "1.0.0" because missing parts count as zero, and a release
  // beats its own pre-release.
  const std::tuple<const char*, const char*, int> cases[] = {
      {"0.9.27", "0.9.26", 1}, {"0.9.26", "0.9.26", 0}, {"0.10.0", "0.9.26", 1}, {"v1.0.0", "0.9.99", 1},
      {"1.0.0-rc.1", "1.0.0", -1}, {"1.0.0", "1.0.0-rc.1", 1}, {"1.0", "1.0.0", 0}, {"0.9.3", "0.9.26", -1},
  };
  for (const auto& [a, b, want] : cases) EXPECT_EQ(compare_versions(a, b), want) << a << " " << b;
}

// A release as the site would publish it: an archive signed by minisign with a key made in the scratch folder,
// and the feed naming it.
struct Release {
  // Declared first: the paths below are built from it, and the folder has to exist before the
  // constructor writes there.
  test::TempDir dir{"updater"};
  std::string pub = dir.path() + "/key.pub", sec = dir.path() + "/key.sec", archive = dir.path() + "/vesk.tar.gz";
  std::string archive_bytes;
  Release() {
    EXPECT_EQ(std::system(("minisign -G -W -p " + pub + " -s " + sec + " >/dev/null 2>&1").c_str()), 0);
    // The size matters to the tests: 300000 reappears as the announced length and as the sum of
    // the progress events.
    for (int i = 0; i < 300000; ++i) archive_bytes += static_cast<char>((i * 31) & 0xff);
    test::write_file(archive, archive_bytes);
    EXPECT_EQ(std::system(("minisign -S -s " + sec + " -m " + archive + " -t 'vesk 0.9.27' >/dev/null 2>&1").c_str()), 0);
    fs::create_directories(dir.path() + "/downloads");
  }
  // The signature field holds the whole .minisig file in base64, which check decodes again. The
  // url is a parameter because the port of the loopback server is known only once it runs.
  std::string feed(const std::string& url, const std::string& version = "0.9.27") const {
    shell::json f = {{"version", version},
                     {"notes", "fixes"},
                     {"platforms",
                      {{"linux-x86_64", {{"url", url}, {"signature", base::base64_encode(slurp(archive + ".minisig"))}}}}}};
    return f.dump();
  }
  UpdaterConfig config(std::vector<std::string> endpoints) const {
    UpdaterConfig c;
    c.endpoints = std::move(endpoints);
    c.pubkey = base::base64_encode(slurp(pub));
    // One step below the feed's default 0.9.27, so that version counts as an update.
    c.current_version = "0.9.26";
    // The test servers speak plain http, which url_allowed refuses without this flag.
    c.allow_loopback_http = true;
    // A folder of its own, so downloads can list exactly what a download left there.
    c.download_dir = dir.path() + "/downloads";
    return c;
  }
  // Lists what is in the download folder; an empty result after a failure shows that the partial
  // file was removed.
  std::vector<std::string> downloads() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir.path() + "/downloads")) out.push_back(e.path().string());
    return out;
  }
};

TEST(Updater, ChecksTheFeedThenDownloadsAndVerifies) {
  Release rel;
  LoopbackHttp files([&](int fd, const LoopbackHttp::Request& r, LoopbackHttp&) {
    if (r.target == "/vesk.tar.gz") {
      LoopbackHttp::send_all(fd, LoopbackHttp::response(200, rel.archive_bytes, "application/gzip"));
    } else {
      LoopbackHttp::send_all(fd, LoopbackHttp::response(404, "no"));
    }
  });
  // Started after the archive server because the feed text contains that server's address.
  LoopbackHttp feed(LoopbackHttp::answering(200, rel.feed(files.url("/vesk.tar.gz")), "application/json"));
  // The first endpoint fails; the second answers.
  auto config = rel.config({files.url("/missing.json"), feed.url("/latest.json")});
  // No proxy and no total time limit. The 404 from the first endpoint becomes an error that check
  // notes before it moves on to the next one.
  auto offer = check(config, std::nullopt, std::nullopt);
  ASSERT_TRUE(offer.ok()) << offer.error();
  ASSERT_TRUE(offer->has_value());
  EXPECT_EQ((*offer)->version, "0.9.27");
  EXPECT_EQ((*offer)->current_version, "0.9.26");

  std::vector<std::string> events;
  std::uint64_t received = 0;
  // How many pieces a body arrives in is up to libcurl and the socket, so runs of Progress events
  // are folded into one and only their lengths are added up.
  auto path = download(config, **offer, [&](const DownloadEvent& e) {
    if (e.event == "Progress") {
      received += *e.length;
      if (events.empty() || events.back() != "Progress") events.push_back("Progress");
    } else {
      events.push_back(e.event + (e.length ? ":" + std::to_string(*e.length) : ""));
    }
  });
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(slurp(*path), rel.archive_bytes);
  // "Started" carries the length from the response header, while "Finished" has none, hence no
  // number after it.
  EXPECT_EQ(events, (std::vector<std::string>{"Started:300000", "Progress", "Finished"}));
  EXPECT_EQ(received, 300000u);
  // The file is created with mode 0600, so nobody but the owner can read or replace its contents.
  EXPECT_EQ(fs::status(*path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // Nothing newer: no offer.
  LoopbackHttp same(LoopbackHttp::answering(200, rel.feed(files.url("/vesk.tar.gz"), "0.9.26")));
  // An equal version is a successful answer with an empty offer, not an error, so callers have to
  // test both levels.
  auto none = check(rel.config({same.url("/latest.json")}), std::nullopt, std::nullopt);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
}

TEST(Updater, BadBytesLeaveNothingBehind) {
  Release rel;
  std::string flipped = rel.archive_bytes;
  // One bit changes and the length does not, so the transfer succeeds and only the signature check
  // can catch it.
  flipped[1234] ^= 0x40;
  struct Case {
    const char* what;
    std::string body;
    bool truncate;
    const char* error_start;
  };
  const Case cases[] = {
      {"one flipped byte", flipped, false, "signature verification failed"},
      {"truncated", rel.archive_bytes, true, "network error: "},
  };
  for (const auto& c : cases) {
    LoopbackHttp files([&](int fd, const LoopbackHttp::Request&, LoopbackHttp&) {
      if (c.truncate) {
        // The header promises 300000 bytes but only 1000 follow before the connection ends.
        // libcurl reports the short transfer itself, so the error is a network one and the
        // signature is never looked at.
        LoopbackHttp::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 300000\r\nConnection: close\r\n\r\n" +
                                       c.body.substr(0, 1000));
      } else {
        LoopbackHttp::send_all(fd, LoopbackHttp::response(200, c.body));
      }
    });
    // download takes its address from the offer and does not read the endpoints, so a placeholder
    // is enough.
    auto config = rel.config({"unused"});
    // The offer is built by hand, so the signature is the plain .minisig text, as check would have
    // left it after decoding the feed.
    Offer offer{"0.9.27", "0.9.26", files.url("/vesk.tar.gz"), slurp(rel.archive + ".minisig")};
    auto r = download(config, offer, {});
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_TRUE(r.error().starts_with(c.error_start)) << c.what << ": " << r.error();
    EXPECT_TRUE(rel.downloads().empty()) << c.what;
  }
  {
    // Over the size limit.
    LoopbackHttp files(LoopbackHttp::answering(200, rel.archive_bytes));
    auto config = rel.config({"unused"});
    // The body is 300000 bytes, far over this limit. The error has to name the size limit and not
    // the write error libcurl sees when the callback stops it.
    config.max_archive_bytes = 1000;
    Offer offer{"0.9.27", "0.9.26", files.url("/vesk.tar.gz"), slurp(rel.archive + ".minisig")};
    EXPECT_EQ(download(config, offer, {}).error(), "response body larger than allowed");
    EXPECT_TRUE(rel.downloads().empty());
  }
}

TEST(Updater, FeedsMustBeHttpsAndWellFormed) {
  Release rel;
  auto config = rel.config({"http://vesk.tavren.app/latest.json"});
  // With the flag off neither plain address is allowed, not even the loopback one, and the refusal
  // comes before any connection is tried.
  config.allow_loopback_http = false;
  EXPECT_TRUE(check(config, std::nullopt, std::nullopt).error().starts_with("request refused"));
  config.endpoints = {"http://127.0.0.1:1/latest.json"};
  EXPECT_TRUE(check(config, std::nullopt, std::nullopt).error().starts_with("request refused"));

  // Ordered as check tests them, each feed getting as far as its error. The version has to be
  // newer than 0.9.26 in the platform cases, otherwise check would answer "no update" before it
  // looked at the platforms.
  const std::pair<const char*, const char*> feeds[] = {
      {"not json", "update feed format is invalid: no version"},
      {R"({"version":1})", "update feed format is invalid: no version"},
      {R"({"version":"0.9.27"})", "update feed format is invalid: no entry for linux-x86_64"},
      {R"({"version":"0.9.27","platforms":{"windows-x86_64":{}}})",
       "update feed format is invalid: no entry for linux-x86_64"},
      {R"({"version":"0.9.27","platforms":{"linux-x86_64":{"url":"https://x/"}}})",
       "update feed format is invalid: the linux-x86_64 entry lacks url or signature"},
      {R"({"version":"0.9.27","platforms":{"linux-x86_64":{"url":"https://x/","signature":"!!"}}})",
       "update feed format is invalid: the signature is not base64"},
  };
  for (const auto& [body, error] : feeds) {
    LoopbackHttp feed(LoopbackHttp::answering(200, body));
    EXPECT_EQ(check(rel.config({feed.url("/f")}), std::nullopt, std::nullopt).error(), error) << body;
  }
  LoopbackHttp gone(LoopbackHttp::answering(503, "busy"));
  // With a single endpoint its error is also the last one, which is what check returns.
  EXPECT_EQ(check(rel.config({gone.url("/f")}), std::nullopt, std::nullopt).error(), "request failed with status 503");
}

TEST(Updater, AFeedReachableOnlyThroughAProxy) {
  Release rel;
  // The test counts on nothing answering at this port: a direct request has to fail, so a success
  // can only have come through the proxy.
  std::string closed = "http://127.0.0.1:" + std::to_string(test::closed_loopback_port());
  std::string unreachable = closed + "/latest.json", unreachable_archive = closed + "/vesk.tar.gz";
  // The archive address is just as unreachable, which forces download to use the proxy as well.
  std::string feed_text = rel.feed(unreachable_archive);
  LoopbackHttp proxy([&](int fd, const LoopbackHttp::Request& r, LoopbackHttp&) {
    // A forward proxy sees the absolute address.
    if (r.target == unreachable) {
      LoopbackHttp::send_all(fd, LoopbackHttp::response(200, feed_text, "application/json"));
    } else if (r.target == unreachable_archive) {
      LoopbackHttp::send_all(fd, LoopbackHttp::response(200, rel.archive_bytes, "application/gzip"));
    } else {
      LoopbackHttp::send_all(fd, LoopbackHttp::response(502, "bad gateway"));
    }
  });
  auto config = rel.config({unreachable});
  auto direct = check(config, std::nullopt, std::nullopt);
  ASSERT_FALSE(direct.ok());
  EXPECT_TRUE(direct.error().starts_with("network error: ")) << direct.error();
  // 20000 ms is the limit for the whole request; the connection phase within it is still held to
  // 10000 ms.
  auto through = check(config, proxy.url(""), 20000);
  ASSERT_TRUE(through.ok()) << through.error();
  ASSERT_TRUE(through->has_value());
  EXPECT_EQ((*through)->version, "0.9.27");
  // The archive comes the way the feed came; directly it cannot be had.
  Offer direct_offer = **through;
  // check stores the proxy it used in the offer, and download reads it from there. Clearing it on
  // a copy leaves the original offer usable below.
  direct_offer.proxy.reset();
  // A null progress function is allowed and means that no events are sent.
  auto missed = download(config, direct_offer, nullptr);
  ASSERT_FALSE(missed.ok());
  EXPECT_TRUE(missed.error().starts_with("network error: ")) << missed.error();
  // The part file is created before the request is made, so this shows that it is deleted when the
  // connection fails.
  EXPECT_TRUE(rel.downloads().empty());
  auto path = download(config, **through, nullptr);
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(slurp(*path), rel.archive_bytes);
}

}  // namespace
}  // namespace vesk::updates

namespace vesk::updates {
namespace {

// An installed program folder and an archive of the next version, made with tar.
struct Installed {
  test::TempDir dir{"install"};
  std::string app = dir.path() + "/vesk-app";
  Installed() {
    fs::create_directories(app);
    test::write_file(app + "/vesk", "#!/bin/sh\necho old\n");
    fs::permissions(app + "/vesk", fs::perms::owner_all);
    // A file the new version does not have. It should vanish, which tells a replaced folder from
    // one merely unpacked over.
    test::write_file(app + "/old-only.txt", "old");
  }
  std::string archive(const std::string& name, const std::string& contents_cmd) {
    // Each name gets a source folder of its own, so archives made in one test do not mix their
    // contents.
    std::string src = dir.path() + "/src-" + name;
    fs::create_directories(src);
    std::string path = dir.path() + "/" + name + ".tar.gz";
    // Packing "." puts the files at the top of the archive with no enclosing folder, so "vesk"
    // sits where the program name is looked for.
    std::string cmd = "cd " + src + " && " + contents_cmd + " && tar czf " + path + " . 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return path;
  }
};

TEST(UpdateInstall, SwapsTheWholeFolderOrNothing) {
  Installed inst;
  // Mode 755 is needed: a program file without the executable bit is refused, as the next test
  // shows. The file in lib checks that subfolders arrive too.
  auto good = inst.archive("good", "printf '#!/bin/sh\\necho new\\n' > vesk && chmod 755 vesk && mkdir lib && echo x > lib/libvesk-app.so");
  ASSERT_TRUE(install(good, inst.app, "vesk").ok());
  EXPECT_EQ(slurp(inst.app + "/vesk"), "#!/bin/sh\necho new\n");
  EXPECT_TRUE(fs::exists(inst.app + "/lib/libvesk-app.so"));
  EXPECT_FALSE(fs::exists(inst.app + "/old-only.txt"));
  // No staging or old folder left beside it.
  int entries = 0;
  // Any entry beside the program folder whose name starts with ".vesk-app" counts as a leftover of
  // the swap.
  for (const auto& e : fs::directory_iterator(inst.dir.path())) {
    if (e.path().filename().string().starts_with(".vesk-app")) ++entries;
  }
  EXPECT_EQ(entries, 0);
}

TEST(UpdateInstall, BadArchivesChangeNothing) {
  Installed inst;
  struct Case {
    const char* name;
    const char* make;
    const char* error_start;
  };
  // Both are sound tar files that unpack without trouble; what is wrong is the content, a missing
  // program in one and a program that cannot be run in the other.
  const Case cases[] = {
      {"no-program", "echo x > readme.txt", "update archive format is wrong"},
      {"program-not-executable", "echo x > vesk && chmod 644 vesk", "update archive format is wrong"},
  };
  for (const auto& c : cases) {
    auto path = inst.archive(c.name, c.make);
    auto r = install(path, inst.app, "vesk");
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_TRUE(r.error().starts_with(c.error_start)) << r.error();
    // Checked after each case, because a bad archive must fail before the old program is replaced.
    EXPECT_EQ(slurp(inst.app + "/vesk"), "#!/bin/sh\necho old\n") << c.name;
  }
  std::string garbage = inst.dir.path() + "/garbage.tar.gz";
  test::write_file(garbage, "not an archive at all");
  auto r = install(garbage, inst.app, "vesk");
  ASSERT_FALSE(r.ok());
  // Only the common start of the message is compared, so it does not matter which step rejects the
  // bytes.
  EXPECT_TRUE(r.error().starts_with("update archive")) << r.error();
  EXPECT_EQ(slurp(inst.app + "/vesk"), "#!/bin/sh\necho old\n");
  // A name leaving the folder is refused.
  std::string escape = inst.dir.path() + "/escape.tar.gz";
  // tar normally strips everything up to ".." from member names; --absolute-names keeps
  // "e/../e/evil" as it is, so the archive really holds such a name.
  std::string cmd = "cd " + inst.dir.path() + " && mkdir -p e && echo z > e/evil && tar czf " + escape +
                    " --absolute-names e/../e/evil 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  auto esc = install(escape, inst.app, "vesk");
  ASSERT_FALSE(esc.ok());
  EXPECT_EQ(slurp(inst.app + "/vesk"), "#!/bin/sh\necho old\n");
  // All the failures above used this same folder, so one count at the end covers every one of
  // them.
  int leftovers = 0;
  for (const auto& e : fs::directory_iterator(inst.dir.path())) {
    if (e.path().filename().string().starts_with(".vesk-app")) ++leftovers;
  }
  EXPECT_EQ(leftovers, 0);
}

TEST(UpdateInstall, AnUnwritableParentIsAnInstallError) {
  // Permission bits do not stop root, so the folder would stay writable and the expected error
  // could not occur.
  if (test::running_as_root()) GTEST_SKIP() << "root writes anywhere";
  Installed inst;
  fs::permissions(inst.dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
  // The archive does not exist either, yet the error must be about the folder: writability has to
  // be reported ahead of a missing archive.
  auto r = install(inst.dir.path() + "/none.tar.gz", inst.app, "vesk");
  // Restored before the first assertion, since a failing ASSERT leaves the test at once and would
  // leave the scratch folder locked.
  fs::permissions(inst.dir.path(), fs::perms::owner_all);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("is not writable"), std::string::npos);
}

}  // namespace
}  // namespace vesk::updates

#include "shell/command_table.h"
#include "test_app.h"

namespace vesk::updates {
namespace {

// Sends one command through the table and waits for its answer. The callback writes into a local
// variable, so the answer has to arrive before drain returns; if none does, the caller sees "no
// answer" instead of a stale result.
shell::Answer call(test::RecordingApp& app, const std::string& name, const std::string& body = "{}") {
  shell::Answer out = shell::Answer::of_error("no answer");
  static const shell::CommandTable table{command_rows()};
  EXPECT_TRUE(table.dispatch(app, shell::CommandCall{name, "application/json", body, "main",
                                                      [&](shell::Answer a) { out = std::move(a); }}));
  app.drain();
  return out;
}

TEST(UpdateCommands, CheckDownloadInstallInOrder) {
  Release rel;
  Installed inst;
  auto archive = inst.archive("next", "printf '#!/bin/sh\\necho new\\n' > vesk && chmod 755 vesk");
  std::string archive_bytes = slurp(archive);
  // Signed with the key of rel, because rel.config puts that public key into the configuration;
  // inst only provides the folder to replace.
  ASSERT_EQ(std::system(("minisign -S -s " + rel.sec + " -m " + archive + " -t 'vesk 0.9.27' >/dev/null 2>&1").c_str()), 0);
  std::string sig = base::base64_encode(slurp(archive + ".minisig"));
  LoopbackHttp files(LoopbackHttp::answering(200, archive_bytes, "application/gzip"));
  shell::json feed_json = {{"version", "0.9.27"},
                           {"platforms", {{"linux-x86_64", {{"url", files.url("/next.tar.gz")}, {"signature", sig}}}}}};
  LoopbackHttp feed(LoopbackHttp::answering(200, feed_json.dump()));

  test::RecordingApp app;
  // No UpdaterState has been handed to the app yet, and the command has to answer with an error
  // instead of assuming one.
  EXPECT_EQ(call(app, "update_check").body, "the updater is not configured");
  auto state = std::make_shared<UpdaterState>();
  state->config = rel.config({feed.url("/latest.json")});
  state->install_dir = inst.app;
  app.state().manage(state);

  // Commands out of order are refused: a download needs an offer from a check, and an install
  // needs a verified download.
  EXPECT_EQ(call(app, "update_download").body, "no update has been found to download");
  EXPECT_EQ(call(app, "update_install").body, "no verified update has been downloaded");
  EXPECT_EQ(call(app, "update_check").body, R"({"currentVersion":"0.9.26","version":"0.9.27"})");
  auto d = call(app, "update_download");
  // On failure the body is the error text, so it is printed along with the wrong kind.
  ASSERT_EQ(d.kind, shell::Answer::Kind::Json) << d.body;
  ASSERT_FALSE(app.events.empty());
  // The progress of download reaches the window as events on one channel, with Started first and
  // Finished last.
  EXPECT_EQ(app.events.front().event, "updater://download");
  EXPECT_EQ(app.events.front().payload["event"], "Started");
  EXPECT_EQ(app.events.back().payload["event"], "Finished");
  auto i = call(app, "update_install");
  ASSERT_EQ(i.kind, shell::Answer::Kind::Json) << i.body;
  // The command gets no path from the caller: folder and archive both come from the state, so the
  // new program text proves the whole chain worked.
  EXPECT_EQ(slurp(inst.app + "/vesk"), "#!/bin/sh\necho new\n");
}

TEST(UpdateCommands, AFlippedByteInstallsNothing) {
  Release rel;
  Installed inst;
  auto archive = inst.archive("next", "printf '#!/bin/sh\\necho new\\n' > vesk && chmod 755 vesk");
  // Signed while the archive is still intact; the byte is flipped only in the copy the server
  // sends.
  ASSERT_EQ(std::system(("minisign -S -s " + rel.sec + " -m " + archive + " -t 'vesk 0.9.27' >/dev/null 2>&1").c_str()), 0);
  std::string bytes = slurp(archive);
  bytes[bytes.size() / 2] ^= 0x01;
  LoopbackHttp files(LoopbackHttp::answering(200, bytes, "application/gzip"));
  shell::json feed_json = {
      {"version", "0.9.27"},
      {"platforms",
       {{"linux-x86_64",
         {{"url", files.url("/next.tar.gz")}, {"signature", base::base64_encode(slurp(archive + ".minisig"))}}}}}};
  LoopbackHttp feed(LoopbackHttp::answering(200, feed_json.dump()));
  test::RecordingApp app;
  auto state = std::make_shared<UpdaterState>();
  state->config = rel.config({feed.url("/latest.json")});
  state->install_dir = inst.app;
  app.state().manage(state);
  // The check succeeds because the feed itself is sound; the damage shows only once the archive is
  // downloaded.
  ASSERT_EQ(call(app, "update_check").kind, shell::Answer::Kind::Json);
  EXPECT_EQ(call(app, "update_download").body, "signature verification failed");
  // A failed download must not count as a verified one, so install answers as if none had been
  // tried.
  EXPECT_EQ(call(app, "update_install").body, "no verified update has been downloaded");
  EXPECT_EQ(slurp(inst.app + "/vesk"), "#!/bin/sh\necho old\n");
  EXPECT_TRUE(rel.downloads().empty());
}

}  // namespace
}  // namespace vesk::updates
