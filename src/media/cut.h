// Lossless cuts: a span of a video copied stream by stream (nothing re-encoded, every stream
// kept) into a new file in the same folder. A copy can only begin on a key frame, so the start
// is moved back to the key frame at or before it. The original is never changed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "media/key_frames.h"

namespace rewindo {

namespace fs = std::filesystem;

struct CutResult {
  std::optional<fs::path> output;  // the new file
  double start = 0;                // where it begins in the original: a key frame
  std::string error;  // without an output: why, in the user's language, or ffmpeg's last line
  bool ok() const { return output.has_value(); }
};

// Why the span `start`..`end` (seconds) cannot be cut, before the file is looked at, in the
// user's language; empty when it can.
std::string span_error(double start, double end);

// The name of the n-th cut of a file (n from 1): "{stem}_corte.{ext}", then "{stem}_corte2.{ext}"…
fs::path cut_name(const fs::path& original, int n);

// Copies `start`..`end` seconds of the video into the first cut name not taken; a file of that
// name is never replaced. Nothing is written when the span is empty, shorter than a second or
// starts past the video's end, nor when the file is not a video (an MP4 or MKV with a video
// stream) or is gone. Uses the key frames that the cache holds, else finds the one it needs with
// ffprobe; then runs ffmpeg: never on the main loop.
CutResult trim_copy(const std::string& path, double start, double end, KeyFrameCache& keys);

// The pieces the cuts share.
namespace cut_detail {

// The video's key frames as the cache (when given) holds them, else the one where a copy from
// `start` begins and the video's end, read for the occasion; or the reason there are none to
// cut at (in the user's language).
struct Keys {
  KeyFrameCache::Found frames;
  std::string error;
};
Keys video_keys(const std::string& path, double start, KeyFrameCache* cache);
// The key frame at or before `seconds` before the video's end, with the end (see
// read_key_frame_before_end), or why there is none.
Keys keys_before_end(const std::string& path, double seconds);

// Copies the video from the key frame `key` to `end` (seconds from the first frame; absent: to
// the end) into a new temporary file in the folder of `beside`, in its container, under a
// hidden name that is no media name; returns it, or ffmpeg's last error line. The copy's times
// start at 0 on that key frame (in MKV, B-frames' decoding times push it a frame or two later),
// and its last frame is the last one before `end`.
struct Copy {
  std::optional<fs::path> temp;
  std::string error;
};
Copy copy_span(const std::string& path, const KeyFrames& frames, double key,
               std::optional<double> end, const fs::path& beside);

// Renames `from` to `to` unless a file of that name exists (errno EEXIST then); atomic where
// the file system allows it.
bool move_without_replacing(const fs::path& from, const fs::path& to);

}  // namespace cut_detail

}  // namespace rewindo
