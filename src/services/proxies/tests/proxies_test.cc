/*
 * Checks how proxy settings become an ordered list of proxy URLs. The text tests call the parsers
 * directly. The source tests put values into environment variables and GSettings, read them with
 * read_proxy_settings and pass the result to system_proxies. The PAC tests serve scripts from a
 * loopback HTTP server or hand them to run_pac_script, and the last test goes through the command
 * table. Tests that read the desktop build a CleanDesktop first, because environment and in-memory
 * settings are shared by the whole process.
 */
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "loopback_http.h"
#include "scratch.h"
#include "services/proxies/proxies.h"
#include "shell/command_table.h"
#include "test_app.h"

namespace vesk::proxies {
namespace {

using test::LoopbackHttp;
using test::ScopedEnv;
using List = std::vector<std::string>;

// GNOME's settings live in memory for this process only, never in the user's dconf.
const bool kPrivateSettings = [] {
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  // The lambda is there for its side effect: it runs while globals are initialised, before the
  // tests start. GIO picks its default settings backend once per process, so a later setenv would
  // have no effect.
  return true;
}();

TEST(ProxyText, ParsesTheListTextsOfTheDesktop) {
  // A SOCKS entry yields two URLs, socks5h in main and socks4a in a list of its own, because
  // system_proxies puts the socks4a fallbacks behind the rest.
  struct Case {
    const char* text;
    List main;
    List socks4a;
  };
  const Case cases[] = {
      {"127.0.0.1:7890", {"http://127.0.0.1:7890"}, {}},
      {"http=h1:80;https=h2:443", {"http://h2:443", "http://h1:80"}, {}},
      {"socks=127.0.0.1:1080", {"socks5h://127.0.0.1:1080"}, {"socks4a://127.0.0.1:1080"}},
      {"socks5://s:1080", {"socks5h://s:1080"}, {"socks4a://s:1080"}},
      {"https=socks4://s:1080", {"socks5h://s:1080"}, {"socks4a://s:1080"}},
      {"https://h3:8443/path", {"https://h3:8443"}, {}},
      {"HTTPS = HTTPS://h4:1", {"https://h4:1"}, {}},
      {"[::1]:8080", {"http://[::1]:8080"}, {}},
      {"::1:8080", {"http://[::1]:8080"}, {}},
      {"h:+8080", {"http://h:8080"}, {}},
      {"h:0080", {"http://h:80"}, {}},
      // no port, port 0, port past 65535, a sign too many, a foreign key
      {"h5 h6: h7:0 h8:65536 h9:-1 h10:++1 ftp=h11:21", {}, {}},
      {"sock=h:1 socks4a=h:2", {}, {}},
      {"a:1, b:2\nc:3\u3000d:4\te:5", {"http://a:1", "http://b:2", "http://c:3", "http://d:4", "http://e:5"}, {}},
      {"a:1;a:1;http=a:1;https=a:1", {"http://a:1"}, {}},
      {"", {}, {}},
      {";;, ,", {}, {}},
      // the scheme is cut at the first "://", the host has nothing left
      {"http://:80", {}, {}},
      {"user:pw@proxy:3128", {}, {}},
  };
  for (const auto& c : cases) {
    // Both lists are compared whole, so a wrong order or an extra entry fails too.
    auto p = parse_proxy_server(c.text);
    EXPECT_EQ(p.main, c.main) << c.text;
    EXPECT_EQ(p.socks4a, c.socks4a) << c.text;
  }
}

TEST(ProxyText, ProxyUrlRefusesHostsThatMakeNoUrl) {
  const std::tuple<const char*, const char*, int, std::optional<std::string>> cases[] = {
      {"http", "h", 80, "http://h:80"},
      {"http", "  h  ", 80, "http://h:80"},
      {"http", "ftp://h/x", 21, "http://h:21"},
      {"socks5h", "fe80::1", 1080, "socks5h://[fe80::1]:1080"},
      {"http", "[::1]", 1, "http://[::1]:1"},
      {"http", "h", 0, std::nullopt},
      {"http", "", 80, std::nullopt},
      {"http", "a b", 80, std::nullopt},
      {"http", "a,b", 80, std::nullopt},
      {"http", "a\u00a0b", 80, std::nullopt},
      {"http", "[::1", 80, std::nullopt},
  };
  for (const auto& [scheme, host, port, want] : cases) {
    EXPECT_EQ(proxy_url(scheme, host, static_cast<std::uint16_t>(port)), want) << host;
  }
  // Duplicates are found by exact comparison: the second "a" is dropped, "A" counts as another
  // entry.
  List l{"a"};
  push_unique(l, "a");
  push_unique(l, "A");
  EXPECT_EQ(l, (List{"a", "A"}));
}

TEST(ProxyText, PacAnswersBecomeListTexts) {
  // The result uses the list syntax that parse_proxy_server reads. DIRECT, the FTP item and a
  // PROXY without an address add nothing; socks, socks4 and socks5 become the same "socks=" key.
  const std::pair<const char*, const char*> cases[] = {
      {"PROXY p:3128; SOCKS s:1080; DIRECT", "p:3128;socks=s:1080"},
      {"DIRECT", ""},
      {"HTTPS h:443;HTTP g:80", "https://h:443;g:80"},
      {"  proxy  p:1  ;; socks5 s:2 ; socks4 t:3; FTP x:1; PROXY", "p:1;socks=s:2;socks=t:3"},
  };
  for (const auto& [answer, text] : cases) EXPECT_EQ(pac_answer_to_proxy_text(answer), text) << answer;
}

TEST(ProxyText, ProbeUrlIsTheFirstEndpoint) {
  const std::string two[] = {"https://a.example/feed.json", "https://b.example/feed.json"};
  EXPECT_EQ(updater_probe_url(two), "https://a.example/feed.json");
  // An empty first endpoint is returned as it is; the built-in URL stands in when the list itself
  // has no element.
  const std::string empty_first[] = {""};
  EXPECT_EQ(updater_probe_url(empty_first), "");
  EXPECT_EQ(updater_probe_url({}), std::string(kBuiltInProbeUrl));
}

// Clears whatever proxy the machine running the tests has, and GNOME's settings.
struct CleanDesktop {
  // Both spellings of each variable are emptied because the reader consults both, as the second
  // block of the next test shows for http_proxy and HTTP_PROXY.
  ScopedEnv e1{"https_proxy", ""}, e2{"HTTPS_PROXY", ""}, e3{"http_proxy", ""}, e4{"HTTP_PROXY", ""},
      e5{"all_proxy", ""}, e6{"ALL_PROXY", ""};
  // An owned reference, released in the destructor. The schema must be installed on the machine:
  // g_settings_new ends the process when it is unknown.
  GSettings* settings = g_settings_new("org.gnome.system.proxy");
  // The memory backend lasts as long as the process, so a "manual" mode or a host set by an
  // earlier block would still be there without these writes.
  CleanDesktop() {
    g_settings_set_string(settings, "mode", "none");
    g_settings_set_string(settings, "autoconfig-url", "");
    for (const char* kind : {"http", "https", "socks", "ftp"}) {
      GSettings* child = g_settings_get_child(settings, kind);
      g_settings_set_string(child, "host", "");
      g_settings_set_int(child, "port", 0);
      g_object_unref(child);
    }
  }
  ~CleanDesktop() { g_object_unref(settings); }
  // Each call switches the mode to "manual"; a test that wants hosts under another mode must set
  // that mode afterwards.
  void manual(const char* kind, const char* host, int port) {
    g_settings_set_string(settings, "mode", "manual");
    GSettings* child = g_settings_get_child(settings, kind);
    g_settings_set_string(child, "host", host);
    g_settings_set_int(child, "port", port);
    g_object_unref(child);
  }
};

TEST(ProxySources, EnvironmentAndGnomeSettings) {
  {
    CleanDesktop desk;
    // With mode "none" and empty variables nothing is enabled: a variable set to an empty text
    // counts as no proxy.
    auto s = read_proxy_settings();
    EXPECT_FALSE(s.static_enabled);
    EXPECT_EQ(s.static_text, "");
    EXPECT_EQ(s.pac_url, "");
  }
  {
    CleanDesktop desk;
    // Declared after desk, so that these values replace its empty ones.
    ScopedEnv a("http_proxy", "http://lower:3128"), b("HTTP_PROXY", "http://upper:3128"),
        c("HTTPS_PROXY", "http://secure:3129/"), d("all_proxy", "socks5://sock:1080");
    auto s = read_proxy_settings();
    EXPECT_TRUE(s.static_enabled);
    // The https variable comes first, then http in lower before upper case, then all_proxy. The
    // socks4a twin of the last entry would be the fifth and falls off, since the list stops at
    // four.
    EXPECT_EQ(system_proxies(s, "https://vesk.tavren.app/update/latest.json"),
              (List{"http://secure:3129", "http://lower:3128", "http://upper:3128", "socks5h://sock:1080"}));
  }
  {
    CleanDesktop desk;
    desk.manual("http", "gh", 8080);
    desk.manual("socks", "gs", 1080);
    desk.manual("https", "::1", 8443);
    auto s = read_proxy_settings();
    EXPECT_TRUE(s.static_enabled);
    // The order is https, http, socks, although the test set them otherwise. Three main entries
    // leave the fourth place for the socks4a fallback.
    EXPECT_EQ(system_proxies(s, ""), (List{"http://[::1]:8443", "http://gh:8080", "socks5h://gs:1080",
                                           "socks4a://gs:1080"}));
  }
  {
    // Hosts written but the mode is not manual: nothing static.
    CleanDesktop desk;
    desk.manual("http", "gh", 8080);
    g_settings_set_string(desk.settings, "mode", "auto");
    g_settings_set_string(desk.settings, "autoconfig-url", "  http://127.0.0.1:9/proxy.pac ");
    auto s = read_proxy_settings();
    EXPECT_FALSE(s.static_enabled);
    // The URL is handed on with its blanks; system_proxies copes with them, as the padded URL in
    // the next test shows.
    EXPECT_EQ(s.pac_url, "  http://127.0.0.1:9/proxy.pac ");
  }
}

TEST(ProxyDiscovery, PacEntriesFollowStaticOnesInTheirOrder) {
  // The script names proxies for the probe's host and path and answers DIRECT otherwise, so the
  // expected entries also prove that both arguments reached it.
  LoopbackHttp pac(LoopbackHttp::answering(200,
                                           "function FindProxyForURL(url, host) {\n"
                                           "  if (host !== 'vesk.tavren.app' || url.indexOf('/update/') < 0) return 'DIRECT';\n"
                                           "  return 'PROXY pac1:3128; SOCKS pacs:1080; PROXY static:80; DIRECT';\n"
                                           "}\n",
                                           "application/x-ns-proxy-autoconfig"));
  const std::string probe = "https://vesk.tavren.app/update/latest.json";
  ProxySettings s{true, "socks=st4:1080;static:80", "  " + pac.url("/proxy.pac") + "\n"};
  // The static text gives static:80 and st4, the script adds pac1 and pacs, and its own static:80
  // is dropped as a duplicate. That fills the four places, so neither socks4a fallback appears.
  EXPECT_EQ(system_proxies(s, probe), (List{"http://static:80", "socks5h://st4:1080", "http://pac1:3128",
                                            "socks5h://pacs:1080"}));
  // Off: the static text is ignored, the PAC script still asked; socks4a entries come last.
  s.static_enabled = false;
  // Here static:80 comes from the script, so it takes its place after pac1, and one place is left
  // for the socks4a fallback.
  EXPECT_EQ(system_proxies(s, probe),
            (List{"http://pac1:3128", "http://static:80", "socks5h://pacs:1080", "socks4a://pacs:1080"}));
  auto reqs = pac.requests();
  // Two calls made two requests, so the script is fetched anew for each call.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/proxy.pac");
  EXPECT_NE(reqs[0].head.find("User-Agent: TavrenVesk\r\n"), std::string::npos);
  // Six distinct entries: the first four.
  ProxySettings many{true, "a:1 b:2 c:3 d:4 e:5 f:6", ""};
  EXPECT_EQ(system_proxies(many, probe), (List{"http://a:1", "http://b:2", "http://c:3", "http://d:4"}));
}

TEST(ProxyDiscovery, FailingPacScriptsGiveNothing) {
  const std::string probe = "https://vesk.tavren.app/update/latest.json";
  // Short limits keep the endless scripts and the silent server from holding up the test.
  const PacLimits quick{2000, 500};
  // An endless loop has to be stopped both while the script loads and while its function runs. The
  // "syntax" script lacks its closing brace, so the proxy it names must not be picked up.
  const std::pair<const char*, const char*> scripts[] = {
      {"throws", "function FindProxyForURL(u, h) { throw new Error('no'); }"},
      {"never ends", "function FindProxyForURL(u, h) { for (;;) {} }"},
      {"never ends at load", "while (true) {}"},
      {"no function", "var x = 1;"},
      {"not a text", "function FindProxyForURL(u, h) { return 42; }"},
      {"direct", "function FindProxyForURL(u, h) { return 'DIRECT'; }"},
      {"syntax", "function FindProxyForURL(u, h) { return 'PROXY a:1'"},
  };
  for (const auto& [what, script] : scripts) {
    LoopbackHttp pac(LoopbackHttp::answering(200, script));
    EXPECT_TRUE(system_proxies({false, "", pac.url("/p.pac")}, probe, quick).empty()) << what;
  }
  {
    // The body would be a working script; the status alone has to rule it out.
    LoopbackHttp pac(LoopbackHttp::answering(404, "function FindProxyForURL(u, h) { return 'PROXY a:1'; }"));
    EXPECT_TRUE(system_proxies({false, "", pac.url("/p.pac")}, probe, quick).empty()) << "404";
  }
  {
    // A server that takes the request and never answers: cut off by the fetch limit.
    LoopbackHttp pac([](int, const LoopbackHttp::Request&, LoopbackHttp& s) { s.hold(); });
    // A failed PAC fetch costs the PAC entries and leaves the static one in place.
    EXPECT_EQ(system_proxies({true, "static:80", pac.url("/p.pac")}, probe, quick), (List{"http://static:80"}));
  }
  EXPECT_TRUE(
      system_proxies({false, "", "http://127.0.0.1:" + std::to_string(test::closed_loopback_port()) + "/"}, probe, quick)
          .empty());
}

TEST(ProxyDiscovery, PacHelperFunctions) {
  const std::pair<const char*, const char*> cases[] = {
      {"shExpMatch(url, '*://vesk.*/update/*')", "true"},
      {"shExpMatch(host, 'vesk.tavren.ap?')", "true"},
      {"shExpMatch('a.b', 'a?c')", "false"},
      {"shExpMatch('a+b', 'a+b')", "true"},
      {"dnsDomainIs(host, '.tavren.app')", "true"},
      {"dnsDomainIs(host, '.example.com')", "false"},
      {"isPlainHostName('intranet')", "true"},
      {"isPlainHostName(host)", "false"},
      {"localHostOrDomainIs('www', 'www.example.com')", "true"},
      {"localHostOrDomainIs('www.other.com', 'www.example.com')", "false"},
      {"dnsDomainLevels(host)", "2"},
      {"isInNet('10.1.2.3', '10.0.0.0', '255.0.0.0')", "true"},
      {"isInNet('11.1.2.3', '10.0.0.0', '255.0.0.0')", "false"},
      {"isInNet('localhost', '127.0.0.0', '255.0.0.0')", "true"},
      {"dnsResolve('localhost')", "127.0.0.1"},
      {"isResolvable('no-such-host.invalid')", "false"},
      {"typeof myIpAddress()", "string"},
      {"typeof weekdayRange('MON', 'SUN') + typeof timeRange(0, 23) + typeof dateRange('JAN', 'DEC')",
       "booleanbooleanboolean"},
      {"weekdayRange('MON', 'SUN') || weekdayRange('SUN')", "true"},
      {"timeRange(0, 23)", "true"},
      {"dateRange('JAN', 'DEC')", "true"},
  };
  for (const auto& [expr, want] : cases) {
    // String() is needed because a return value that is not a text counts as no answer; it turns
    // true into "true" and 2 into "2".
    std::string script = std::string("function FindProxyForURL(url, host) { return String(") + expr + "); }";
    EXPECT_EQ(run_pac_script(script, "https://vesk.tavren.app/update/latest.json", 5000), std::string(want)) << expr;
  }
}

TEST(ProxyDiscovery, CommandAnswersAnArray) {
  CleanDesktop desk;
  ScopedEnv a("https_proxy", "http://cmd:3128");
  test::RecordingApp app;
  // Starting with an error makes a command that does not answer fail the check on the body.
  shell::Answer out = shell::Answer::of_error("no answer");
  shell::CommandTable table{command_rows()};
  ASSERT_TRUE(table.dispatch(app, shell::CommandCall{"system_proxies", "application/json", "{}", "main",
                                                     [&](shell::Answer x) { out = std::move(x); }}));
  app.drain();
  EXPECT_EQ(out.body, R"(["http://cmd:3128"])");
}

}  // namespace
}  // namespace vesk::proxies
