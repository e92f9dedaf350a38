// The UTF-8 sanitiser that every control text and error message goes through, with any bytes.
// Its output is valid UTF-8 by a decoder written here from the standard's table, it keeps valid
// text as it is and only drops bytes, and the validity test agrees with that decoder.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/text.h"
#include "fuzz/fuzz_check.h"

namespace {

// The length of the well-formed sequence at `at` (RFC 3629, table 3-7 of Unicode), else 0.
size_t sequence_at(std::string_view s, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(at);
  if (b0 < 0x80) return 1;
  size_t n;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF)
    n = 2;
  else if (b0 == 0xE0)
    n = 3, lo = 0xA0;
  else if (b0 == 0xED)
    n = 3, hi = 0x9F;
  else if (b0 >= 0xE1 && b0 <= 0xEF)
    n = 3;
  else if (b0 == 0xF0)
    n = 4, lo = 0x90;
  else if (b0 == 0xF4)
    n = 4, hi = 0x8F;
  else if (b0 >= 0xF1 && b0 <= 0xF3)
    n = 4;
  else
    return 0;
  if (at + n > s.size()) return 0;
  if (byte(at + 1) < lo || byte(at + 1) > hi) return 0;
  for (size_t i = 2; i < n; ++i)
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  return n;
}

bool valid(std::string_view s) {
  for (size_t at = 0; at < s.size();) {
    const size_t n = sequence_at(s, at);
    if (n == 0) return false;
    at += n;
  }
  return true;
}

// Whether `part` is `whole` with some bytes left out.
bool subsequence(std::string_view part, std::string_view whole) {
  size_t i = 0;
  for (char c : whole)
    if (i < part.size() && part[i] == c) ++i;
  return i == part.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string clean = rewindo::utf8_sanitize(bytes);
  FUZZ_CHECK(valid(clean));
  FUZZ_CHECK(rewindo::is_valid_utf8(bytes) == valid(bytes));
  FUZZ_CHECK(valid(bytes) == (clean == bytes));
  FUZZ_CHECK(subsequence(clean, bytes));
  FUZZ_CHECK(rewindo::utf8_sanitize(clean) == clean);
  return 0;
}
