/*
 * Picks a name for the window in front, class before title, and recognises our own windows by a
 * case-insensitive search for "rewindo" anywhere in the class.
 */
#include "fullscreen/active_window.h"

#include <algorithm>
#include <cctype>

namespace rewindo {

AppName app_name(const ActiveWindowInfo& info) {
  if (!info.cls.empty()) return info.cls;
  if (!info.title.empty()) return info.title;
  return std::nullopt;
}

bool is_own_window(const std::string& cls) {
  std::string lower = cls;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("rewindo") != std::string::npos;
}

}  // namespace rewindo
