#include "core/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>

#include "core/text.h"

namespace rewindo {

namespace {

constexpr const char* BYTES_UNITS[] = {"B", "KB", "MB", "GB", "TB", "PB"};
constexpr const char* SIZE_UNITS[] = {"B", "KB", "MB", "GB", "TB"};

std::string format_scaled(double v, std::span<const char* const> units) {
  size_t i = 0;
  while (v >= 1024 && i + 1 < units.size()) {
    v /= 1024;
    ++i;
  }
  // to_chars: the same digits in every locale (users run pt_BR, whose printf writes "1,5").
  char buf[512];  // room for the largest double in fixed notation
  const auto end =
      i == 0 ? std::to_chars(buf, buf + sizeof buf, std::trunc(v), std::chars_format::fixed, 0)
             : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed,
                             1);  // nearest tenth, ties to even
  return std::string(buf, end.ptr) + " " + units[i];
}

// A text holding a decimal number (fraction and exponent allowed), white space around it.
std::optional<double> parse_double(const std::string& text) {
  const std::string t = trim(text);
  if (t.empty()) return std::nullopt;
  // from_chars reads the same in every locale; it takes no "+" of its own.
  const size_t start = t[0] == '+' ? 1 : 0;
  double v = 0;
  const auto [end, ec] = std::from_chars(t.data() + start, t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

// A text holding a decimal whole number with an optional sign.
std::optional<double> parse_whole(const std::string& text) {
  const std::string t = trim(text);
  size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
  if (i == t.size()) return std::nullopt;
  for (size_t k = i; k < t.size(); ++k)
    if (t[k] < '0' || t[k] > '9') return std::nullopt;
  return std::strtod(t.c_str(), nullptr);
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
  if (!v || std::isnan(*v)) return "";
  return format_scaled(*v, SIZE_UNITS);
}

std::string human_dur(const Json& value) {
  const auto v = as_double(value);
  if (!v || !std::isfinite(*v)) return "";
  const double s = std::nearbyint(*v);  // the default rounding mode sends halves to even
  const double hours = std::floor(s / 3600);
  const double minutes_total = std::floor(s / 60);
  const double secs = s - minutes_total * 60;
  char buf[64];
  if (s >= 3600) {
    const double minutes = std::floor((s - hours * 3600) / 60);
    std::snprintf(buf, sizeof buf, "%.0f:%02.0f:%02.0f", hours, minutes, secs);
  } else {
    std::snprintf(buf, sizeof buf, "%.0f:%02.0f", minutes_total, secs);
  }
  return buf;
}

}  // namespace rewindo
