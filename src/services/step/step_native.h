// STEP models converted to GLB by the converter program installed beside vesk ("step2glb"): one child
// process per job, its progress relayed to the page, cancel, and the release of finished outputs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <sys/types.h>
#include <unordered_map>

#include "base/result.h"
#include "shell/command_table.h"

namespace vesk::step {

namespace fs = std::filesystem;

// The running children by job number, and the jobs `cancel` marked. The table lock comes first whenever
// both are taken; no lock is held while a job waits for its child.
class JobRegistry {
 public:
  // Registers a job's child. An earlier child still registered under the same number is killed and
  // reaped here: both would write the same output file. Returns the entry's ticket.
  std::uint64_t add(std::uint32_t job, pid_t pid);
  // Takes the job's own entry out; false when it is gone (replaced by a later job of the same number).
  bool take(std::uint32_t job, std::uint64_t ticket);
  // Takes the job's cancel mark out, answering whether there was one.
  bool take_mark(std::uint32_t job);
  // Marks a running job cancelled and kills its child; a number without a running child is ignored.
  void cancel(std::uint32_t job);

 private:
  struct Entry {
    pid_t pid;
    std::uint64_t ticket;
  };
  std::mutex table_mu_;
  std::unordered_map<std::uint32_t, Entry> table_;
  std::uint64_t next_ticket_ = 1;
  std::mutex marks_mu_;
  std::set<std::uint32_t> marks_;
};

JobRegistry& registry();

struct Setup {
  fs::path converter;  // the program to run
  fs::path temp_dir;   // where outputs go ("vesk-step" in the private temporary folder)
};

// The converter beside the running program and the service's temporary folder.
base::Result<Setup> default_setup();

// A progress line as the page gets it: {"kind":"phase","phase":..,"progress":number or null}, or nothing
// for a line that is not a JSON object with a string "phase".
std::optional<shell::json> progress_event(std::string_view line);

// One conversion from start to result: the output path, or one of the page's error codes ("stepCancelled",
// "stepNativeCrashed", "stepWriteFailed", "stepEmpty", "stepInvalidFile", "stepOutOfMemory",
// "stepNativeUnavailable") or a system error text.
base::Result<std::string> convert(const Setup& setup, JobRegistry& jobs, const std::string& input, std::uint32_t job,
                                  const std::function<void(shell::json)>& on_event);

// Deletes a finished output: a ".glb" file directly inside `temp_dir`, compared by components as given.
void release(const fs::path& temp_dir, const fs::path& path);

shell::Answer cmd_step_native_available(shell::Invocation& inv);
shell::Answer cmd_step_convert(shell::Invocation& inv);
shell::Answer cmd_step_cancel(shell::Invocation& inv);
shell::Answer cmd_step_release(shell::Invocation& inv);

std::span<const shell::CommandRow> command_rows();

}  // namespace vesk::step
