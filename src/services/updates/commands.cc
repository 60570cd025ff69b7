/*
 * Carries an update through three page commands: check finds an offer, download fetches its file,
 * install puts that file in place. They meet in `UpdaterState`, whose mutex guards the offer and
 * the path of the downloaded file; each step needs what the one before stored there and answers
 * with an error without it. Check and download copy what they need and release the lock during the
 * transfer, while install keeps it throughout.
 */
#include <unistd.h>

#include <filesystem>

#include "services/updates/updates.h"

namespace vesk::updates {

namespace {

// /proc/self/exe links to the running executable, so its parent is the program's folder. If the
// link cannot be read the result is empty.
std::string running_program_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.parent_path().string();
}

}  // namespace

shell::Answer cmd_update_check(shell::Invocation& inv) {
  auto proxy = inv.opt_text("proxy");
  auto timeout = inv.opt_u64("timeout");
  auto state = inv.app().state().get<UpdaterState>();
  if (!state) return shell::Answer::of_error("the updater is not configured");
  UpdaterConfig config;
  {
    std::lock_guard lock(state->mu);
    config = state->config;
  }
  auto r = check(config, proxy, timeout);
  if (!r.ok()) return shell::Answer::of_error(r.error());
  // Success with no value inside means there is no update: the page gets null and the stored offer
  // stays as it was.
  if (!r->has_value()) return shell::Answer::of_json(nullptr);
  const Offer& offer = **r;
  {
    std::lock_guard lock(state->mu);
    // A different version or URL makes an earlier download stale, so its path is forgotten. For
    // the same offer the download is kept and only the proxy is refreshed, for a later download to
    // use.
    if (!state->offer || state->offer->version != offer.version || state->offer->url != offer.url) {
      state->offer = offer;
      state->downloaded.clear();
    } else {
      state->offer->proxy = offer.proxy;
    }
  }
  return shell::Answer::of_json({{"version", offer.version}, {"currentVersion", offer.current_version}});
}

shell::Answer cmd_update_download(shell::Invocation& inv) {
  auto state = inv.app().state().get<UpdaterState>();
  if (!state) return shell::Answer::of_error("the updater is not configured");
  UpdaterConfig config;
  Offer offer;
  {
    std::lock_guard lock(state->mu);
    if (!state->offer) return shell::Answer::of_error("no update has been found to download");
    // A file for the current offer is already there, so repeating the command succeeds without a
    // second transfer.
    if (!state->downloaded.empty()) return shell::Answer::of_json(nullptr);
    config = state->config;
    offer = *state->offer;
  }
  std::string window = inv.window();
  shell::AppHandle* app = &inv.app();
  // Each event is copied into a payload and posted, because `e` is only a reference passed to this
  // callback. A Progress event of length 4096 becomes {"event":"Progress","chunkLength":4096}; an
  // unknown length is null for Started and 0 for Progress.
  auto r = download(config, offer, [app, window](const DownloadEvent& e) {
    shell::json payload = {{"event", e.event}};
    if (e.event == "Started") payload["contentLength"] = e.length ? shell::json(*e.length) : shell::json(nullptr);
    if (e.event == "Progress") payload["chunkLength"] = e.length.value_or(0);
    app->post_main([app, window, payload] { app->emit_to(window, "updater://download", payload); });
  });
  if (!r.ok()) return shell::Answer::of_error(r.error());
  std::lock_guard lock(state->mu);
  if (!state->downloaded.empty()) ::unlink(state->downloaded.c_str());
  state->downloaded = *r;
  return shell::Answer::of_json(nullptr);
}

// Holding the lock to the end keeps a check or download from changing the path during the
// installation. On failure the path and offer remain, so the command can be repeated.
shell::Answer cmd_update_install(shell::Invocation& inv) {
  auto state = inv.app().state().get<UpdaterState>();
  if (!state) return shell::Answer::of_error("the updater is not configured");
  std::lock_guard lock(state->mu);
  if (state->downloaded.empty()) return shell::Answer::of_error("no verified update has been downloaded");
  // A configured folder takes precedence over the one the program runs from.
  std::string dir = state->install_dir.empty() ? running_program_dir() : state->install_dir;
  auto r = install(state->downloaded, dir, "vesk");
  if (!r.ok()) return shell::Answer::of_error(r.error());
  ::unlink(state->downloaded.c_str());
  state->downloaded.clear();
  // With path and offer both gone, download and install answer with errors until a new check finds
  // an update.
  state->offer.reset();
  return shell::Answer::of_json(nullptr);
}

namespace {
using shell::CommandKind;
constexpr shell::CommandRow kRows[] = {
    {"update_check", CommandKind::Async, "frame", &cmd_update_check},
    {"update_download", CommandKind::Async, "frame", &cmd_update_download},
    {"update_install", CommandKind::Async, "frame", &cmd_update_install},
};
}  // namespace

std::span<const shell::CommandRow> command_rows() { return kRows; }

}  // namespace vesk::updates
