#include "core/format.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>
#include <span>

#include "core/text.h"

namespace rewindo {

namespace {

constexpr const char* BYTES_UNITS[] = {"B", "KB", "MB", "GB", "TB", "PB"};
constexpr const char* SIZE_UNITS[] = {"B", "KB", "MB", "GB", "TB"};

// Digits of a finite value, whatever the process locale: a full stop before the fraction, and
// never a minus sign on zero.
std::string fixed(double v, int decimals) {
  char buf[512];  // room for the largest double written out in full
  const auto r = std::to_chars(buf, buf + sizeof buf, v + 0.0, std::chars_format::fixed, decimals);
  return std::string(buf, r.ptr);
}

// Two digits at least.
std::string two_digits(double v) {
  std::string digits = fixed(v, 0);
  return digits.size() < 2 ? "0" + digits : digits;
}

std::string format_scaled(double v, std::span<const char* const> units) {
  size_t i = 0;
  while (v >= 1024 && i + 1 < units.size()) {
    v /= 1024;
    ++i;
  }
  if (i == 0) return fixed(std::trunc(v), 0) + " B";
  return fixed(v, 1) + " " + units[i];  // nearest tenth, ties to even
}

// A decimal number (fraction and exponent allowed, an optional sign), white space around it,
// read the same in every locale.
std::optional<double> parse_double(const std::string& text) {
  const std::string t = trim(text);
  const size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
  if (i == t.size() || !(std::isdigit(static_cast<unsigned char>(t[i])) || t[i] == '.'))
    return std::nullopt;                                 // no infinity, no NaN, no second sign
  const char* first = t.data() + (t[0] == '+' ? 1 : 0);  // from_chars takes no plus sign
  double v = 0;
  const auto [end, ec] = std::from_chars(first, t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

// A decimal whole number with an optional sign.
std::optional<double> parse_whole(const std::string& text) {
  const std::string t = trim(text);
  const size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
  if (i == t.size() || t.find_first_not_of("0123456789", i) != std::string::npos)
    return std::nullopt;
  return parse_double(t);
}

std::optional<double> as_double(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) return parse_double(value.get<std::string>());
  return std::nullopt;
}

}  // namespace

std::string human_bytes(const Json& value) {
  std::optional<double> whole;
  if (value.is_number_integer())
    whole = static_cast<double>(value.get<long long>());
  else if (value.is_number())
    whole = std::trunc(value.get<double>());
  else if (value.is_string())
    whole = parse_whole(value.get<std::string>());
  if (!whole || !std::isfinite(*whole)) return "?";
  return format_scaled(*whole, BYTES_UNITS);
}

std::string human_size(const Json& value) {
  const auto v = as_double(value);
  if (!v || !std::isfinite(*v)) return "";
  return format_scaled(*v, SIZE_UNITS);
}

std::string human_dur(const Json& value) {
  const auto v = as_double(value);
  if (!v || !std::isfinite(*v)) return "";
  const double s = std::nearbyint(*v);  // the default rounding mode sends halves to even
  const double minutes_total = std::floor(s / 60);
  const std::string secs = two_digits(s - minutes_total * 60);
  if (s < 3600) return fixed(minutes_total, 0) + ":" + secs;
  const double hours = std::floor(s / 3600);
  return fixed(hours, 0) + ":" + two_digits(minutes_total - hours * 60) + ":" + secs;
}

std::string human_size_comma(double bytes) {
  if (!std::isfinite(bytes) || bytes < 0) bytes = 0;
  std::string text = format_scaled(bytes, SIZE_UNITS);
  std::replace(text.begin(), text.end(), '.', ',');
  return text;
}

std::string human_speed(double bytes_per_second) { return human_size_comma(bytes_per_second) + "/s"; }

}  // namespace rewindo
