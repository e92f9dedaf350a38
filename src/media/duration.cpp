#include "media/duration.h"

#include <charconv>
#include <cmath>
#include <string>

#include "core/paths.h"
#include "core/process.h"
#include "core/text.h"

namespace rewindo {

std::optional<double> parse_duration(std::string_view ffprobe_out) {
  const std::string text = trim(ffprobe_out);
  double seconds = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds,
                                         std::chars_format::fixed);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (!std::isfinite(seconds) || seconds < 0) return std::nullopt;
  return seconds;
}

std::optional<double> read_duration(const std::filesystem::path& path,
                                    std::chrono::seconds timeout) {
  ProcessOptions o;
  o.timeout = timeout;
  const ProcessResult r = run_process({"ffprobe", "-v", "error", "-show_entries", "format=duration",
                                       "-of", "csv=p=0", path_argument(path)},
                                      o);
  return r.ok() ? parse_duration(r.out) : std::nullopt;
}

}  // namespace rewindo
