// File operations beside plain reading and writing: rename, move with undo (carrying a Markdown
// document's asset folder along), free names, copies, listings, status and readability probes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vesk::files {

struct DirEntry {
  std::string name;
  std::string path;
  bool is_dir = false;
  std::uint64_t mtime = 0;
  std::uint64_t ctime = 0;
};

struct DirListing {
  std::vector<DirEntry> entries;
  bool truncated = false;
};

struct StatEntry {
  std::string path;
  std::string name;
  std::uint64_t size = 0;
  std::uint64_t mtime = 0;
};

bool is_markdown_path(std::string_view path);

struct AssetsDir {
  std::string path;
  std::string name;
};
// "NO_PARENT" or "BAD_NAME" on failure.
base::Result<AssetsDir> assets_dir_for(std::string_view doc_path);

// The first free path among `name` and its numbered variants; "NO_FREE_NAME".
base::Result<std::string> unique_free_name(const std::string& dir, std::string_view name);

// Moves a file or folder without ever replacing an existing target ("EXISTS"); across file systems a
// single file is copied (content, mode, times), flushed and then its source deleted.
base::Result<void> move_path(const std::string& from, const std::string& to);
base::Result<void> move_assets_along(const std::string& from, const std::string& to);

base::Result<void> rename_file(const std::string& from, const std::string& to);
base::Result<std::string> move_into_dir(const std::string& from, const std::string& dir);
base::Result<void> move_file_back(const std::string& from, const std::string& to);
base::Result<std::string> unique_path_in_dir(const std::string& dir, std::string_view name);

// Copies the content of `src` over `dst` through a temporary sibling, so `dst` is either the old file or
// the whole copy.
base::Result<void> copy_file_to(const std::string& src, const std::string& dst);

base::Result<std::vector<DirEntry>> list_dir(const std::string& path);
base::Result<DirListing> list_dir_deep(const std::string& path, std::uint32_t max_depth,
                                        std::uint64_t max_files);
std::vector<StatEntry> stat_files(const std::vector<std::string>& paths);
std::vector<bool> paths_readable(const std::vector<std::string>& paths);

}  // namespace vesk::files
