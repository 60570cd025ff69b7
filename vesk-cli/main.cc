// vesk: drives the running Vesk from a terminal through files in its data folder ($VESK_HOME, else ~/.vesk).
// Each command writes one request file whole (temporary sibling, then rename, so the application never
// reads half of it) and waits for the application's answer file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent_connect.h"
#include "base/base64.h"
#include "platform/atomic_replace.h"
#include "platform/data_folder.h"
#include "protocol/control_files.h"

namespace {

namespace fs = std::filesystem;
namespace proto = vesk::protocol;
using nlohmann::json;

// These values are the exit statuses listed at the end of kUsageText, so the two change together.
// kRefused also covers failures on this side, such as a request that could not be written or a
// data folder that could not be resolved.
enum Exit { kOk = 0, kRefused = 1, kWrongUsage = 2, kNoAnswer = 3 };

// Some facts here repeat values kept elsewhere: the 60 seconds stand in Args::timeout,
// vesk-shot.jpg in cmd_shot, the statuses in Exit. A new command needs an entry here as well as in
// the handler choice in main.
constexpr const char* kUsageText =
    "Usage: vesk <command> [options]\n"
    "\n"
    "Drives the running Vesk through files in its data folder ($VESK_HOME, else ~/.vesk).\n"
    "\n"
    "Commands:\n"
    "  open PATH                   open PATH and wait until it is shown; prints the answer\n"
    "                              (exit 0 only when it was applied)\n"
    "  convert --to EXT --out PATH [--open] [--force]\n"
    "                              save the open document as EXT into PATH; an existing PATH is kept\n"
    "                              unless --force is given; --open shows the new file afterwards\n"
    "  goto N                      scroll the open document to page N\n"
    "  folders create NAME         make a sidebar folder\n"
    "  folders delete NAME         dissolve a sidebar folder (files stay on disk)\n"
    "  folders rename FROM TO      rename a sidebar folder\n"
    "  folders move (--to NAME | --top) PATH...\n"
    "                              move listed files into a folder or to the top level\n"
    "  folders sort NAME MODE      sort a folder: name-asc name-desc mtime-desc mtime-asc ctime-desc ctime-asc\n"
    "  folders pin PATH...         pin files;  folders unpin PATH...  unpins them\n"
    "  sidebar                     print the sidebar as the application last exported it\n"
    "  ui snapshot [--png FILE]    list the shown controls (e1, e2, ...) and the document's text; --png also\n"
    "                              saves a picture of the document into FILE\n"
    "  ui click ID | ui fill ID VALUE | ui press ID KEY | ui scroll [ID] PIXELS\n"
    "  ui open PATH | ui viewer fit|orbit|pan|zoom [--x N] [--y N] [--factor N]\n"
    "                              one action on the last snapshot (take a new one after each action)\n"
    "                              --expect PATH: only while PATH is the document shown\n"
    "  shot [--selection] [--out FILE]\n"
    "                              save a JPEG of the document (or of the block around the selection) into\n"
    "                              FILE (default vesk-shot.jpg); prints FILE\n"
    "  skin list | skin use ID | skin undo | skin delete ID | skin apply FILE\n"
    "                              list the skins, switch to one, undo the last change, remove one of\n"
    "                              the user's own, or apply the skin described by the JSON in FILE\n"
    "  agent connect [--agent NAME | --exec CMD]\n"
    "                              answer the chat panel with an agent until interrupted: claude, codex or\n"
    "                              hermes (the first on PATH unless NAME says), or CMD, a command whose\n"
    "                              word $t is replaced by the prompt (without $t it reads it on standard\n"
    "                              input); CMD is split into words, never run by a shell\n"
    "\n"
    "Options:\n"
    "  --timeout SECONDS           how long to wait for the application (default 60)\n"
    "  -h, --help                  this text\n"
    "\n"
    "Exit status: 0 done, 1 refused or failed, 2 wrong usage, 3 no answer from the application.\n";

// Returns the status as well as printing, so a handler can leave with `return usage_error(...)` in
// one step. The message should carry neither the program's name nor a final newline, since both
// are added here.
int usage_error(const std::string& message) {
  std::fprintf(stderr, "vesk: %s\nTry 'vesk --help'.\n", message.c_str());
  return kWrongUsage;
}

// Letters and digits alone keep the id fit for a file name, which cmd_open and send_control make
// from it. The result is 28 characters long: "cli-" and 24 drawn ones.
std::string random_id() {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device rd;
  std::string id = "cli-";
  for (int i = 0; i < 24; ++i) id += kAlphabet[rd() % 62];
  return id;
}

// Nothing means that the file could not be opened; an empty file gives an empty string instead.
// Callers rely on the difference: cmd_sidebar prints nothing for an empty export, while cmd_shot
// keeps waiting when the answer file is empty.
std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A failure at the FlushFolder step still counts as written. For the other steps the reason is
// printed here, so a caller such as cmd_open just returns kRefused without a message of its own.
bool write_whole(const fs::path& path, const std::string& content) {
  auto failed = vesk::platform::replace_file(path.string(), content);
  if (failed && failed->step != vesk::platform::ReplaceStep::FlushFolder) {
    std::fprintf(stderr, "vesk: could not write %s: %s\n", path.c_str(), failed->text().c_str());
    return false;
  }
  return true;
}

// Asks `answer` every 50 ms until it gives a value or the time is up.
template <class F>
auto wait_for(double seconds, F answer) -> decltype(answer()) {
  // The steady clock keeps the wait the same length when the system time is changed meanwhile.
  // Fractions of a second count down to the millisecond: 0.5 becomes 500 ms.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
  for (;;) {
    // Asked before the time is checked, so even the shortest timeout gets one try, and an answer
    // that came during the last sleep is still taken. `answer` has to return an optional; an empty
    // one means "ask again", so a file that is missing or not yet right is no error.
    if (auto v = answer()) return v;
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Only prints. Withdrawing the request and returning kNoAnswer stay with the caller, because what
// has to be withdrawn differs between the kinds of request.
void no_answer(const fs::path& home, const std::string& what, double seconds) {
  std::fprintf(stderr,
               "vesk: no answer from the Vesk application within %g s: %s was not answered.\n"
               "Is Vesk running, with the data folder %s (VESK_HOME)?\n",
               seconds, what.c_str(), home.c_str());
}

// The application need not share this process's working folder, so relative paths are settled
// here. In /home/u, "docs/../a.md" becomes "/home/u/a.md". The normalizing works on the text
// alone: the file need not exist and symbolic links are not followed. If the working folder can't
// be found, the path is used as typed.
std::string absolute(const std::string& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  return (ec ? fs::path(path) : abs).lexically_normal().string();
}

// words[0] is the command itself, so the handlers read their arguments from index 1. main takes
// --timeout out wherever it stands, which lets the handlers check exact word counts.
struct Args {
  std::vector<std::string> words;
  double timeout = 60;
};

int cmd_open(const fs::path& home, const Args& a) {
  if (a.words.size() != 2) return usage_error("open takes one PATH");
  const std::string path = absolute(a.words[1]);
  const std::string id = random_id();
  const std::string at = proto::iso_now();
  // Request and result are both named after the id, so several runs of `vesk open` at once do not
  // overwrite each other's files. The requests of send_app_request share one fixed pair of names
  // instead.
  const fs::path request = home / proto::request_file_name(id);
  if (!write_whole(request, proto::open_request_text(id, path, at))) return kRefused;
  const fs::path result = home / proto::result_file_name(id);
  auto r = wait_for(a.timeout, [&]() -> std::optional<proto::OpenResult> {
    auto text = read_file(result);
    // The id, path and time of this request go to the parser with the text, and the wait goes on
    // for as long as it gives nothing back.
    return text ? proto::parse_open_result(*text, id, path, at) : std::nullopt;
  });
  if (!r) {
    // A request nobody took up would open the file whenever the application next looks.
    std::error_code ec;
    fs::remove(request, ec);
    no_answer(home, "the open request " + request.filename().string(), a.timeout);
    return kNoAnswer;
  }
  // The answer is printed in full before its status decides the exit code, so a refusal also shows
  // its code and reason. Optional fields that came empty are left out, as is a generation of 0.
  std::printf("%s\n", r->status.c_str());
  std::printf("path: %s\n", r->path.c_str());
  if (!r->code.empty()) std::printf("code: %s\nreason: %s\n", r->code.c_str(), r->reason.c_str());
  if (r->retryable) std::printf("retryable: %s\n", *r->retryable ? "true" : "false");
  if (!r->document_id.empty()) std::printf("documentId: %s\n", r->document_id.c_str());
  if (!r->fingerprint.empty()) std::printf("fingerprint: %s\n", r->fingerprint.c_str());
  if (r->generation > 0) std::printf("generation: %lld\n", static_cast<long long>(r->generation));
  // The result's name belongs to this call alone, so it can be removed once it is printed. A
  // failed removal is ignored: the answer has already been given.
  std::error_code ec;
  fs::remove(result, ec);
  return r->status == "applied" ? kOk : kRefused;
}

// `at` must be the same time that was put into `text`. The result file has a fixed name and may
// still hold the answer to an earlier command; the time and the operation are what tie an answer
// to this request.
int send_app_request(const fs::path& home, const std::string& op, const std::string& text, const std::string& at,
                     double timeout) {
  if (!write_whole(home / proto::kAppRequestName, text)) return kRefused;
  auto r = wait_for(timeout, [&]() -> std::optional<proto::AppResult> {
    auto content = read_file(home / proto::kAppResultName);
    return content ? proto::parse_app_result(*content, at, op) : std::nullopt;
  });
  if (!r) {
    no_answer(home, "the " + op + " request in " + std::string(proto::kAppRequestName), timeout);
    return kNoAnswer;
  }
  std::printf("%s: %s\n", r->ok ? "ok" : "failed", r->detail.c_str());
  return r->ok ? kOk : kRefused;
}

int cmd_convert(const fs::path& home, const Args& a) {
  std::string to, out;
  bool open = false, force = false;
  for (std::size_t i = 1; i < a.words.size(); ++i) {
    const std::string& w = a.words[i];
    // An option that needs a value is recognised only when a word follows it. A final "--to"
    // therefore falls through to the last branch and is refused there, rather than reading past
    // the end of the words.
    if (w == "--to" && i + 1 < a.words.size()) {
      to = a.words[++i];
    } else if (w == "--out" && i + 1 < a.words.size()) {
      out = a.words[++i];
    } else if (w == "--open") {
      open = true;
    } else if (w == "--force") {
      force = true;
    } else {
      return usage_error("convert does not take '" + w + "'");
    }
  }
  if (to.empty() || out.empty()) return usage_error("convert needs --to EXT and --out PATH");
  out = absolute(out);
  struct stat st{};
  // Checked before anything is sent, so a refusal leaves the request file untouched. stat follows
  // symbolic links: a link to a regular file counts as that file. --force lifts the second refusal
  // but not the first, so a folder at PATH is refused either way.
  if (::stat(out.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      std::fprintf(stderr, "vesk: %s exists and is not a regular file; nothing was written\n", out.c_str());
      return kRefused;
    }
    if (!force) {
      std::fprintf(stderr, "vesk: %s exists; add --force to replace it\n", out.c_str());
      return kRefused;
    }
  }
  const std::string at = proto::iso_now();
  // convert_request_text takes no argument for force, so the finished text is parsed again to add
  // the field. Without --force the field is absent rather than false.
  json j = json::parse(proto::convert_request_text(to, out, open, at));
  if (force) j["force"] = true;
  return send_app_request(home, "convert", j.dump(), at, a.timeout);
}

int cmd_goto(const fs::path& home, const Args& a) {
  if (a.words.size() != 2) return usage_error("goto takes one page number");
  char* end = nullptr;
  double page = std::strtod(a.words[1].c_str(), &end);
  // Each test stops a different input. An empty word leaves `end` at its start, where *end is '\0'
  // and the second test alone would pass; "3a" stops at the 'a'; "inf" and "nan" are numbers to
  // strtod but not finite; 0.5 is below the first page. A fraction such as 2.5 is let through.
  if (end == a.words[1].c_str() || *end != '\0' || !std::isfinite(page) || page < 1) {
    return usage_error("the page must be a number of at least 1");
  }
  const std::string at = proto::iso_now();
  return send_app_request(home, "goto", proto::goto_request_text(page, at), at, a.timeout);
}

// Builds the operation without its id, which cmd_folders adds. The sizes count "folders" and the
// operation too, so `folders rename A B` has 4 words. With nothing returned, `error` holds the
// message for usage_error.
std::optional<json> folder_op(const std::vector<std::string>& w, std::string& error) {
  // The two arms have different types, so the result is a temporary string, a copy of w[1] or
  // empty, which the const reference keeps alive to the end of the function.
  const std::string& op = w.size() > 1 ? w[1] : "";
  auto paths_from = [&](std::size_t i) {
    json list = json::array();
    for (; i < w.size(); ++i) list.push_back(absolute(w[i]));
    return list;
  };
  if ((op == "create" || op == "delete") && w.size() == 3) return json{{"op", op}, {"name", w[2]}};
  if (op == "rename" && w.size() == 4) return json{{"op", "rename"}, {"from", w[2]}, {"to", w[3]}};
  if (op == "sort" && w.size() == 4) return json{{"op", "sort"}, {"name", w[2]}, {"by", w[3]}};
  if ((op == "pin" || op == "unpin") && w.size() >= 3) {
    // Unpinning has no operation of its own: `folders unpin a.md` is sent as "pin" with "on"
    // false.
    return json{{"op", "pin"}, {"paths", paths_from(2)}, {"on", op == "pin"}};
  }
  // The top level is sent as a null "to", so it can't be confused with a folder whose name looks
  // like an option. Paths start at index 3 here and at index 4 after --to NAME, hence the least
  // sizes of 4 and 5.
  if (op == "move" && w.size() >= 4 && w[2] == "--top") return json{{"op", "move"}, {"paths", paths_from(3)}, {"to", nullptr}};
  if (op == "move" && w.size() >= 5 && w[2] == "--to") return json{{"op", "move"}, {"paths", paths_from(4)}, {"to", w[3]}};
  error = op.empty() ? "folders needs an operation" : "wrong arguments for 'folders " + op + "'";
  return std::nullopt;
}

int cmd_folders(const fs::path& home, const Args& a) {
  std::string error;
  auto op = folder_op(a.words, error);
  if (!op) return usage_error(error);
  const std::string id = random_id();
  (*op)["id"] = id;
  // A batch another call wrote and the application has not yet taken keeps its place before ours.
  json batch = {{"version", 1}, {"ops", json::array()}};
  if (auto old = read_file(home / proto::kFolderOpsName)) {
    // With exceptions turned off, broken text gives a discarded value that is not an object. The
    // batch then holds our operation alone instead of the command failing. With an old batch [X],
    // the file written holds [X, ours].
    json j = json::parse(*old, nullptr, false);
    if (j.is_object() && j.contains("ops") && j["ops"].is_array()) batch["ops"] = j["ops"];
  }
  batch["ops"].push_back(*op);
  if (!write_whole(home / proto::kFolderOpsName, batch.dump())) return kRefused;
  auto r = wait_for(a.timeout, [&]() -> std::optional<proto::FolderOpResult> {
    auto text = read_file(home / proto::kFolderOpsDoneName);
    auto report = text ? proto::parse_folder_ops_report(*text) : std::nullopt;
    if (!report) return std::nullopt;
    // One report can cover operations of several calls, since batches are joined above. Ours is
    // found by its id, and a report without it means waiting on.
    for (auto& one : report->results) {
      if (one.id == id) return one;
    }
    return std::nullopt;
  });
  if (!r) {
    // Operations are applied whenever the application next reads them, however late: one nobody took up
    // is withdrawn rather than left to surprise the user later.
    if (auto now = read_file(home / proto::kFolderOpsName)) {
      json j = json::parse(*now, nullptr, false);
      if (j.is_object() && j.contains("ops") && j["ops"].is_array()) {
        json kept = json::array();
        for (auto& one : j["ops"]) {
          // The null default makes an operation without an id compare unequal to ours, so it is
          // kept, and comparing JSON values avoids an exception when the id is no string.
          if (!(one.is_object() && one.value("id", json()) == id)) kept.push_back(one);
        }
        // The sizes differ only if our operation was still in the file. If it had already been
        // taken out, the file is left as it is rather than written again for nothing.
        if (kept.size() != j["ops"].size()) write_whole(home / proto::kFolderOpsName, json{{"version", 1}, {"ops", kept}}.dump());
      }
    }
    no_answer(home, "the folder operation in " + std::string(proto::kFolderOpsName), a.timeout);
    return kNoAnswer;
  }
  std::printf("%s: %s\n", r->ok ? "ok" : "failed", r->detail.c_str());
  return r->ok ? kOk : kRefused;
}


constexpr const char* kControlRequestName = "agent-control-request.json";
// The id of the snapshot the tool took last, so that an action names the controls it listed.
constexpr const char* kLastSnapshotName = ".vesk-cli-snapshot";

std::optional<double> number_word(const std::string& w) {
  char* end = nullptr;
  double v = std::strtod(w.c_str(), &end);
  // The test for an empty word is needed because strtod reads nothing from it and leaves *end at
  // '\0', which would pass as the number 0. Negative numbers are allowed.
  if (w.empty() || *end != '\0' || !std::isfinite(v)) return std::nullopt;
  return v;
}

int send_control(const fs::path& home, const Args& a, json j, const std::string& png_out);

int cmd_ui(const fs::path& home, const Args& a) {
  const std::string op = a.words.size() > 1 ? a.words[1] : "";
  std::vector<std::string> rest;
  std::string expect, png_out;
  json viewer = json::object();
  // A flag counts as one only where its operation takes it and a word follows; otherwise it lands
  // in `rest`. There the word counts below refuse it, or it serves as plain text: `ui fill e3
  // --png` fills e3 with "--png".
  for (std::size_t i = 2; i < a.words.size(); ++i) {
    const std::string& w = a.words[i];
    bool has_value = i + 1 < a.words.size();
    if (w == "--expect" && has_value) {
      expect = absolute(a.words[++i]);
    } else if (w == "--png" && has_value && op == "snapshot") {
      png_out = absolute(a.words[++i]);
    } else if ((w == "--x" || w == "--y" || w == "--factor") && has_value && op == "viewer") {
      auto v = number_word(a.words[++i]);
      if (!v) return usage_error(w + " needs a number");
      // `w` was bound before `i` moved on, so it still names the option and not its value.
      // Dropping the two dashes gives the field: --factor 2 sets "factor" to 2.
      viewer[w.substr(2)] = *v;
    } else {
      rest.push_back(w);
    }
  }
  json j = json::object();
  const std::string id = random_id();
  j["id"] = id;
  j["op"] = op;
  if (!expect.empty()) j["expectedPath"] = expect;
  auto wrong = [&](const std::string& how) { return usage_error("ui " + op + " takes " + how); };
  if (op == "snapshot") {
    if (!rest.empty()) return wrong("no arguments but --png FILE");
    if (!png_out.empty()) j["png"] = true;
  } else if (op == "click") {
    if (rest.size() != 1) return wrong("one control ID");
    j["target"] = rest[0];
  } else if (op == "fill") {
    if (rest.size() != 2) return wrong("a control ID and a VALUE");
    j["target"] = rest[0];
    j["value"] = rest[1];
  } else if (op == "press") {
    if (rest.size() != 2) return wrong("a control ID and a KEY");
    j["target"] = rest[0];
    j["key"] = rest[1];
  } else if (op == "scroll") {
    if (rest.empty() || rest.size() > 2) return wrong("[ID] PIXELS");
    // The amount is the last word whether or not an ID comes before it: `ui scroll 200` has no
    // target, `ui scroll e4 200` scrolls e4.
    auto amount = number_word(rest.back());
    if (!amount) return wrong("[ID] PIXELS");
    if (rest.size() == 2) j["target"] = rest[0];
    j["amount"] = *amount;
  } else if (op == "open") {
    if (rest.size() != 1) return wrong("one PATH");
    j["path"] = absolute(rest[0]);
  } else if (op == "viewer") {
    if (rest.size() != 1) return wrong("fit, orbit, pan or zoom");
    // The action joins the numbers gathered in the loop above, so options may stand before or
    // after it. Which of them an action needs is not checked here.
    viewer["action"] = rest[0];
    j["viewer"] = viewer;
  } else {
    return usage_error(op.empty() ? "ui needs an operation" : "unknown ui operation '" + op + "'");
  }
  return send_control(home, a, std::move(j), png_out);
}

// Sends one interface request and prints its answer.
int send_control(const fs::path& home, const Args& a, json j, const std::string& png_out) {
  const std::string op = j.value("op", std::string());
  const std::string id = j.value("id", std::string());
  // Every other operation is bound to the snapshot taken last, including `ui open` and `ui
  // viewer`, which name no control. An empty file counts as no snapshot.
  if (op != "snapshot" && op != "skin") {
    auto last = read_file(home / kLastSnapshotName);
    if (!last || last->empty()) {
      std::fprintf(stderr, "vesk: take a snapshot first: vesk ui snapshot\n");
      return kRefused;
    }
    j["snapshot"] = *last;
  }
  j["at"] = proto::iso_now();
  // The request has one fixed name while the result carries the id. That is why the request must
  // be checked for our id before it is removed below, and the result need not be.
  const fs::path request = home / kControlRequestName;
  const fs::path result = home / ("agent-control-result-" + id + ".json");
  if (!write_whole(request, j.dump())) return kRefused;
  auto answer = wait_for(a.timeout, [&]() -> std::optional<json> {
    auto text = read_file(result);
    if (!text) return std::nullopt;
    json r = json::parse(*text, nullptr, false);
    // An answer that is broken, belongs to another id or lacks a boolean "ok" is treated as not
    // there yet. This is also what makes the later get<bool>() sure not to throw.
    if (!r.is_object() || r.value("id", json()) != id || !r.contains("ok") || !r["ok"].is_boolean()) return std::nullopt;
    return r;
  });
  std::error_code ec;
  // The request goes first, so that a page started meanwhile does not run it again once its answer is gone.
  if (auto now = read_file(request); now && now->find(id) != std::string::npos) fs::remove(request, ec);
  if (!answer) {
    no_answer(home, "the interface request in " + std::string(kControlRequestName), a.timeout);
    return kNoAnswer;
  }
  fs::remove(result, ec);
  if (!(*answer)["ok"].get<bool>()) {
    std::printf("failed: %s\n", answer->value("error", std::string("(no reason given)")).c_str());
    return kRefused;
  }
  // These two fields only serve the exchange of files. They are dropped so that the printed JSON
  // holds just what the operation returned.
  answer->erase("id");
  answer->erase("ok");
  if (op == "snapshot") {
    // Stored before the picture is dealt with, so later actions can use this snapshot even when
    // saving the picture fails. An answer without an id stores an empty text, which the check at
    // the top reads as no snapshot.
    write_whole(home / kLastSnapshotName, answer->value("snapshot", std::string()));
    if (!png_out.empty()) {
      std::string image = answer->value("image", std::string());
      const std::string marker = ";base64,";
      // The picture comes as a data URL. In "data:image/png;base64,AAAA" the marker is found at 14
      // and is 8 characters long, so decoding starts at 22. Once saved, the data is replaced by
      // the file's path, which keeps it out of the printed JSON.
      auto at = image.find(marker);
      std::optional<std::string> bytes;
      if (at != std::string::npos) {
        auto decoded = vesk::base::base64_decode(image.substr(at + marker.size()));
        if (decoded.ok()) bytes = std::move(*decoded);
      }
      if (!bytes || !write_whole(png_out, *bytes)) {
        std::fprintf(stderr, "vesk: the application sent no picture to save\n");
        return kRefused;
      }
      (*answer)["image"] = png_out;
    }
  }
  // The replace handler puts a substitute character where a string is not valid UTF-8; the default
  // handler would throw and lose the whole answer.
  std::printf("%s\n", answer->dump(2, ' ', false, json::error_handler_t::replace).c_str());
  return kOk;
}

// The skin actions of the interface: list, use ID, undo, delete ID, apply FILE (a skin as JSON).
int cmd_skin(const fs::path& home, const Args& a) {
  const std::string action = a.words.size() > 1 ? a.words[1] : "";
  json skin = {{"action", action}};
  const std::size_t n = a.words.size();
  // Nothing to add: the action already stands in `skin`, so `skin undo` sends just
  // {"action":"undo"}. The branch keeps these two out of the usage error at the end.
  if ((action == "list" || action == "undo") && n == 2) {
  } else if ((action == "use" || action == "delete") && n == 3) {
    skin["id"] = a.words[2];
  } else if (action == "apply" && n == 3) {
    auto text = read_file(absolute(a.words[2]));
    // An unreadable file becomes null and broken JSON a discarded value. One test for an object
    // therefore turns away both, along with arrays and plain values.
    json parsed = text ? json::parse(*text, nullptr, false) : json();
    if (!parsed.is_object()) {
      std::fprintf(stderr, "vesk: %s holds no skin (a JSON object)\n", a.words[2].c_str());
      return kRefused;
    }
    skin["skin"] = parsed;
  } else {
    return usage_error(action.empty() ? "skin needs an action" : "wrong arguments for 'skin " + action + "'");
  }
  // The operation "skin" makes send_control skip the snapshot id, so skins can be changed before
  // any snapshot was taken.
  json j = {{"id", random_id()}, {"op", "skin"}, {"skin", skin}};
  return send_control(home, a, std::move(j), "");
}

int cmd_shot(const fs::path& home, const Args& a) {
  std::string scope = "full";
  std::string out = "vesk-shot.jpg";
  for (std::size_t i = 1; i < a.words.size(); ++i) {
    if (a.words[i] == "--selection") {
      scope = "selection";
    } else if (a.words[i] == "--out" && i + 1 < a.words.size()) {
      out = a.words[++i];
    } else {
      return usage_error("shot does not take '" + a.words[i] + "'");
    }
  }
  out = absolute(out);
  const fs::path latest = home / "shot-latest.txt";
  // The answer file is rewritten for every request: an answer is one that differs from what lay there.
  const std::optional<std::string> before = read_file(latest);
  json j = {{"at", proto::iso_now()}, {"scope", scope}};
  if (!write_whole(home / "shot-request.json", j.dump())) return kRefused;
  auto answer = wait_for(a.timeout, [&]() -> std::optional<std::string> {
    auto now = read_file(latest);
    // `before` is empty when no answer file existed, so then the first text with content is
    // accepted. An empty file counts as an answer still to come.
    if (!now || now == before || now->empty()) return std::nullopt;
    return now;
  });
  if (!answer) {
    no_answer(home, "the screenshot request in shot-request.json", a.timeout);
    return kNoAnswer;
  }
  if (answer->starts_with("ERROR: ")) {
    std::printf("failed: %s\n", answer->substr(7).c_str());
    return kRefused;
  }
  const std::string marker = ";base64,";
  auto at = answer->find(marker);
  // Both arms must have one type, so a missing marker is wrapped as an error of the same kind that
  // decoding returns. A single check below then handles both.
  auto bytes = at == std::string::npos ? vesk::base::Result<std::string>(vesk::base::Error{"no data URL"})
                                       : vesk::base::base64_decode(std::string_view(*answer).substr(at + marker.size()));
  if (!bytes.ok()) {
    std::fprintf(stderr, "vesk: the application's answer is no picture\n");
    return kRefused;
  }
  if (!write_whole(out, *bytes)) return kRefused;
  std::printf("%s\n", out.c_str());
  return kOk;
}

// Only the words are passed on, so --timeout has no effect on the agent loop, which runs until it
// is interrupted.
int cmd_agent(const fs::path& home, const Args& a) { return vesk::cli::agent_command(home, a.words); }

int cmd_sidebar(const fs::path& home, const Args& a) {
  if (a.words.size() != 1) return usage_error("sidebar takes no arguments");
  // Reads the export as it lies there and sends no request, so there is no waiting and --timeout
  // changes nothing. A missing file gives the same status as an application that did not answer.
  auto text = read_file(home / proto::kSidebarName);
  if (!text) {
    std::fprintf(stderr, "vesk: no sidebar export in %s yet: is Vesk running with this data folder (VESK_HOME)?\n",
                 home.c_str());
    return kNoAnswer;
  }
  std::fwrite(text->data(), 1, text->size(), stdout);
  if (!text->empty() && text->back() != '\n') std::fputc('\n', stdout);
  return kOk;
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  for (int i = 1; i < argc; ++i) {
    std::string w = argv[i];
    // "-h" and "--help" count anywhere, but plain "help" only as the first word, so `folders
    // create help` can still make a folder of that name. Words are read from left to right: a bad
    // --timeout before "-h" is reported instead of the help.
    if (w == "-h" || w == "--help" || (args.words.empty() && w == "help")) {
      std::fputs(kUsageText, stdout);
      return kOk;
    }
    if (w == "--timeout") {
      if (i + 1 >= argc) return usage_error("--timeout needs a number of seconds");
      char* end = nullptr;
      args.timeout = std::strtod(argv[++i], &end);
      // An empty value needs no test of its own: strtod gives 0 for it, which the last condition
      // refuses.
      if (*end != '\0' || !std::isfinite(args.timeout) || args.timeout <= 0) {
        return usage_error("--timeout needs a positive number of seconds");
      }
      continue;
    }
    args.words.push_back(std::move(w));
  }
  if (args.words.empty()) {
    std::fputs(kUsageText, stderr);
    return kWrongUsage;
  }
  const std::string& cmd = args.words[0];
  using Handler = int (*)(const fs::path&, const Args&);
  // The functions share one signature, so the choice gives a plain pointer, null for an unknown
  // name. That is refused before the data folder is looked up, so a mistyped command is reported
  // as such even when there is no folder.
  Handler handler = cmd == "open"      ? cmd_open
                    : cmd == "convert" ? cmd_convert
                    : cmd == "goto"    ? cmd_goto
                    : cmd == "folders" ? cmd_folders
                    : cmd == "sidebar" ? cmd_sidebar
                    : cmd == "agent"   ? cmd_agent
                    : cmd == "ui"      ? cmd_ui
                    : cmd == "shot"    ? cmd_shot
                    : cmd == "skin"    ? cmd_skin
                                       : nullptr;
  if (!handler) return usage_error("unknown command '" + cmd + "'");
  auto home = vesk::platform::resolve_data_dir();
  if (!home.ok()) {
    std::fprintf(stderr, "vesk: no data folder: %s\n", home.error().c_str());
    return kRefused;
  }
  return handler(*home, args);
}
