/*
 * Numbers each window's close requests and reports those not yet taken, until the label is
 * forgotten.
 */
#include "shell/close_watch.h"

#include <algorithm>

namespace vesk::shell {

std::uint64_t CloseWatch::requested(const std::string& label) { return ++windows_[label].issued; }

void CloseWatch::taken(const std::string& label, std::uint64_t ticket) {
  auto it = windows_.find(label);
  if (it == windows_.end() || ticket > it->second.issued) return;
  // Taking ticket 3 settles 1 and 2 as well, and a late 1 cannot lower the mark.
  it->second.taken = std::max(it->second.taken, ticket);
}

bool CloseWatch::expired(const std::string& label, std::uint64_t ticket) const {
  auto it = windows_.find(label);
  if (it == windows_.end() || ticket > it->second.issued) return false;
  return ticket > it->second.taken;
}

void CloseWatch::forget(const std::string& label) { windows_.erase(label); }

}  // namespace vesk::shell
