// One frame of a video (or a picture's only one), made by ffmpeg: as pixels for a preview, handed
// over as a PPM picture on its standard output so that no file is written, or as a small JPEG
// file.
#pragma once

#include <filesystem>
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

// Writes the frame at `seconds` (absent: the first, a picture's only one) scaled to cover
// `width` x `height` and cropped to it, as the JPEG `file`. Written under a private name and
// renamed, so two writers of one file never mix and a reader never sees half a picture. Runs
// ffmpeg: never on the main loop. Nothing is written when ffmpeg makes no frame.
void write_frame_jpeg(const std::string& path, std::optional<double> seconds, int width,
                      int height, const std::filesystem::path& file);

}  // namespace rewindo
