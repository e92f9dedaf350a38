// A still picture of the X screen, taken by ffmpeg.
#pragma once

#include <filesystem>
#include <string>

#include "core/process.h"

namespace rewindo {

// Writes the top-left `width` x `height` of the X display `display` (":0") to `file`, in the
// format its name's suffix sets; ffmpeg's messages go where ours go, and it is ended after
// 20 s. Waits for ffmpeg.
ProcessResult grab_screen(const std::string& display, int width, int height,
                          const std::filesystem::path& file);

}  // namespace rewindo
