/*
 * Exercises the path a page request takes: body parsing, command lookup, argument reading and the
 * answer. Some tests go through `call`, which dispatches a whole request by name; others parse a
 * payload and read it through an `Invocation` of their own, so that a reader's rules can be
 * checked without a real command. Error texts are compared literally in many places, so rewording
 * one breaks tests here.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/command_table.h"
#include "shell/command_table.h"
#include "test_app.h"

namespace vesk::app {
namespace {

using shell::ArgError;
using shell::Bytes;
using shell::CommandCall;
using shell::Invocation;
using shell::kMaxBodyBytes;
using shell::parse_payload;
using shell::unknown_command_text;

// The preset "no answer" error comes back when a handler never replies. The callback writes to a
// local variable, so `drain` must run the queued work before this returns. For an unknown name the
// text is made here, since dispatch only reports false.
shell::Answer call(test::RecordingApp& app, const std::string& name, const std::string& body,
                   const std::string& type = "application/json") {
  shell::Answer out = shell::Answer::of_error("no answer");
  bool known = dispatch_command(app, CommandCall{name, type, body, "main", [&](shell::Answer a) { out = std::move(a); }});
  app.drain();
  if (!known) return shell::Answer::of_error(unknown_command_text(name));
  return out;
}

TEST(CommandLayer, NamesMatchExactly) {
  test::RecordingApp app;
  // One wrong capital, a trailing space, a missing last letter, nothing, and all capitals: lookup
  // neither trims, folds case nor matches prefixes. The empty name gives "Command  not found" with
  // two spaces.
  for (std::string bad : {"Take_pending_open", "take_pending_open ", "take_pending_ope", "", "TAKE_PENDING_OPEN"}) {
    auto a = call(app, bad, "{}");
    EXPECT_EQ(a.kind, shell::Answer::Kind::Error) << bad;
    EXPECT_EQ(a.body, "Command " + bad + " not found");
  }
}

// The page draws its first frame from these values and never asks again before it: each must be what the
// command itself answers, and its command must answer at once (on the main thread).
TEST(CommandLayer, PageStartValuesAreTheCommandsAnswers) {
  test::RecordingApp app;
  auto values = page_start_values(app);
  ASSERT_TRUE(values.is_object());
  const std::pair<const char*, const char*> expected[] = {{"hasNativeChrome", "has_native_chrome"},
                                                          {"platform", "host_telemetry_platform"}};
  // The sizes must agree, so a start value added without a row in this table fails the test.
  EXPECT_EQ(values.size(), std::size(expected));
  for (const auto& [key, command] : expected) {
    ASSERT_TRUE(values.contains(key)) << key;
    const shell::CommandRow* row = command_table().find(command);
    ASSERT_NE(row, nullptr) << command;
    EXPECT_EQ(row->kind, shell::CommandKind::Sync) << command;
    EXPECT_EQ(values[key], shell::json::parse(call(app, command, "{}").body)) << key;
  }
}

TEST(CommandLayer, RowsAreUniqueAndNamedInSnakeCase) {
  std::set<std::string_view> seen;
  for (const auto& row : command_rows()) {
    // `insert` reports false in `second` when the name was already there, which is how a duplicate
    // row shows up.
    EXPECT_TRUE(seen.insert(row.name).second) << row.name;
    // Both limits are inclusive: "quit_ack" has exactly 8 characters and passes.
    EXPECT_GE(row.name.size(), 8u) << row.name;
    EXPECT_LE(row.name.size(), 28u) << row.name;
    for (char c : row.name) EXPECT_TRUE(c == '_' || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) << row.name;
  }
}

struct Rejection {
  // `error` is only a fragment to be found in the answer, while `type` picks the parser that reads
  // `body`.
  std::string body;
  std::string type;
  std::string error;
};

TEST(CommandLayer, BadBodiesAreOneClearError) {
  test::RecordingApp app;
  // The framed type begins with a four-byte little-endian JSON length. One case has fewer than
  // four bytes; the other announces 255 bytes of JSON while only the two of "{}" follow. Its
  // string is built with an explicit size because a plain literal would end at the first zero
  // byte. The lone \xff in the dark value is not valid UTF-8, so the whole body fails as JSON.
  const Rejection cases[] = {
      {"{", "application/json", "invalid JSON body"},
      {"[1,2]", "application/json", "the arguments must be a JSON object"},
      {"\"text\"", "application/json", "the arguments must be a JSON object"},
      {std::string("{\"dark\":\"\xff\"}"), "application/json", "invalid JSON body"},
      {"\x01\x00\x00", "application/vnd.vesk.args", "too short"},
      {std::string("\xff\x00\x00\x00{}", 6), "application/vnd.vesk.args", "JSON length past the end"},
  };
  for (const auto& c : cases) {
    auto a = call(app, "set_titlebar_theme", c.body, c.type);
    ASSERT_EQ(a.kind, shell::Answer::Kind::Error) << c.body;
    EXPECT_NE(a.body.find(c.error), std::string::npos) << a.body;
  }
  // No recorded call means that each bad body was refused before the command could act.
  EXPECT_TRUE(app.dark_calls.empty());
}

TEST(CommandLayer, ArgumentRejectionTexts) {
  test::RecordingApp app;
  auto a = call(app, "set_titlebar_theme", "{}");
  EXPECT_EQ(a.body,
            "invalid args `dark` for command `set_titlebar_theme`: command set_titlebar_theme missing required key dark");
  // Keys are matched with their case, so "Dark" counts as an unknown key and `dark` as missing.
  a = call(app, "set_titlebar_theme", R"({"Dark":true})");
  EXPECT_NE(a.body.find("missing required key dark"), std::string::npos);
  a = call(app, "set_titlebar_theme", R"({"dark":"yes"})");
  EXPECT_EQ(a.body, "invalid args `dark` for command `set_titlebar_theme`: invalid type: string \"yes\", expected a boolean");
  a = call(app, "set_titlebar_theme", R"({"dark":null})");
  EXPECT_NE(a.body.find("invalid type: null"), std::string::npos);
  // A raw bytes payload has no keys at all, so its error differs from the one for a missing key.
  a = call(app, "set_titlebar_theme", "\x01\x02", "application/octet-stream");
  EXPECT_EQ(a.body,
            "invalid args `dark` for command `set_titlebar_theme`: command set_titlebar_theme expected a value for key "
            "dark but the IPC call used a bytes payload");
  EXPECT_TRUE(app.dark_calls.empty());
  // Unknown keys are ignored. The single recorded call also shows that the five refused calls
  // above had no effect.
  a = call(app, "set_titlebar_theme", R"({"dark":true,"extra":[1,2,3]})");
  EXPECT_EQ(a.kind, shell::Answer::Kind::Json);
  EXPECT_EQ(app.dark_calls.size(), 1u);
}

TEST(CommandLayer, KeylessCommandsTakeAnyObject) {
  test::RecordingApp app;
  // An empty body counts as an empty set of arguments here, although "{" is an error.
  for (std::string body : {"", "{}", R"({"x":1})"}) {
    EXPECT_EQ(call(app, "quit_ack", body).body, "null");
    EXPECT_EQ(call(app, "take_pending_open", body).body, "[]");
  }
}

// Number rules of the readers, through an invocation of their own.
struct NumberCase {
  std::string json;
  bool u32_ok;
  bool u64_ok;
};

TEST(CommandLayer, UnsignedNumberRules) {
  // The edges of both widths: 4294967295 is the largest 32-bit value and one more fits only 64
  // bits; 18446744073709551615 is the largest 64-bit value and one more fits neither. Strings and
  // booleans are not converted to numbers.
  const NumberCase cases[] = {
      {"0", true, true},
      {"4294967295", true, true},
      {"4294967296", false, true},
      {"18446744073709551615", false, true},
      {"18446744073709551616", false, false},
      {"-1", false, false},
      {"1.5", false, false},
      {"\"7\"", false, false},
      {"true", false, false},
  };
  test::RecordingApp app;
  for (const auto& c : cases) {
    auto payload = parse_payload("application/json", "{\"n\":" + c.json + "}");
    ASSERT_TRUE(payload.ok()) << c.json;
    Invocation a("cmd_x", payload.value(), "main", &app);
    Invocation b("cmd_x", payload.value(), "main", &app);
    bool ok32 = true, ok64 = true;
    try { (void)a.u32("n"); } catch (const ArgError&) { ok32 = false; }
    try { (void)b.u64("n"); } catch (const ArgError&) { ok64 = false; }
    EXPECT_EQ(ok32, c.u32_ok) << c.json;
    EXPECT_EQ(ok64, c.u64_ok) << c.json;
  }
}

TEST(CommandLayer, OptionalArgumentsTakeNullAsAbsent) {
  test::RecordingApp app;
  // "a" is null and "b" is not there at all; both read as absent. The 0 in "c" is a real value and
  // must not be taken for a missing one.
  auto p = parse_payload("application/json", R"({"a":null,"c":0})");
  ASSERT_TRUE(p.ok());
  Invocation inv("cmd_x", p.value(), "main", &app);
  EXPECT_FALSE(inv.opt_u32("a").has_value());
  EXPECT_FALSE(inv.opt_u64("b").has_value());
  EXPECT_EQ(inv.opt_u64("c").value(), 0u);
  EXPECT_FALSE(inv.opt_text("a").has_value());
}

TEST(CommandLayer, ByteArgumentsFromArraysAndAttachments) {
  test::RecordingApp app;
  // A `$blob` pair is an offset and a length into the bytes after the JSON. With the five bytes 10
  // to 14, [1,3] gives 11 12 13, while [2,9] would end at 11 and is out of range. In "d", 256 does
  // not fit a byte.
  std::string json = R"({"a":[0,255,7],"b":{"$blob":[1,3]},"c":{"$blob":[2,9]},"d":[256]})";
  std::string body(4, '\0');
  // Setting only the lowest length byte is enough while the JSON stays under 256 bytes; longer
  // JSON would need the next byte too.
  body[0] = static_cast<char>(json.size());
  body += json;
  body += std::string("\x10\x11\x12\x13\x14", 5);
  auto p = parse_payload("application/vnd.vesk.args", body);
  ASSERT_TRUE(p.ok()) << p.error();
  Invocation inv("cmd_x", p.value(), "main", &app);
  EXPECT_EQ(inv.bytes("a"), (Bytes{0, 255, 7}));
  EXPECT_EQ(inv.bytes("b"), (Bytes{0x11, 0x12, 0x13}));
  // Bad ranges and values surface when the argument is read, not when the body is parsed: the
  // parse above succeeded with both present.
  EXPECT_THROW((void)inv.bytes("c"), ArgError);
  EXPECT_THROW((void)inv.bytes("d"), ArgError);
}

// A lone byte argument comes as the body itself, its JSON in the type's `args` parameter: the same
// arguments as the frame gives, read from offset 0 of the body.
TEST(CommandLayer, ByteArgumentsFromABodyOfAttachmentsAlone) {
  test::RecordingApp app;
  const std::string body("\x10\x11\x12\x13\x14", 5);
  // {"path":"/tmp/a b;c.bin","data":{"$blob":[1,3]},"n":7}, percent-encoded as the page's encodeURIComponent does.
  const std::string args = "%7B%22path%22%3A%22%2Ftmp%2Fa%20b%3Bc.bin%22%2C%22data%22%3A%7B%22%24blob%22%3A%5B1%2C3%5D%7D%2C%22n%22%3A7%7D";
  // The parameter name ignores case, the space after the semicolon is optional, and other
  // parameters or trailing blanks do no harm. The semicolon inside the path is sent as %3B, so it
  // does not end the parameter.
  for (const std::string type : {"application/vnd.vesk.blobs; args=" + args, "application/vnd.vesk.blobs;ARGS=" + args,
                                 "application/vnd.vesk.blobs; charset=x; args=" + args + " "}) {
    auto p = parse_payload(type, body);
    ASSERT_TRUE(p.ok()) << type << ": " << p.error();
    Invocation inv("cmd_x", p.value(), "main", &app);
    EXPECT_EQ(inv.text("path"), "/tmp/a b;c.bin") << type;
    EXPECT_EQ(inv.bytes("data"), (Bytes{0x11, 0x12, 0x13})) << type;
    EXPECT_EQ(inv.u32("n"), 7u) << type;
  }
  Invocation whole("cmd_x", parse_payload("application/vnd.vesk.blobs; args=%7B%22d%22%3A%7B%22%24blob%22%3A%5B0%2C5%5D%7D%7D", body).value(),
                   "main", &app);
  // A range that ends exactly at the body's end, 0 + 5 = 5, is still accepted.
  EXPECT_EQ(whole.bytes("d"), (Bytes{0x10, 0x11, 0x12, 0x13, 0x14}));

  // Missing, empty, a name that merely ends in "args", a percent escape cut short, and an encoded
  // zero byte all share one error text.
  const std::pair<std::string, std::string> refused[] = {
      {"application/vnd.vesk.blobs", "invalid attachments body: no readable args parameter"},
      {"application/vnd.vesk.blobs; args=", "invalid attachments body: no readable args parameter"},
      {"application/vnd.vesk.blobs; xargs=%7B%7D", "invalid attachments body: no readable args parameter"},
      {"application/vnd.vesk.blobs; args=%7B%2", "invalid attachments body: no readable args parameter"},
      {"application/vnd.vesk.blobs; args=%7B%00%7D", "invalid attachments body: no readable args parameter"},
  };
  for (const auto& [type, error] : refused) {
    auto p = parse_payload(type, body);
    ASSERT_FALSE(p.ok()) << type;
    EXPECT_EQ(p.error(), error) << type;
  }
  // A range past the attachments is refused as in a frame.
  Invocation past("cmd_x", parse_payload("application/vnd.vesk.blobs; args=%7B%22d%22%3A%7B%22%24blob%22%3A%5B3%2C3%5D%7D%7D", body).value(),
                  "main", &app);
  // Offset 3 plus length 3 ends at 6, one past the five-byte body.
  EXPECT_THROW((void)past.bytes("d"), ArgError);
}

TEST(CommandLayer, HugeBodyIsRefused) {
  // One byte over the limit. Blanks alone are not valid JSON either, so the error text shows that
  // the size is judged first.
  std::string big(kMaxBodyBytes + 1, ' ');
  auto p = parse_payload("application/json", std::move(big));
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error(), "request body too large");
}

}  // namespace
}  // namespace vesk::app
