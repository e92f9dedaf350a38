/*
 * Has ffmpeg decode a single frame and takes it either from the process's output, parsed in
 * memory, or from a temporary file renamed into place. Both ways share one argument builder and
 * one scale filter; they differ in how the frame meets the box and in what is appended for the
 * output.
 */
#include "media/frame.h"

#include <cctype>
#include <chrono>
#include <limits>

#include "core/paths.h"
#include "core/process.h"
#include "media/key_frames.h"

namespace rewindo {

namespace {

// The next whitespace-separated number of a PPM header, comments skipped; absent past the end.
std::optional<int> header_number(std::string_view data, size_t& at) {
  // A comment stops at its newline, which the next turn skips as whitespace.
  while (at < data.size()) {
    const unsigned char c = static_cast<unsigned char>(data[at]);
    if (c == '#') {
      while (at < data.size() && data[at] != '\n') ++at;
    } else if (std::isspace(c)) {
      ++at;
    } else {
      break;
    }
  }
  long long value = 0;
  const size_t first = at;
  // The bound is tested before each digit, so the value can reach about 21 billion at most, which
  // long long holds, before the range check refuses it.
  while (at < data.size() && std::isdigit(static_cast<unsigned char>(data[at])) &&
         value <= std::numeric_limits<int>::max())
    value = value * 10 + (data[at++] - '0');
  if (at == first || value > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(value);
}

// ffmpeg's filter that scales to `width` x `height`, its proportions kept: "decrease" fits the
// frame inside, "increase" covers the box.
std::string scaled(int width, int height, const char* proportions) {
  // For a 320x320 box, a 1920x1080 frame becomes 320x180 with "decrease" and about 569x320 with
  // "increase".
  return "scale=" + std::to_string(width) + ":" + std::to_string(height) +
         ":force_original_aspect_ratio=" + proportions;
}

// ffmpeg reading one frame of `path` (at `seconds` when given) through `filter`; the output
// format and place follow.
Argv one_frame(const std::string& path, std::optional<double> seconds, const std::string& filter) {
  Argv argv{"ffmpeg", "-nostdin", "-y", "-loglevel", "error"};
  // Placed before -i, -ss seeks in the input instead of decoding everything up to that time.
  if (seconds) argv.insert(argv.end(), {"-ss", seconds_arg(*seconds)});
  argv.insert(argv.end(), {"-i", path_argument(path), "-frames:v", "1", "-vf", filter});
  return argv;
}

}  // namespace

std::optional<Picture> parse_ppm(std::string_view data) {
  if (!data.starts_with("P6")) return std::nullopt;
  size_t at = 2;
  const auto width = header_number(data, at);
  const auto height = header_number(data, at);
  const auto most = header_number(data, at);
  // One whitespace byte ends the header; the pixels follow.
  if (!width || !height || most != 255 || *width <= 0 || *height <= 0 || at >= data.size() ||
      !std::isspace(static_cast<unsigned char>(data[at])))
    return std::nullopt;
  // Exactly one byte is skipped: a pixel byte may have the value of a space or newline too.
  ++at;
  // Widened before multiplying, so that the product is not computed in int; a 4x2 picture needs 24
  // bytes, and any bytes after them are ignored.
  const size_t bytes = static_cast<size_t>(*width) * 3 * static_cast<size_t>(*height);
  if (data.size() - at < bytes) return std::nullopt;
  Picture picture;
  picture.width = *width;
  picture.height = *height;
  picture.stride = *width * 3;
  picture.pixels.assign(data.begin() + static_cast<std::ptrdiff_t>(at),
                        data.begin() + static_cast<std::ptrdiff_t>(at + bytes));
  return picture;
}

std::optional<Picture> frame_at(const std::string& path, double seconds, int width, int height) {
  ProcessOptions o;
  o.timeout = std::chrono::seconds(20);
  Argv argv = one_frame(path, seconds, scaled(width, height, "decrease"));
  argv.insert(argv.end(), {"-f", "image2pipe", "-c:v", "ppm", "-"});
  const ProcessResult r = run_process(argv, o);
  return r.ok() ? parse_ppm(r.out) : std::nullopt;
}

void write_frame_jpeg(const std::string& path, std::optional<double> seconds, int width,
                      int height, const fs::path& file) {
  // No -f is passed below, so ffmpeg chooses the format by this suffix.
  const fs::path temp = private_name_beside(file, ".jpg");
  ProcessOptions o;
  o.timeout = std::chrono::seconds(25);
  o.output = Output::Discard;
  const std::string crop = ",crop=" + std::to_string(width) + ":" + std::to_string(height);
  Argv argv = one_frame(path, seconds, scaled(width, height, "increase") + crop);
  argv.push_back(path_argument(temp));
  const ProcessResult r = run_process(argv, o);
  std::error_code ec;
  if (r.ok() && fs::exists(temp, ec)) fs::rename(temp, file, ec);
  // After a successful rename nothing is left under this name; otherwise this clears a partial or
  // unplaced picture.
  fs::remove(temp, ec);
}

}  // namespace rewindo
