#include "fullscreen/property_data.h"

#include <algorithm>

#include "core/text.h"

namespace rewindo {

std::vector<unsigned long> property_longs(const unsigned char* bytes, int format,
                                          unsigned long nitems) {
  // Only 32-bit data comes as an array of longs; a property of the right type stored with
  // another format would otherwise be read past its end.
  if (!bytes || format != 32) return {};
  const auto* values = reinterpret_cast<const unsigned long*>(bytes);
  return {values, values + std::min(nitems, 32UL)};
}

std::string property_text(const unsigned char* bytes, unsigned long nitems) {
  if (!bytes) return {};
  return utf8_sanitize({reinterpret_cast<const char*>(bytes), nitems});
}

std::string last_class_piece(const std::string& wm_class) {
  std::string last;
  size_t start = 0;
  while (start < wm_class.size()) {
    size_t end = wm_class.find('\0', start);
    if (end == std::string::npos) end = wm_class.size();
    if (end > start) last = wm_class.substr(start, end - start);
    start = end + 1;
  }
  return last;
}

}  // namespace rewindo
