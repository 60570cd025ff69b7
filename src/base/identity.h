// What the program is called and which version it is. The identifier also names the per-user folders
// that keep its data, so every layer that finds those folders reads it from here.
#pragma once

namespace vesk::base {

inline constexpr const char* kIdentifier = "com.tavren.vesknolt";
inline constexpr const char* kProductName = "Tavren Vesk";
inline constexpr const char* kVersion = "0.9.26";

}  // namespace vesk::base
