/*
 * Checks the rules for the control files: their names, request ids, timestamps, and the JSON of
 * open requests, results and folder reports. Most tests run a table of cases through one function,
 * with limits tested on both sides. The open-result test starts from one valid answer and changes
 * it by a patch per case, so a refusal can be traced to that patch.
 */
#include <gtest/gtest.h>

#include <string>

#include "protocol/control_files.h"

namespace vesk::protocol {
namespace {

// Builds a name of exactly `total` bytes; the 5 is the length of ".json". For the 13-byte
// "open-request-" and 240, the filler is 240 - 13 - 5 = 222 letters. `total` must be at least the
// prefix plus 5, or the unsigned subtraction wraps around.
std::string sized(std::string_view prefix, std::size_t total) {
  std::string name(prefix);
  name += std::string(total - prefix.size() - 5, 'a');
  return name + ".json";
}

TEST(ControlFileNames, RequestAndResultRules) {
  struct Case {
    // A std::string, because one name holds a NUL byte at which a plain C string would end.
    std::string name;
    bool request;
    bool result;
  };
  const Case cases[] = {
      {"open-request-abc.json", true, false},
      {"open-result-abc.json", false, true},
      {"open-request.json", false, false},  // the legacy file is read by name, never listed
      {"open-request-", false, false},      // 13 bytes: the prefix alone
      {"open-result-", false, false},       // 12 bytes
      {"open-request-.json", true, false},
      {"open-result-.json", false, true},
      {sized("open-request-", 240), true, false},
      {sized("open-request-", 241), false, false},
      {sized("open-result-", 240), false, true},
      {sized("open-result-", 241), false, false},
      {"open-request-a/b.json", false, false},
      {"open-request-a\\b.json", false, false},
      {"open-request-..json", false, false},
      {"open-result-a..b.json", false, false},
      {"open-request-a\nb.json", false, false},
      {std::string("open-request-a\0b.json", 22), false, false},
      {"open-result-a\x7f.json", false, false},
      {"open-request-a.json.tmp", false, false},
      {"open-request-\xe4\xb8\xad.json", true, false},
  };
  // Both checks run on each name, so a request name is also shown to be no result name. The size
  // is printed because the names at the 240-byte limit look alike.
  for (const auto& c : cases) {
    EXPECT_EQ(is_request_file_name(c.name), c.request) << c.name.size() << " " << c.name;
    EXPECT_EQ(is_result_file_name(c.name), c.result) << c.name.size() << " " << c.name;
  }
}

TEST(ControlFileNames, RequestIds) {
  struct Case {
    std::string id;
    bool ok;
  };
  // Both ends of the length range are covered: 16 and 80 characters pass, 15 and 81 do not.
  const Case cases[] = {
      {"abcdefghijklmnop", true},           // 16
      {"abcdefghijklmno", false},           // 15
      {std::string(80, 'Z'), true},
      {std::string(81, 'Z'), false},
      {"0123456789_-ABCDxyz", true},
      {"abcdefghijklmnop.", false},
      {"abcdefgh ijklmnop", false},
      {"abcdefgh/ijklmnop", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_request_id(c.id), c.ok) << c.id;
  EXPECT_EQ(request_file_name("abcdefghijklmnop"), "open-request-abcdefghijklmnop.json");
  EXPECT_EQ(result_file_name("abcdefghijklmnop"), "open-result-abcdefghijklmnop.json");
}

TEST(IsoTimes, WrittenAsTheClockOfThePageWritesThem) {
  struct Case {
    std::int64_t ms;
    const char* text;
  };
  // Values checked against `new Date(ms).toISOString()` in Node.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {1700000000005, "2023-11-14T22:13:20.005Z"},
      {951782400000, "2000-02-29T00:00:00.000Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {253402300799999, "9999-12-31T23:59:59.999Z"},
      {253402300800000, "+010000-01-01T00:00:00.000Z"},
      {-62198755200000, "-000001-01-01T00:00:00.000Z"},
  };
  // Each pair is checked in both directions. For -1 the seconds must round down to -1 with 999 ms
  // left over, not towards zero. Years outside 0 to 9999 take a sign and six digits.
  for (const auto& c : cases) {
    EXPECT_EQ(iso_time(c.ms), c.text);
    EXPECT_EQ(parse_iso_time(c.text), c.ms) << c.text;
  }
}

TEST(IsoTimes, ReadsOffsetsAndRefusesWhatIsNoTime) {
  // 23:13:20 at one hour ahead of UTC is 22:13:20Z, hence the same instant as in the table above.
  EXPECT_EQ(parse_iso_time("2023-11-14T23:13:20.005+01:00"), 1700000000005);
  EXPECT_EQ(parse_iso_time("2023-11-14T22:13:20Z"), 1700000000000);
  // Missing seconds count as zero, so the value lies 20,000 ms before the previous one.
  EXPECT_EQ(parse_iso_time("2023-11-14T22:13Z"), 1699999980000);
  // Digits after the third decimal do not change the result: .0051234 still gives 5 ms.
  EXPECT_EQ(parse_iso_time("2023-11-14T22:13:20.0051234Z"), 1700000000005);
  // Among these are a date alone, a time without a zone, 29 February in a common year, and a dot
  // with no digits after it.
  for (const char* bad : {"", "yesterday", "2023-11-14", "2023-11-14T22:13:20", "2023-02-29T00:00:00Z",
                          "2023-13-01T00:00:00Z", "2023-11-14T22:13:20.Z", "2023-11-14T22:13:20Zjunk",
                          "2023-11-14 22:13:20Z"}) {
    EXPECT_FALSE(parse_iso_time(bad).has_value()) << bad;
  }
}

const char* kId = "abcdefghijklmnop1234";

std::string result_text(const std::string& patch) {
  nlohmann::json j = {{"version", 1},
                      {"requestId", kId},
                      {"path", "/tmp/a.md"},
                      {"requestAt", "2026-01-01T00:00:00.000Z"},
                      {"status", "applied"},
                      {"completedAt", "2026-01-01T00:00:01.000Z"},
                      {"documentId", "file:/tmp/a.md"},
                      {"fingerprint", "fnv1a:1"},
                      {"generation", 1}};
  // A JSON merge patch replaces the keys it names and removes those set to null. So {} keeps the
  // valid answer, while {"fingerprint":null} tests a missing fingerprint.
  j.merge_patch(nlohmann::json::parse(patch));
  return j.dump();
}

TEST(OpenResults, AnswerOnlyTheirOwnRequest) {
  struct Case {
    std::string patch;
    bool ok;
  };
  // The times are off by a single millisecond: requestAt must match exactly, and completedAt may
  // not lie before it. A failed answer passes with code, reason and retryable, while a conflict
  // with only a reason does not.
  const Case cases[] = {
      {"{}", true},
      {R"({"version":2})", false},
      {R"({"requestId":"abcdefghijklmnop9999"})", false},
      {R"({"path":"/tmp/b.md"})", false},
      {R"({"requestAt":"2026-01-01T00:00:00.001Z"})", false},
      {R"({"completedAt":"2025-12-31T23:59:59.999Z"})", false},
      {R"({"status":"done"})", false},
      {R"({"generation":0})", false},
      {R"({"fingerprint":null})", false},
      {R"({"status":"failed","code":"read-failed","reason":"x","retryable":true})", true},
      {R"({"status":"conflict","reason":"x"})", false},
  };
  for (const auto& c : cases) {
    auto r = parse_open_result(result_text(c.patch), kId, "/tmp/a.md", "2026-01-01T00:00:00.000Z");
    EXPECT_EQ(r.has_value(), c.ok) << c.patch;
  }
  // Tested apart from the table, since text that is not JSON cannot come out of result_text.
  EXPECT_FALSE(parse_open_result("not json", kId, "/tmp/a.md", "2026-01-01T00:00:00.000Z"));
}

TEST(AppFiles, RequestsAndAnswersRoundTrip) {
  auto convert = nlohmann::json::parse(convert_request_text("html", "/tmp/o.html", false, "T"));
  // With `open` false the key is absent, so the whole object is compared and not just single
  // fields.
  EXPECT_EQ(convert, nlohmann::json::parse(R"({"op":"convert","to":"html","out":"/tmp/o.html","at":"T"})"));
  EXPECT_TRUE(nlohmann::json::parse(convert_request_text("html", "/o", true, "T"))["open"].get<bool>());
  EXPECT_EQ(nlohmann::json::parse(goto_request_text(2, "T"))["page"], 2);

  auto r = parse_app_result(R"({"at":"T","op":"goto","ok":false,"detail":"d"})", "T", "goto");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->ok);
  EXPECT_EQ(r->detail, "d");
  // An answer counts only when both its time and its operation match the request; "ok" must also
  // be a real boolean.
  EXPECT_FALSE(parse_app_result(R"({"at":"U","op":"goto","ok":true})", "T", "goto"));
  EXPECT_FALSE(parse_app_result(R"({"at":"T","op":"convert","ok":true})", "T", "goto"));
  EXPECT_FALSE(parse_app_result(R"({"at":"T","op":"goto","ok":"yes"})", "T", "goto"));

  auto report = parse_folder_ops_report(
      R"({"version":1,"at":"T","results":[{"id":"x","op":"create","ok":true,"detail":"d"},{"op":"pin","ok":false}]})");
  ASSERT_TRUE(report);
  ASSERT_EQ(report->results.size(), 2u);
  EXPECT_EQ(report->results[0].id, "x");
  // An entry without an id or detail is still accepted, and the missing id stays distinguishable
  // from an empty one.
  EXPECT_FALSE(report->results[1].id.has_value());
  EXPECT_FALSE(parse_folder_ops_report(R"({"version":1,"ops":[]})"));
}

}  // namespace
}  // namespace vesk::protocol
