/*
 * Takes a video's length from the listing and parser that serve the key frames, keeping only the
 * end.
 */
#include "media/duration.h"

#include "media/key_frames.h"

namespace rewindo {

std::optional<double> parse_duration(std::string_view ffprobe_out) {
  const KeyFrames frames = parse_key_frames(ffprobe_out);
  // Without packets the end would come out as 0, not as absent.
  if (frames.times.empty()) return std::nullopt;
  return frames.end;
}

std::optional<double> read_duration(const std::filesystem::path& path,
                                    std::chrono::seconds timeout) {
  const std::optional<std::string> out = probe_video(path.string(), true, LAST_PACKETS, timeout);
  return out ? parse_duration(*out) : std::nullopt;
}

}  // namespace rewindo
