/*
 * Runs an external converter process per job and turns its end into an output path or an error
 * code. cmd_step_convert calls convert, which spawns the child, registers it, relays its output
 * lines as events until the pipe ends, then takes its entry back and reaps the child.
 * cmd_step_cancel meets that path in the shared registry, where it marks the job and kills the
 * child; convert reads the mark after its wait. Whoever removes or replaces an entry reaps its
 * pid, so the order add, read, take, waitpid, take_mark must stay.
 */
#include "services/step/step_native.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "base/utf8.h"
#include "platform/paths.h"
#include "shell/channel.h"

extern char** environ;

namespace vesk::step {

namespace {

using base::Error;
using shell::json;

constexpr char kConverterName[] = "step2glb";
constexpr std::size_t kReadBytes = 8192;
// A progress line is a few dozen bytes; a longer one is dropped whole rather than buffered without end.
constexpr std::size_t kMaxLine = 64 * 1024;

// The loop repeats a wait that a signal interrupted; giving up there would leave a zombie.
void reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Copying is deleted because two owners would close the same number twice, and by then it may
// belong to another file.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// The converter with stdin and stderr on /dev/null and stdout on the pipe; nothing else of ours inherited.
std::optional<pid_t> spawn(const fs::path& converter, const std::string& input, const std::string& output, int out_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The child performs these actions in the order added, so stdout has its copy of the pipe before
  // everything from 3 up is closed. The copy made by dup2 does not carry the pipe's close-on-exec
  // flag.
  posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // Default dispositions and no blocked signals: the program may ignore SIGPIPE, the child must not.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::string program = converter.string();
  // The paths go to the converter as they are, never through a shell.
  char* argv[] = {program.data(), const_cast<char*>(input.c_str()), const_cast<char*>(output.c_str()), nullptr};
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself; a file that is present but not executable ends
  // here.
  if (rc != 0) return std::nullopt;
  return pid;
}

// The cancel is tested first, because a cancelled child died by SIGKILL and would otherwise count
// as a crash.
std::string failure_code(bool cancelled, int status) {
  if (cancelled) return "stepCancelled";
  // A death by signal is this platform's crash code.
  if (WIFSIGNALED(status)) return "stepNativeCrashed";
  // Exit code 0 falls to the default too: convert comes here with it when the output file is
  // missing.
  switch (WIFEXITED(status) ? WEXITSTATUS(status) : -1) {
    case 5: return "stepWriteFailed";
    case 6: return "stepEmpty";
    case 8: return "stepOutOfMemory";
    default: return "stepInvalidFile";
  }
}

}  // namespace

// The ticket names the registration, not the job. If job 7 is added twice with tickets 1 and 2,
// the first caller's take(7, 1) meets ticket 2 and fails, so it cannot remove the later child's
// entry.
std::uint64_t JobRegistry::add(std::uint32_t job, pid_t pid) {
  std::optional<pid_t> earlier;
  std::uint64_t ticket = 0;
  {
    // The lock ends with this block, so reaping the earlier child does not hold up other jobs.
    std::lock_guard lock(table_mu_);
    auto it = table_.find(job);
    if (it != table_.end()) earlier = it->second.pid;
    ticket = next_ticket_++;
    table_[job] = Entry{pid, ticket};
  }
  // The earlier job's task finds its entry gone and answers "stepCancelled" without waiting: its child is
  // reaped here.
  if (earlier) {
    ::kill(*earlier, SIGKILL);
    reap(*earlier);
  }
  return ticket;
}

// True hands the caller the duty to reap the child; from then on cancel and add no longer find its
// pid.
bool JobRegistry::take(std::uint32_t job, std::uint64_t ticket) {
  std::lock_guard lock(table_mu_);
  auto it = table_.find(job);
  if (it == table_.end() || it->second.ticket != ticket) return false;
  table_.erase(it);
  return true;
}

// Erasing while asking keeps a mark from reaching a later job with the same number.
bool JobRegistry::take_mark(std::uint32_t job) {
  std::lock_guard lock(marks_mu_);
  return marks_.erase(job) > 0;
}

void JobRegistry::cancel(std::uint32_t job) {
  // Held until after the kill: take needs the same lock, so the entry cannot go between lookup and
  // signal.
  std::lock_guard lock(table_mu_);
  auto it = table_.find(job);
  if (it == table_.end()) return;
  {
    std::lock_guard marks(marks_mu_);
    marks_.insert(job);
  }
  // The entry stays until the job's task takes it, so the child is not reaped yet and its pid is its own.
  ::kill(it->second.pid, SIGKILL);
}

JobRegistry& registry() {
  static JobRegistry r;
  return r;
}

namespace {
fs::path converter_path() {
  std::error_code ec;
  // The link names the running binary, so the converter is found whatever the working directory.
  // An empty path on failure reads as "not present" later.
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return self.parent_path() / kConverterName;
}

bool converter_present(const fs::path& converter) {
  std::error_code ec;
  return !converter.empty() && fs::is_regular_file(converter, ec);
}
}  // namespace

base::Result<Setup> default_setup() {
  auto tmp = platform::private_temp_dir();
  if (!tmp.ok()) return Error{tmp.error()};
  return Setup{converter_path(), *tmp / "vesk-step"};
}

std::optional<json> progress_event(std::string_view line) {
  // With exceptions switched off, bad JSON gives a discarded value, which is_object refuses as it
  // does an array.
  json v = json::parse(line, nullptr, false);
  if (!v.is_object()) return std::nullopt;
  auto phase = v.find("phase");
  if (phase == v.end() || !phase->is_string()) return std::nullopt;
  json out = json::object();
  out["kind"] = "phase";
  out["phase"] = *phase;
  auto progress = v.find("progress");
  out["progress"] = (progress != v.end() && progress->is_number()) ? json(progress->get<double>()) : json(nullptr);
  return out;
}

base::Result<std::string> convert(const Setup& setup, JobRegistry& jobs, const std::string& input, std::uint32_t job,
                                  const std::function<void(json)>& on_event) {
  if (!converter_present(setup.converter)) return Error{"stepNativeUnavailable"};
  std::error_code ec;
  fs::create_directories(setup.temp_dir, ec);
  if (ec) return Error{ec.message()};
  fs::path output = setup.temp_dir / (std::to_string(::getpid()) + "-" + std::to_string(job) + ".glb");
  fs::path partial = output;
  partial += ".part";

  int fds[2];
  // Close-on-exec keeps both ends out of programs started by other threads; a stray write end
  // would keep the read loop from seeing the end.
  if (::pipe2(fds, O_CLOEXEC) != 0) return Error{std::strerror(errno)};
  Fd read_end(fds[0]);
  Fd write_end(fds[1]);
  auto pid = spawn(setup.converter, input, output.string(), write_end.get());
  // Our own write end must go before reading, or read would still wait after the child has exited.
  write_end.reset();
  if (!pid) return Error{"stepNativeUnavailable"};
  std::uint64_t ticket = jobs.add(job, *pid);

  // Lines as they come. After a line that is not UTF-8 nothing more is relayed, but the pipe is still
  // drained to its end: closing it early would kill a good conversion with SIGPIPE.
  bool relaying = true;
  bool overlong = false;
  std::string line;
  char buf[kReadBytes];
  auto finish_line = [&] {
    if (!overlong && relaying) {
      std::string_view text(line);
      if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
      if (!base::is_utf8(text)) {
        relaying = false;
      } else if (auto event = progress_event(text)) {
        // An exception from the listener must not leave convert here: the child would stay
        // unreaped and its entry registered.
        try {
          on_event(std::move(*event));
        } catch (...) {
        }
      }
    }
    line.clear();
    overlong = false;
  };
  for (;;) {
    ssize_t n = ::read(read_end.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view chunk(buf, static_cast<std::size_t>(n));
    // A read may hold several lines or a piece of one; line carries the unfinished piece over to
    // the next read.
    while (!chunk.empty()) {
      auto nl = chunk.find('\n');
      std::string_view part = chunk.substr(0, nl);
      if (!overlong) {
        // Tested before appending, so the buffer stays within kMaxLine. The rest of an overlong
        // line is skipped up to its newline, where finish_line clears the flag.
        if (line.size() + part.size() > kMaxLine) {
          overlong = true;
          line.clear();
        } else {
          line.append(part);
        }
      }
      if (nl == std::string_view::npos) break;
      finish_line();
      chunk.remove_prefix(nl + 1);
    }
  }
  if (!line.empty()) finish_line();
  read_end.reset();

  // The pid has been reaped by add and may already belong to another process, and the output name
  // is now the later job's, so neither is touched.
  if (!jobs.take(job, ticket)) return Error{"stepCancelled"};
  int status = 0;
  while (::waitpid(*pid, &status, 0) < 0) {
    if (errno != EINTR) {
      // The mark goes on this way out too, or the next job with this number would count as
      // cancelled.
      jobs.take_mark(job);
      return Error{std::strerror(errno)};
    }
  }
  bool cancelled = jobs.take_mark(job);
  // A finished output wins over a cancel mark: if the child exited with 0 before the signal took
  // effect, the result still counts.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && fs::is_regular_file(output, ec)) return output.string();
  fs::remove(output, ec);
  fs::remove(partial, ec);
  return Error{failure_code(cancelled, status)};
}

void release(const fs::path& temp_dir, const fs::path& path) {
  // Nothing is resolved: "vesk-step/../x.glb" has the parent "vesk-step/..", which differs from
  // temp_dir, so it stays.
  if (path.extension().string() != ".glb" || path.parent_path() != temp_dir) return;
  std::error_code ec;
  fs::remove(path, ec);
}

shell::Answer cmd_step_native_available(shell::Invocation&) {
  return shell::Answer::of_json(json(converter_present(converter_path())));
}

shell::Answer cmd_step_convert(shell::Invocation& inv) {
  std::string path = inv.path("path");
  std::uint32_t job = inv.u32("job");
  shell::Channel channel = shell::Channel::read(inv, "onEvent");
  // Without the converter nothing is created, not even the temporary folder.
  fs::path converter = converter_path();
  if (!converter_present(converter)) return shell::Answer::of_error("stepNativeUnavailable");
  auto setup = default_setup();
  if (!setup.ok()) return shell::Answer::of_error(setup.error());
  // Capturing the channel by reference works because convert makes its calls before it returns.
  auto r = convert(*setup, registry(), path, job, [&](json event) { channel.send(std::move(event)); });
  if (!r.ok()) return shell::Answer::of_error(r.error());
  return shell::Answer::of_json(json(*r));
}

shell::Answer cmd_step_cancel(shell::Invocation& inv) {
  registry().cancel(inv.u32("job"));
  return shell::Answer::of_json(json(nullptr));
}

shell::Answer cmd_step_release(shell::Invocation& inv) {
  std::string path = inv.text("path");
  auto setup = default_setup();
  if (setup.ok()) release(setup->temp_dir, path);
  return shell::Answer::of_json(json(nullptr));
}

namespace {
// step_convert blocks until its child ends, hence the Async row; a cancel has to get through
// meanwhile.
constexpr shell::CommandRow kRows[] = {
    {"step_native_available", shell::CommandKind::Sync, "step", &cmd_step_native_available},
    {"step_convert", shell::CommandKind::Async, "step", &cmd_step_convert},
    {"step_cancel", shell::CommandKind::Sync, "step", &cmd_step_cancel},
    {"step_release", shell::CommandKind::Sync, "step", &cmd_step_release},
};
}  // namespace

std::span<const shell::CommandRow> command_rows() { return kRows; }

}  // namespace vesk::step
