/*
 * Supplies the program's built-in settings as one AppContext: configuration, package identity and
 * a drawn default icon. build_app_context fills the configuration first, since the package version
 * is parsed from its version text. main_window_spec later turns the first window entry into the
 * form the shell opens.
 */
#include "app/config.h"

#include <charconv>
#include <stdexcept>

#include "base/identity.h"

namespace vesk::app {

// Reads three numbers from left to right, moving p past each one and the dot after it.
SemVer parse_semver(const std::string& text) {
  SemVer v;
  unsigned* parts[3] = {&v.major, &v.minor, &v.patch};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    // Refuses a missing number and a leading zero: "1.02.3" fails at the second part, while
    // "1.0.3" passes because its zero stands alone.
    if (p == end || (*p == '0' && p + 1 != end && p[1] >= '0' && p[1] <= '9')) {
      throw std::invalid_argument("not a semantic version: " + text);
    }
    // For an unsigned target from_chars takes no sign or leading space, and a number too large for
    // it is an error too.
    auto r = std::from_chars(p, end, *parts[i]);
    if (r.ec != std::errc()) throw std::invalid_argument("not a semantic version: " + text);
    p = r.ptr;
    if (i < 2) {
      if (p == end || *p != '.') throw std::invalid_argument("not a semantic version: " + text);
      ++p;
    }
  }
  // Text left after the third number, such as "-beta" in "1.2.3-beta", is refused.
  if (p != end) throw std::invalid_argument("not a semantic version: " + text);
  return v;
}

AppContext build_app_context() {
  AppContext ctx;
  auto& c = ctx.config;
  c.product_name = base::kProductName;
  c.version = base::kVersion;
  c.identifier = base::kIdentifier;

  WindowSettings main;
  main.label = "main";
  main.page = "index.html";
  main.user_agent =
      "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Chrome/126.0.0.0 Safari/537.36";
  main.width = 1180;
  main.height = 760;
  main.min_width = 640;
  main.min_height = 440;
  c.windows.push_back(main);

  c.asset_scope = {"/**", "$HOME/**"};
  c.dev_url = "http://localhost:1420/";
  c.frontend_dist = "../dist";
  c.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
  c.external_bin = {"step-native/x86_64-unknown-linux-gnu/step2glb"};
  c.updater_endpoints = {"https://vesk.tavren.app/update/latest.json",
                         "https://code.tavren.app/tavren/vesk/releases/latest/download/latest.json"};
  c.updater_pubkey =
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgOTU0QThDNjE0RUIxN0RFNwpSV1RuZmJGT1lZeEtsYnhJQTdpZ1Rs"
      "RFdzajZ2WDB2QVloTUJUcUh0cENieGF4Q1h6MnBrTmpxeQo=";

  ctx.package.name = base::kProductName;
  // Throws if the built-in version has any other form, which ends start-up in run().
  ctx.package.version = parse_semver(c.version);
  ctx.package.authors = "you";
  ctx.package.description = "Tavren Vesk \u2014 a universal file reader (open / convert / edit anything)";
  ctx.package.crate_name = "tavren-nolt";

  // The default window icon: a 16x16 warm dot on transparent ground.
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      // Rows from the top, four bytes a pixel: x = 3, y = 2 starts at (2 * 16 + 3) * 4 = 140.
      auto* px = &ctx.default_icon[static_cast<std::size_t>((y * 16 + x) * 4)];
      // Doubled coordinates put the centre between pixels 7 and 8 without fractions, so the radius
      // of 7 becomes 14. At y = 7, x = 0 gives 225 + 1 = 226, above 196 and transparent; x = 1
      // gives 169 + 1 = 170 and is opaque.
      int dx = 2 * x - 15, dy = 2 * y - 15;
      bool in = dx * dx + dy * dy <= 14 * 14;
      px[0] = 0xC8; px[1] = 0x6B; px[2] = 0x3A; px[3] = in ? 0xFF : 0x00;
    }
  }
  return ctx;
}

shell::WindowSpec main_window_spec(const CompiledConfig& config) {
  // Needs at least one window entry, which build_app_context adds. The user agent is not carried
  // over; run() passes it in the app options.
  const auto& w = config.windows.front();
  shell::WindowSpec s;
  s.label = w.label;
  s.url = w.page;
  s.title = w.title;
  s.width = w.width;
  s.height = w.height;
  s.min_width = w.min_width;
  s.min_height = w.min_height;
  s.decorations = w.decorations;
  return s;
}

}  // namespace vesk::app
