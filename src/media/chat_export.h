// Exports for a chat's upload limit: a re-encoded copy of a video that fits under a size
// ("{stem}_10MB.mp4" beside it), made by two-pass libx264 with every audio track in AAC, niced so
// that a game keeps its frames, its progress read from ffmpeg's own. The original is never
// changed and no partial copy is ever visible under a media name.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/process.h"

namespace rewindo {

namespace fs = std::filesystem;

// The sizes offered, in MB (10^6 bytes, the smaller reading of a chat's "10 MB").
inline constexpr int EXPORT_SIZES_MB[] = {10, 25, 50, 500};
inline constexpr int EXPORT_AUDIO_KBPS = 96;          // per audio track
inline constexpr int EXPORT_LOWEST_VIDEO_KBPS = 150;  // below it a picture is no longer worth it

// What an export needs to know of its source.
struct ExportSource {
  double seconds = 0;
  int height = 0;  // of the first video stream
  int audio_tracks = 0;
};

// Reads the source with ffprobe; absent when it is no video (or is gone). Never on the main loop.
std::optional<ExportSource> probe_export_source(const fs::path& path);
// ffprobe's JSON (streams' codec_type and height, the format's duration) as a source.
std::optional<ExportSource> parse_export_source(std::string_view ffprobe_json);

struct ExportPlan {
  int video_kbps = 0;
  int height = 0;       // the copy's height; 0 keeps the source's
  std::string refusal;  // why there is no plan, in the user's language
};

// The video rate that fills `share` of `megabytes` after the audio (and 2% for the container),
// and the height it is worth: the picture goes down to 720 lines, then 480, when the rate is
// too low for it. Refused when the rate falls below EXPORT_LOWEST_VIDEO_KBPS.
ExportPlan plan_export(const ExportSource& source, int megabytes, double share = 1.0);

// "{stem}_{mb}MB.mp4", then "{stem}_{mb}MB_2.mp4"… for n from 1.
fs::path export_name(const fs::path& original, int megabytes, int n);

// The seconds of output done, from one line of ffmpeg's -progress output ("out_time_us=…").
std::optional<double> progress_seconds(std::string_view line);

struct ExportResult {
  std::optional<fs::path> output;  // the new file
  std::string error;               // without it: why, in the user's language, or ffmpeg's line
  bool cancelled = false;          // ended by `cancel` or by the program's quit
};

// Encodes the video into the first free export name beside it. `progress` hears the share done
// (0 to 1) as ffmpeg reports it; `cancel` ends the encoder. A copy over the size is encoded once
// more at 90% of the rate. Whatever ends it, nothing of the attempt is left behind.
ExportResult export_for_chat(const fs::path& path, int megabytes,
                             const std::function<void(double)>& progress, ProcessCancel* cancel);

}  // namespace rewindo
