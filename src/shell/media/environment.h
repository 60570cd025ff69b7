// What the program sets up before GTK and WebKit start so that the web process plays local media through
// `veskassetsrc`: the plugin's folder, the scheme WebKit may hand to GStreamer, the scope and a fresh key
// (media_request.h), all as environment variables the web process inherits.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vesk::shell::media {

struct MediaSetup {
  std::string key;  // our page puts it in every media URL it makes
  // Folders the sandboxed web process must be able to read: the plugin's and the scope's.
  std::vector<std::string> sandbox_paths;
};

// `scope`: the asset scope's patterns ("$HOME" at a pattern's start stands for `home`). `plugin_dir`: the
// folder holding the plugin file, beside the program. `writable`: the folders WebKit mounts writable in its
// sandbox (the runtime, data and cache folders); they and the folders above them are never exposed whole.
MediaSetup prepare_media_playback(const std::vector<std::string>& scope, const std::string& home,
                                  const std::filesystem::path& plugin_dir, std::vector<std::string> writable = {});

// The folder a pattern's matches all lie in: its text before the first wildcard, cut back to a "/".
std::string fixed_folder(const std::string& pattern);

// Whether WebKit exposes a folder to its sandbox: as it is, only what is inside it (a whole file system,
// every home or the user's home folder), or never (the kernel's and devices' folders).
enum class SandboxAnswer { Taken, TooBroad, Never };
SandboxAnswer sandbox_answer(const std::string& folder, const std::string& home);

}  // namespace vesk::shell::media
