// The formatters with any text, any JSON value and any double (NaN, infinities and the
// largest values included).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/format.h"

namespace {

void format_all(const rewindo::Json& value) {
  for (const std::string& text :
       {rewindo::human_bytes(value), rewindo::human_size(value), rewindo::human_dur(value)})
    if (text.rfind("-0 ", 0) == 0 || text.rfind("-0:", 0) == 0) __builtin_trap();  // "-0"
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using rewindo::Json;
  const std::string text(reinterpret_cast<const char*>(data), size);
  format_all(Json(text));
  const Json parsed = Json::parse(text, nullptr, false);
  if (!parsed.is_discarded()) format_all(parsed);
  if (size >= sizeof(double)) {
    double v;
    std::memcpy(&v, data, sizeof v);
    format_all(Json(v));
  }
  return 0;
}
