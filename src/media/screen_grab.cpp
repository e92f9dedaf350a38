/*
 * Runs ffmpeg's x11grab for a single frame and hands back the process result unjudged; `-y`
 * overwrites `file` without asking, so the caller must pick a free name.
 */
#include "media/screen_grab.h"

#include <chrono>

#include "core/paths.h"

namespace rewindo {

ProcessResult grab_screen(const std::string& display, int width, int height,
                          const std::filesystem::path& file) {
  ProcessOptions o;
  o.timeout = std::chrono::seconds(20);
  o.output = Output::Inherit;
  return run_process({"ffmpeg", "-y", "-loglevel", "error", "-f", "x11grab", "-video_size",
                      std::to_string(width) + "x" + std::to_string(height), "-i", display,
                      "-frames:v", "1", path_argument(file)},
                     o);
}

}  // namespace rewindo
