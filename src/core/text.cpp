/*
 * Trims, joins and escapes text, checks and filters UTF-8, and parses typed whole numbers. The
 * functions keep no state between calls, and those that return text build a new std::string, so a
 * result never points into its argument. One sequence-length helper serves both the UTF-8 check
 * and the filter, so the two agree on what is valid.
 */
#include "core/text.h"

#include <charconv>
#include <limits>

namespace rewindo {

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is invalid.
size_t utf8_sequence_length(std::string_view s, size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  size_t len;
  unsigned lo = 0x80, hi = 0xBF;
  // C0 and C1 are refused as first bytes: they could only begin overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    // Only the second byte has narrower bounds: after E0 they shut out overlong forms, after ED
    // the surrogates (ED A0 80 would be U+D800).
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    // Likewise, F0 needs at least 90 to not be overlong, and F4 at most 8F to stay within
    // U+10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end is invalid; this must come before the loop reads its bytes.
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    const unsigned min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) return 0;
  }
  return len;
}

}  // namespace

std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && is_space(s[b])) ++b;
  while (e > b && is_space(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

std::string utf8_sanitize(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const size_t len = utf8_sequence_length(bytes, i);
    if (len == 0) {
      // Skips one byte only, so valid text after a broken start survives: E2 followed by "A" gives
      // "A".
      ++i;
      continue;
    }
    out.append(bytes.substr(i, len));
    i += len;
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const size_t len = utf8_sequence_length(bytes, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string last_line(std::string_view s) {
  const std::string t = trim(s);
  const size_t nl = t.find_last_of('\n');
  return trim(nl == std::string::npos ? t : t.substr(nl + 1));
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

std::string base_name(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string one_line(std::string_view s) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    // Unsigned, so that UTF-8 bytes from 0x80 up are not negative, and so below 0x20, where char
    // is signed.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      out += "\\x";
      out += HEX[byte >> 4];
      out += HEX[byte & 0xf];
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

std::optional<long long> read_whole_number(std::string_view text) {
  std::string number = trim(text);
  // The views below point into `number`, which must outlive them.
  std::string_view rest = number;
  const bool negative = !rest.empty() && rest.front() == '-';
  if (!rest.empty() && (rest.front() == '-' || rest.front() == '+')) rest.remove_prefix(1);
  const size_t mark = rest.find_first_of(",.");
  const std::string_view whole = rest.substr(0, mark);
  const std::string_view fraction =
      mark == std::string_view::npos ? std::string_view() : rest.substr(mark + 1);
  if (!all_digits(whole) || (mark != std::string_view::npos && !all_digits(fraction)))
    return std::nullopt;
  long long value = 0;
  if (std::from_chars(whole.data(), whole.data() + whole.size(), value).ec != std::errc())
    return std::nullopt;
  // The first decimal decides, on the value without its sign: "-2.5" goes 2, 3, then -3, while
  // "2.49" stays 2.
  if (!fraction.empty() && fraction.front() >= '5') {
    // Adding one here would overflow.
    if (value == std::numeric_limits<long long>::max()) return std::nullopt;
    ++value;
  }
  return negative ? -value : value;
}

}  // namespace rewindo
