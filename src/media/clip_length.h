// A clip of a chosen length: the recorder saves its whole buffer, and the last seconds of that
// save become the clip, by the same lossless cut as a trim.
#pragma once

#include <filesystem>
#include <optional>
#include <string>


namespace rewindo {

namespace fs = std::filesystem;

struct ClipLengthResult {
  std::optional<fs::path> output;  // the clip under its final name
  std::string error;               // without an output, in the user's language; the save stays
  bool ok() const { return output.has_value(); }
};

// Cuts the last `seconds` of `full_save` (from the key frame at or before their start) into
// `final_path`, which is never replaced unless it is the save itself. The save is removed only
// once the clip exists and ffprobe reads a length from it; when the cut fails it stays where it
// is. A length that covers the whole save keeps all of it, moved to the final name. Runs ffprobe
// and ffmpeg: never on the main loop.
ClipLengthResult cut_last_seconds(const fs::path& full_save, double seconds,
                                  const fs::path& final_path);

}  // namespace rewindo
