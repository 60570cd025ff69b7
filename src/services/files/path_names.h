// Path names read the way the page's paths are meant: components with repeated and trailing separators
// and inner "." ignored, a leading "." kept; file name, stem and extension of the last component.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::files {

struct PathComponent {
  enum class Kind { Root, Current, Parent, Normal };
  Kind kind;
  std::string_view text;
  std::size_t end;  // offset just past this component in the path text
};

std::vector<PathComponent> components(std::string_view path);
bool same_components(std::string_view a, std::string_view b);

// The path without its last component: "" for a single relative name, nothing for "/" or "".
std::optional<std::string_view> parent_of(std::string_view path);
// The last component when it is a name (not "/", "." or "..").
std::optional<std::string_view> file_name_of(std::string_view path);
// Stem and extension of the last name: split at its last "."; a name that starts with its only "." has
// no extension; "a." has the empty extension.
std::optional<std::string_view> file_stem_of(std::string_view path);
std::optional<std::string_view> extension_of(std::string_view path);
// `name` appended to `base` with one separator; an absolute `name` stands alone.
std::string join_path(std::string_view base, std::string_view name);

}  // namespace vesk::files
