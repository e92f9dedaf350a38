#include "recorder/screen.h"

#include <algorithm>
#include <chrono>
#include <climits>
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

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The run of digits at `at` as a number, saturating at INT_MAX; false when there is none. `at`
// moves past the run.
bool read_number(std::string_view text, size_t& at, long long& n) {
  const size_t start = at;
  n = 0;
  for (; at < text.size() && is_digit(text[at]); ++at)
    n = std::min<long long>(n * 10 + (text[at] - '0'), INT_MAX);
  return at > start;
}

bool read_char(std::string_view text, size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

int clamp_int(long long v) { return static_cast<int>(std::min<long long>(v, INT_MAX)); }

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// "WxH+X+Y" beginning at `at`: the right and bottom edges.
std::optional<std::pair<long long, long long>> geometry_at(std::string_view text, size_t at) {
  long long w, h, x, y;
  if (read_number(text, at, w) && read_char(text, at, 'x') && read_number(text, at, h) &&
      read_char(text, at, '+') && read_number(text, at, x) && read_char(text, at, '+') &&
      read_number(text, at, y))
    return std::pair{w + x, h + y};
  return std::nullopt;
}

// The first geometry in the text. Written out rather than as a regular expression, whose
// matcher recurses once per character of a long run.
std::optional<std::pair<long long, long long>> first_geometry(std::string_view text) {
  for (size_t at = 0; at < text.size(); ++at) {
    if (!is_digit(text[at]) || (at > 0 && is_digit(text[at - 1]))) continue;
    if (const auto edges = geometry_at(text, at)) return edges;
  }
  return std::nullopt;
}

}  // namespace

std::optional<ScreenSize> xdpyinfo_dimensions(std::string_view text) {
  constexpr std::string_view word = "dimensions:";
  for (size_t found = text.find(word); found != std::string_view::npos;
       found = text.find(word, found + 1)) {
    size_t at = found + word.size();
    const size_t spaces = at;
    while (at < text.size() && is_space(text[at])) ++at;
    long long w, h;
    if (at > spaces && read_number(text, at, w) && read_char(text, at, 'x') &&
        read_number(text, at, h))
      return ScreenSize{clamp_int(w), clamp_int(h)};
  }
  return std::nullopt;
}

ScreenSize xrandr_extent(std::string_view text) {
  constexpr std::string_view word = "connected";
  long long width = 0, height = 0;
  for (size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    const size_t from = at + word.size();
    const size_t eol = std::min(text.find('\n', from), text.size());
    if (const auto edges = first_geometry(text.substr(from, eol - from))) {
      width = std::max(width, edges->first);
      height = std::max(height, edges->second);
    }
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
