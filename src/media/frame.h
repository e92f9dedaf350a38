// One frame of a video as pixels, for a preview: ffmpeg decodes it and hands it over as a PPM
// picture on its standard output, so no file is written.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "media/picture.h"

namespace rewindo {

// A binary PPM ("P6", 8-bit RGB) as a Picture; absent when the data is not one whole picture.
std::optional<Picture> parse_ppm(std::string_view data);

// The frame at `seconds`, scaled to fit `width` x `height` with its proportions kept. Runs
// ffmpeg: never on the main loop. Absent when ffmpeg makes no frame.
std::optional<Picture> frame_at(const std::string& path, double seconds, int width, int height);

}  // namespace rewindo
