#include "media/duration.h"

#include "core/paths.h"
#include "core/process.h"
#include "core/text.h"
#include "media/key_frames.h"

namespace rewindo {

std::optional<double> parse_duration(std::string_view ffprobe_out) {
  return parse_seconds(trim(ffprobe_out));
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
