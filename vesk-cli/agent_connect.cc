/*
 * Connects a command-line agent to a chat kept as files in one data folder. New user lines are
 * queued, each is given to a freshly started agent process, and what that process prints is
 * appended as a reply line for the same session. A single thread does this: the main loop
 * alternates between scanning and answering, and while an agent runs, the pipe loop keeps the
 * presence, the busy report and the restart check going. SIGINT and SIGTERM only set a flag, which
 * both loops look at, so the busy report is reset and the presence removed on the way out.
 */
#include "agent_connect.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>

#include "platform/atomic_replace.h"
#include "platform/fsutil.h"
#include "protocol/agent_chat.h"
#include "protocol/control_files.h"

extern char** environ;

namespace vesk::cli {

namespace fs = std::filesystem;
namespace proto = vesk::protocol;

namespace {

// Matched against whole words only, so "$t" inside a longer word is left as it is. It works in an
// --exec command as well.
constexpr const char* kPromptWord = "$t";
constexpr std::int64_t kPresenceEveryMs = 5000;
constexpr std::int64_t kBusyEveryMs = 1000;
constexpr int kIdlePollMs = 100;
constexpr std::int64_t kKillGraceMs = 2000;
// 1,048,576 bytes. Output past this is still read but dropped, so that the agent does not block on
// a full pipe.
constexpr std::size_t kMaxAnswerBytes = 1 << 20;
constexpr std::size_t kErrorTailBytes = 4096;
constexpr std::size_t kMaxChatFileBytes = 64u << 20;

// A signal handler may do very little; setting a flag of this type is allowed, and the loops do
// the rest.
volatile std::sig_atomic_t g_stop = 0;
void on_stop_signal(int) { g_stop = 1; }

struct AgentCommand {
  std::string name;
  std::vector<std::string> argv;  // kPromptWord marks where the prompt goes; none: on standard input
};

// The one-shot forms of the agents the connect line names.
const AgentCommand kKnownAgents[] = {
    {"claude", {"claude", "-p", kPromptWord}},
    {"codex", {"codex", "exec", kPromptWord}},
    {"hermes", {"hermes", "chat", "-Q", "-q", kPromptWord}},
};

// Goes through PATH as a program search does, where an empty entry means the current folder. The
// <= lets a trailing colon count: for "/bin:" the second round starts at 5, the size, and finds
// the empty entry.
bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string all = path;
  std::size_t start = 0;
  while (start <= all.size()) {
    std::size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    std::string dir = all.substr(start, end - start);
    if (dir.empty()) dir = ".";
    if (::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

std::int64_t now_ms() { return proto::now_unix_ms(); }

std::optional<std::string> read_small(const fs::path& path, std::size_t limit) {
  // O_NONBLOCK keeps the open from hanging on a named pipe, and O_NOFOLLOW refuses a link. The
  // type is then checked on the open descriptor, so it is the file being read that was checked.
  platform::UniqueFd fd = platform::open_fd(path.string(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (!fd.valid()) return std::nullopt;
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // The bytes read are counted rather than the size from fstat, as the file may grow meanwhile.
    // Too long gives no value, never a cut-off text.
    if (out.size() > limit) return std::nullopt;
  }
  return out;
}

// Failures are reported but not returned, so the loop carries on. One at the FlushFolder step is
// passed over without a message.
void replace(const fs::path& path, std::string_view content) {
  auto failed = platform::replace_file(path.string(), content);
  if (failed && failed->step != platform::ReplaceStep::FlushFolder) {
    std::fprintf(stderr, "vesk: could not write %s: %s\n", path.c_str(), failed->text().c_str());
  }
}

// One write(2) with O_APPEND: a reader sees the line whole or not at all, and nothing else is rewritten.
bool append_line(const fs::path& path, const std::string& line) {
  platform::UniqueFd fd = platform::open_fd(path.string(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0600);
  int err = fd.valid() ? platform::write_all(fd.get(), line) : errno;
  // Closing is checked too, because some file systems report a failed write only then.
  if (!err) err = fd.close_checked();
  if (err) std::fprintf(stderr, "vesk: could not write %s: %s\n", path.c_str(), platform::os_error_text(err).c_str());
  return err == 0;
}

std::string trimmed(std::string s) {
  auto space = [](unsigned char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
  while (!s.empty() && space(s.back())) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && space(s[i])) ++i;
  return s.substr(i);
}

struct Queued {
  std::string sid;
  proto::UserMessage message;
};

// What was last seen of a session's user file. Inode, size and time together tell whether it
// changed; the size of -1 matches no real file, so the first look reads it.
struct Tracked {
  ino_t ino = 0;
  off_t size = -1;
  std::int64_t mtime_ns = 0;
  std::string last_at;  // messages up to this time are answered (or were there before the loop started)
};

class Loop {
 public:
  Loop(fs::path home, AgentCommand agent, std::string tool)
      : home_(std::move(home)), agent_(std::move(agent)), tool_(std::move(tool)) {}

  int run() {
    restarted_at_ = proto::iso_now();
    // A restart request left from before the start counts as already seen; otherwise it would stop
    // the first agent run.
    if (auto text = read_small(home_ / proto::kRestartName, 65536)) last_restart_ = proto::restart_request_at(*text);
    // History first: whatever the user writes once the page shows the agent online is answered.
    scan(true);
    announce();
    replace(home_ / proto::kBusyName, proto::kIdleBusyText);
    std::fprintf(stderr, "vesk: connected %s to Vesk (data folder %s); stop with Ctrl+C\n", agent_.name.c_str(),
                 home_.c_str());
    while (!g_stop) {
      // The result does not matter here, as no agent is running that would have to be stopped.
      tick();
      scan(false);
      if (!queue_.empty()) {
        Queued next = std::move(queue_.front());
        queue_.erase(queue_.begin());
        answer(next);
        // Looks for new lines again without the pause, so those written while the agent worked
        // join the queue at once.
        continue;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(kIdlePollMs));
    }
    replace(home_ / proto::kBusyName, proto::kIdleBusyText);
    std::error_code ec;
    fs::remove(home_ / proto::kPresenceName, ec);  // offline at once, not after the presence ages out
    return 0;
  }

 private:
  void announce() {
    replace(home_ / proto::kPresenceName, proto::presence_text(proto::iso_now(), agent_.name, restarted_at_));
    last_presence_ = now_ms();
  }

  // Presence, and the restart request. True when a restart was asked for since the last look.
  bool tick() {
    bool restart = false;
    if (auto text = read_small(home_ / proto::kRestartName, 65536)) {
      auto at = proto::restart_request_at(*text);
      // Compared for being different, not later, so each new request time acts once, whatever the
      // clocks say.
      if (at && at != last_restart_) {
        last_restart_ = at;
        restarted_at_ = proto::iso_now();
        restart = true;
        // Announcing resets the presence timer, so the check below does not write the same file
        // again straight away.
        announce();
      }
    }
    if (now_ms() - last_presence_ >= kPresenceEveryMs) announce();
    return restart;
  }

  // New user lines of every session, oldest first.
  void scan(bool initial) {
    DIR* d = ::opendir(home_.c_str());
    if (!d) return;
    std::vector<Queued> found;
    for (struct dirent* e; (e = ::readdir(d)) != nullptr;) {
      auto sid = proto::user_chat_session(e->d_name);
      if (!sid) continue;
      struct stat st{};
      if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
      Tracked& t = tracked_[*sid];
      std::int64_t mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
      // An unchanged file costs one stat per scan and no read, which matters with about ten scans
      // a second when idle.
      if (t.ino == st.st_ino && t.size == st.st_size && t.mtime_ns == mtime) continue;
      auto text = read_small(home_ / e->d_name, kMaxChatFileBytes);
      if (!text) continue;
      // These values were taken before the read. If the file grew in between, the next stat
      // differs and it is read again; after a failed read nothing is stored, so it is retried.
      t.ino = st.st_ino;
      t.size = st.st_size;
      t.mtime_ns = mtime;
      // Kept apart from last_at until the whole file is read, so that two new lines with the same
      // time are both taken: against a last_at of 5, lines at 7 and 7 both pass.
      std::string newest = t.last_at;
      std::size_t start = 0;
      // Only whole lines: one still being written waits for its line feed.
      for (std::size_t end; (end = text->find('\n', start)) != std::string::npos; start = end + 1) {
        auto m = proto::parse_user_line(std::string_view(*text).substr(start, end - start));
        // Times are compared as text, so this relies on their form sorting in time order.
        if (!m || m->at <= t.last_at) continue;
        newest = std::max(newest, m->at);
        // The first scan only moves last_at past the history; nothing in it is answered.
        if (!initial) found.push_back({*sid, std::move(*m)});
      }
      t.last_at = newest;
    }
    ::closedir(d);
    // Files come in folder order, so the lines are merged by time here; the stable sort keeps
    // lines of equal time as they were found. Only this batch is sorted, and it goes behind what
    // already waits.
    std::stable_sort(found.begin(), found.end(), [](const Queued& a, const Queued& b) { return a.message.at < b.message.at; });
    for (auto& q : found) queue_.push_back(std::move(q));
  }

  void write_busy(const std::string& sid, const std::string& since, const std::string& last_output) {
    proto::BusyReport r;
    r.session = sid;
    // Any output at all, even a single byte, moves the phase from thinking to responding.
    r.phase = last_output.empty() ? "thinking" : "responding";
    r.at = proto::iso_now();
    r.since = since;
    r.last_output = last_output;
    replace(home_ / proto::kBusyName, proto::busy_text(r));
    last_busy_ = now_ms();
  }

  void answer(const Queued& q) {
    // Fixed once per question, so that the repeated busy reports all carry the same starting time.
    const std::string since = proto::iso_now();
    write_busy(q.sid, since, "");
    std::string prompt = proto::agent_prompt(q.message, tool_);
    std::string text, error;
    run_agent(q.sid, since, prompt, text, error);
    // The reply is written before the report turns idle, so a reader who sees idle can already
    // find it. A failed run gets a line too, with its error.
    append_line(home_ / proto::agent_chat_file_name(q.sid), proto::agent_line(proto::iso_now(), text, error));
    replace(home_ / proto::kBusyName, proto::kIdleBusyText);
  }

  void run_agent(const std::string& sid, const std::string& since, const std::string& prompt, std::string& text,
                 std::string& error) {
    std::vector<std::string> words = agent_.argv;
    bool on_stdin = true;
    for (auto& w : words) {
      if (w == kPromptWord) {
        // The prompt becomes one argument and no shell is involved, so spaces and quotes in it
        // arrive unchanged.
        w = prompt;
        on_stdin = false;
      }
    }
    std::vector<char*> argv;
    // These pointers go into the strings of words, which must not be changed or go out of scope
    // before the spawn.
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    int in[2] = {-1, -1}, out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 || (on_stdin && ::pipe2(in, O_CLOEXEC) != 0)) {
      text = "Could not start the agent: " + platform::os_error_text(errno);
      error = "unknown";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (on_stdin) {
      // The copy made by dup2 loses the close-on-exec flag, so the agent keeps 0, 1 and 2 while
      // the original pipe ends close when it starts.
      posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    } else {
      // The agent sees the end of its input at once instead of reading from the user's terminal.
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    // Ignored signals stay ignored in a started program, and this process ignores SIGPIPE, so the
    // default is put back for the agent.
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    // Its own process group, so that a restart also ends whatever the agent started.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    // Returns the error number itself instead of setting errno, hence the use of spawned in the
    // message below.
    int spawned = ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(out[1]);
    ::close(err[1]);
    // The parent must not keep the agent's ends: an open out[1] or err[1] here would keep the
    // reads from ever reaching the end of the output.
    if (on_stdin) ::close(in[0]);
    if (spawned != 0) {
      ::close(out[0]);
      ::close(err[0]);
      if (on_stdin) ::close(in[1]);
      text = "Could not start " + words[0] + ": " + platform::os_error_text(spawned);
      error = spawned == ENOENT || spawned == EACCES ? "not_found" : "unknown";
      return;
    }
    // A prompt larger than the pipe would otherwise block this loop while the agent may be blocked
    // on output that nobody reads.
    if (on_stdin) ::fcntl(in[1], F_SETFL, O_NONBLOCK);

    std::string out_text, err_text, last_output;
    std::size_t written = 0;
    bool out_open = true, err_open = true, in_open = on_stdin, exited = false, cancelled = false;
    int status = 0;
    std::int64_t cancel_at = 0;
    auto close_in = [&] {
      if (in_open) ::close(in[1]);
      in_open = false;
    };
    // With nothing to write, closing is what tells the agent that its input is complete.
    if (on_stdin && prompt.empty()) close_in();
    while (out_open || err_open || !exited) {
      pollfd fds[3];
      int n = 0, out_i = -1, err_i = -1, in_i = -1;
      // Closed pipes are left out of the list, so the positions vary; an index of -1 means not
      // polled this round.
      if (out_open) fds[out_i = n++] = {out[0], POLLIN, 0};
      if (err_open) fds[err_i = n++] = {err[0], POLLIN, 0};
      if (in_open) fds[in_i = n++] = {in[1], POLLOUT, 0};
      // Once the agent has ended, only what it already wrote is read: a process it left behind may hold
      // the pipes open for good.
      int ready = ::poll(fds, static_cast<nfds_t>(n), exited ? 0 : 200);
      if (ready == 0 && exited) break;
      auto drain = [&](int i, int fd, bool& open, std::string& into, bool is_out) {
        // A hang-up counts as readable: read then returns what is left, and finally 0, which
        // closes this side.
        if (i < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) return;
        char buf[16384];
        ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
        if (got <= 0) {
          open = false;
          ::close(fd);
          return;
        }
        if (is_out) {
          last_output = proto::iso_now();
          // Takes only what still fits: with 1,048,000 bytes held, a read of 16,384 adds 576.
          if (into.size() < kMaxAnswerBytes) into.append(buf, std::min<std::size_t>(got, kMaxAnswerBytes - into.size()));
        } else {
          into.append(buf, static_cast<std::size_t>(got));
          // Keeps the end of the error output, unlike the answer, which keeps its beginning.
          if (into.size() > kErrorTailBytes) into.erase(0, into.size() - kErrorTailBytes);
        }
      };
      drain(out_i, out[0], out_open, out_text, true);
      drain(err_i, err[0], err_open, err_text, false);
      if (in_i >= 0 && (fds[in_i].revents & (POLLOUT | POLLERR | POLLHUP))) {
        ssize_t put = ::write(in[1], prompt.data() + written, prompt.size() - written);
        // The pipe may take only part of the prompt, so the next write goes on from here.
        if (put > 0) written += static_cast<std::size_t>(put);
        if ((put < 0 && errno != EAGAIN && errno != EINTR) || written == prompt.size()) close_in();
      }
      // Collecting the status frees the process number, which is why the kills below require that
      // the agent has not exited.
      if (!exited && ::waitpid(pid, &status, WNOHANG) == pid) exited = true;
      if (exited) close_in();
      // Calling tick() here also keeps the presence fresh during a long answer. The negative
      // number below addresses the whole process group, whose id equals pid because of the zero
      // group set above.
      if (!exited && !cancelled && (g_stop || tick())) {
        ::kill(-pid, SIGTERM);
        cancelled = true;
        cancel_at = now_ms();
      }
      // After two seconds without an exit the group is killed, again on each round until the
      // status is collected.
      if (!exited && cancelled && now_ms() - cancel_at > kKillGraceMs) ::kill(-pid, SIGKILL);
      if (!exited && !cancelled && now_ms() - last_busy_ >= kBusyEveryMs) write_busy(sid, since, last_output);
    }
    if (out_open) ::close(out[0]);
    if (err_open) ::close(err[0]);
    close_in();
    // Checked first, so a stopped run is reported as cancelled even if the agent ended with status
    // 0, and its partial output is dropped.
    if (cancelled) {
      text = "The agent was stopped before it answered.";
      error = "cancelled";
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      text = trimmed(out_text);
    } else {
      // Some programs print their errors on standard output, so that serves when standard error
      // was empty.
      std::string tail = trimmed(err_text.empty() ? out_text : err_text);
      text = tail.empty() ? words[0] + " ended with " +
                                (WIFEXITED(status) ? "status " + std::to_string(WEXITSTATUS(status))
                                                   : "signal " + std::to_string(WTERMSIG(status)))
                          : tail;
      // 127 is the status a shell gives when it cannot find the command, as with an --exec line
      // that runs one.
      error = WIFEXITED(status) && WEXITSTATUS(status) == 127 ? "not_found" : "unknown";
    }
  }

  fs::path home_;
  AgentCommand agent_;
  std::string tool_;
  std::string restarted_at_;
  std::optional<std::string> last_restart_;
  std::int64_t last_presence_ = 0;
  std::int64_t last_busy_ = 0;
  std::map<std::string, Tracked> tracked_;
  std::vector<Queued> queue_;
};

int usage(const std::string& message) {
  std::fprintf(stderr, "vesk: %s\nTry 'vesk --help'.\n", message.c_str());
  return 2;
}

}  // namespace

// Splits on blanks and honours quotes and backslashes, without expanding variables or patterns:
// run "a b" gives two words. An unclosed quote gives no value, an empty line an empty list.
std::optional<std::vector<std::string>> split_words(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  // Tells an empty quoted word from no word at all: '' yields one empty argument, two blanks in a
  // row yield none.
  bool in_word = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
    } else if (c == '\'') {
      std::size_t end = line.find('\'', i + 1);
      if (end == std::string::npos) return std::nullopt;
      word += line.substr(i + 1, end - i - 1);
      i = end;
      in_word = true;
    } else if (c == '"') {
      std::size_t j = i + 1;
      for (; j < line.size() && line[j] != '"'; ++j) {
        // Inside double quotes a backslash only escapes a quote or another backslash; before other
        // characters it is kept.
        if (line[j] == '\\' && j + 1 < line.size() && (line[j + 1] == '"' || line[j + 1] == '\\')) ++j;
        word += line[j];
      }
      if (j >= line.size()) return std::nullopt;
      i = j;
      // Quoted text does not end the word, so a"b c"d stays one word.
      in_word = true;
    } else if (c == '\\' && i + 1 < line.size()) {
      // Outside quotes the next character is taken literally, blanks included. A backslash at the
      // very end falls to the last branch and is kept.
      word += line[++i];
      in_word = true;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

// Returns 2 for a wrong command line, before anything is created or started, and otherwise the
// result of the loop.
int agent_command(const fs::path& home, const std::vector<std::string>& words) {
  if (words.size() < 2 || words[1] != "connect") return usage("agent takes 'connect'");
  std::optional<std::string> exec, name;
  for (std::size_t i = 2; i < words.size(); ++i) {
    // An option given last has no value and so falls through to the usage error.
    if (words[i] == "--exec" && i + 1 < words.size()) {
      exec = words[++i];
    } else if (words[i] == "--agent" && i + 1 < words.size()) {
      name = words[++i];
    } else {
      return usage("agent connect does not take '" + words[i] + "'");
    }
  }
  AgentCommand agent;
  if (exec) {
    auto argv = split_words(*exec);
    if (!argv) return usage("--exec has an unclosed quote");
    if (argv->empty()) return usage("--exec needs a command");
    // Without --agent the name is the program's file name: "/opt/bin/helper" becomes "helper".
    agent = {name.value_or(fs::path((*argv)[0]).filename().string()), *argv};
  } else {
    const AgentCommand* found = nullptr;
    for (const auto& known : kKnownAgents) {
      // A name given with --agent is matched without looking at PATH; without one, the first table
      // entry found on PATH wins, so the table's order is the preference.
      if (name ? known.name == *name : on_path(known.argv[0])) {
        found = &known;
        break;
      }
    }
    if (!found) {
      return usage(name ? "unknown agent '" + *name + "': give its one-shot command with --exec CMD"
                        : "no claude, codex or hermes on PATH: give the agent's one-shot command with --exec CMD");
    }
    agent = *found;
  }
  std::error_code ec;
  fs::create_directories(home, ec);
  // Installed before the loop, so that an early Ctrl+C still goes through its clean-up. Ignoring
  // SIGPIPE turns a write to an agent that closed its input into an ordinary error.
  struct sigaction sa{};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  // The path of this running program, which goes into the agent's prompt; it is passed on as empty
  // if the link cannot be read.
  std::string tool = fs::read_symlink("/proc/self/exe", ec).string();
  return Loop(home, std::move(agent), ec ? std::string() : tool).run();
}

}  // namespace vesk::cli
