/*
 * Splits path text into components and derives parent, file name, stem and extension from that
 * split. It works on the text alone: the file system is not consulted, links are not followed and
 * ".." is kept, not resolved. Apart from join_path, which builds a new string, the results are
 * views into the caller's path, which must outlive them.
 */
#include "services/files/path_names.h"

namespace vesk::files {

using Kind = PathComponent::Kind;

std::vector<PathComponent> components(std::string_view path) {
  std::vector<PathComponent> out;
  std::size_t i = 0;
  if (!path.empty() && path[0] == '/') {
    out.push_back({Kind::Root, path.substr(0, 1), 1});
    i = 1;
  }
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (part.empty()) {
      // repeated separator
    } else if (part == ".") {
      // "./a" keeps its dot, while "a/./b" and "/./a" lose it.
      if (out.empty()) out.push_back({Kind::Current, part, j});
    } else if (part == "..") {
      out.push_back({Kind::Parent, part, j});
    } else {
      out.push_back({Kind::Normal, part, j});
    }
    i = j + 1;
  }
  return out;
}

// "/a//b/" equals "/a/./b", but "a" differs from "./a".
bool same_components(std::string_view a, std::string_view b) {
  auto ca = components(a), cb = components(b);
  if (ca.size() != cb.size()) return false;
  for (std::size_t k = 0; k < ca.size(); ++k) {
    if (ca[k].kind != cb[k].kind || ca[k].text != cb[k].text) return false;
  }
  return true;
}

std::optional<std::string_view> parent_of(std::string_view path) {
  auto comps = components(path);
  if (comps.empty() || comps.back().kind == Kind::Root) return std::nullopt;
  comps.pop_back();
  if (comps.empty()) return path.substr(0, 0);
  // Cuts at the recorded end, so separators before the last name go too: "a/b//c/" gives "a/b",
  // and "/a" gives "/".
  return path.substr(0, comps.back().end);
}

std::optional<std::string_view> file_name_of(std::string_view path) {
  auto comps = components(path);
  if (comps.empty() || comps.back().kind != Kind::Normal) return std::nullopt;
  return comps.back().text;
}

namespace {
// (stem, extension) of a file name.
std::pair<std::string_view, std::optional<std::string_view>> split_name(std::string_view name) {
  auto dot = name.rfind('.');
  // Only a last dot at position 0 prevents the split: ".a.b" still gives ".a" and "b".
  if (dot == std::string_view::npos || dot == 0) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}
}  // namespace

std::optional<std::string_view> file_stem_of(std::string_view path) {
  auto name = file_name_of(path);
  if (!name) return std::nullopt;
  return split_name(*name).first;
}

std::optional<std::string_view> extension_of(std::string_view path) {
  auto name = file_name_of(path);
  if (!name) return std::nullopt;
  return split_name(*name).second;
}

std::string join_path(std::string_view base, std::string_view name) {
  if (!name.empty() && name[0] == '/') return std::string(name);
  std::string out(base);
  // An empty base gets no separator; otherwise the relative "a" would turn into "/a".
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

}  // namespace vesk::files
