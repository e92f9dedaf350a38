#include "recorder/monitors.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "core/config.h"
#include "core/desktop_session.h"
#include "core/process.h"
#include "core/text.h"

namespace rewindo {

using namespace std::chrono_literals;

namespace {

// What the recorder or xrandr did not name.
constexpr const char* FALLBACK = "screen";
// The recorder's list starts its Flatpak, which takes a few seconds on a cold cache.
constexpr auto RECORDER_LIST_TIMEOUT = 15s;
constexpr auto XRANDR_TIMEOUT = 5s;

std::vector<std::string> or_fallback(std::vector<std::string> names) {
  if (names.empty()) names.emplace_back(FALLBACK);
  return names;
}

// Each line of the text, its line break (and a "\r" before it) left out.
template <typename Visit>
void for_each_line(std::string_view text, Visit visit) {
  while (!text.empty()) {
    const size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    visit(line);
    text.remove_prefix(std::min(end + 1, text.size()));
  }
}

// "NAME connected ...": a name at the start of the line, one space, the word itself.
std::optional<std::string> connected_output(std::string_view line) {
  const size_t space = line.find(' ');
  if (space == 0 || space == std::string_view::npos) return std::nullopt;
  constexpr std::string_view word = "connected";
  const std::string_view rest = line.substr(space + 1);
  if (!starts_with(rest, word)) return std::nullopt;
  if (rest.size() > word.size() && !std::isspace(static_cast<unsigned char>(rest[word.size()])))
    return std::nullopt;
  return std::string(line.substr(0, space));
}

bool digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
  });
}

// "WxH", perhaps followed by more after a non-digit ("1920x1080@0x0").
bool size_first(std::string_view text) {
  const size_t x = text.find('x');
  if (x == std::string_view::npos || !digits(text.substr(0, x))) return false;
  std::string_view height = text.substr(x + 1);
  height = height.substr(0, std::min(height.size(), height.find_first_not_of("0123456789")));
  return digits(height);
}

// A monitor's name: printable ASCII without blanks, not a device path.
bool output_name(std::string_view name) {
  return !name.empty() && name.front() != '/' && std::all_of(name.begin(), name.end(), [](char c) {
    return c > ' ' && c < 0x7f;
  });
}

}  // namespace

std::vector<std::string> capture_option_monitors(std::string_view text) {
  std::vector<std::string> names;
  for_each_line(text, [&names](std::string_view line) {
    std::string_view name = line;
    if (const size_t bar = line.find('|'); bar != std::string_view::npos) {
      if (!size_first(line.substr(bar + 1))) return;
      name = line.substr(0, bar);
    } else if (line != "portal") {
      return;
    }
    if (output_name(name) && std::find(names.begin(), names.end(), name) == names.end())
      names.emplace_back(name);
  });
  return names;
}

std::vector<std::string> xrandr_monitors() {
  ProcessOptions o;
  o.timeout = XRANDR_TIMEOUT;
  const ProcessResult r = run_process({"xrandr", "--query"}, o);
  std::vector<std::string> names;
  if (r.ok())
    for_each_line(r.out, [&names](std::string_view line) {
      if (auto name = connected_output(line)) names.push_back(std::move(*name));
    });
  return or_fallback(std::move(names));
}

std::vector<std::string> recorder_monitors() {
  ProcessOptions o;
  o.timeout = RECORDER_LIST_TIMEOUT;
  const ProcessResult r = run_process(
      {"flatpak", "run", "--command=gpu-screen-recorder", APP_ID, "--list-capture-options"}, o);
  return or_fallback(r.ok() ? capture_option_monitors(r.out) : std::vector<std::string>{});
}

std::vector<std::string> monitors() {
  using MonitorList = std::vector<std::string> (*)();
  static const MonitorList list =
      desktop_session() == DesktopSession::wayland ? recorder_monitors : xrandr_monitors;
  return list();
}

}  // namespace rewindo
