#include "recorder/screen.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <regex>
#include <string>

#include "core/process.h"

namespace rewindo {

namespace {

// The standard output of a command that ran to a zero exit within 5 s.
std::optional<std::string> output_of(const Argv& argv) {
  ProcessOptions o;
  o.timeout = std::chrono::seconds(5);
  ProcessResult r = run_process(argv, o);
  if (!r.ok()) return std::nullopt;
  return std::move(r.out);
}

// Digits as a number, saturating instead of overflowing.
long long number(const std::string& digits) {
  long long n = 0;
  for (char c : digits) n = std::min<long long>(n * 10 + (c - '0'), INT_MAX);
  return n;
}

int clamp_int(long long v) { return static_cast<int>(std::min<long long>(v, INT_MAX)); }

}  // namespace

std::optional<ScreenSize> xdpyinfo_dimensions(std::string_view text) {
  static const std::regex pattern(R"(dimensions:\s+(\d+)x(\d+))");
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_search(text.begin(), text.end(), m, pattern)) return std::nullopt;
  return ScreenSize{clamp_int(number(m[1].str())), clamp_int(number(m[2].str()))};
}

ScreenSize xrandr_extent(std::string_view text) {
  static const std::regex geometry(R"((\d+)x(\d+)\+(\d+)\+(\d+))");
  constexpr std::string_view word = "connected";
  long long width = 0, height = 0;
  for (size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    const size_t from = at + word.size();
    const size_t eol = std::min(text.find('\n', from), text.size());
    std::match_results<std::string_view::const_iterator> m;
    if (!std::regex_search(text.begin() + from, text.begin() + eol, m, geometry)) continue;
    width = std::max(width, number(m[1].str()) + number(m[3].str()));
    height = std::max(height, number(m[2].str()) + number(m[4].str()));
  }
  return {clamp_int(width), clamp_int(height)};
}

ScreenSize screen_size() {
  if (const auto out = output_of({"xdpyinfo"}))
    if (const auto size = xdpyinfo_dimensions(*out)) return *size;
  ScreenSize size{0, 0};
  if (const auto out = output_of({"xrandr", "--query"})) size = xrandr_extent(*out);
  return {size.first ? size.first : 1920, size.second ? size.second : 1080};
}

}  // namespace rewindo
