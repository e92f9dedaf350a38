// Real videos with a known key-frame interval, made once per test binary with ffmpeg, and
// ffprobe's view of what a cut wrote.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/process.h"
#include "support/test_media.h"
#include "support/test_env.h"

namespace rewindo::test {

// 12 s of 320x240 at 30 frames a second with a key frame every 2 s (0, 2, …, 10) and a sine
// tone, as MP4 or MKV (H.264 and AAC).
constexpr double VIDEO_SECONDS = 12;
constexpr double KEY_INTERVAL = 2;

// The reference videos by the stem of their name (the suffix picks the container):
// "ref": the shape above;
// "late": the same, its times starting at 5 s instead of 0;
// "bframes": a key frame every second, and B-frames, which are decoded before they are shown;
// "live": the reference as a stream writes it, with no stored duration and no index.
inline TestVideo reference_shape(const std::string& stem) {
  TestVideo shape{"320x240", 30, static_cast<int>(VIDEO_SECONDS), static_cast<int>(KEY_INTERVAL) * 30,
                  true};
  if (stem == "late") shape.extra = {"-output_ts_offset", "5"};
  if (stem == "bframes") {
    shape.key_interval = 30;
    shape.extra = {"-bf", "3"};
  }
  if (stem == "live") shape.extra = {"-live", "1"};
  return shape;
}

inline fs::path make_video(const fs::path& folder, const std::string& name) {
  const fs::path p = folder / name;
  ProcessOptions o;
  o.timeout = std::chrono::seconds(120);
  Argv argv{"ffmpeg", "-nostdin", "-y", "-loglevel", "error"};
  const Argv shape = test::test_video_args(reference_shape(p.stem().string()), p.string());
  argv.insert(argv.end(), shape.begin(), shape.end());
  const ProcessResult r = run_process(argv, o);
  EXPECT_TRUE(r.ok()) << r.err;
  return p;
}

inline std::string file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string probe(const fs::path& p, const std::vector<std::string>& args) {
  Argv argv{"ffprobe", "-v", "error"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.insert(argv.end(), {"-of", "csv=p=0", p.string()});
  return run_process(argv).out;
}

// Seconds with a point whatever the locale (std::stod would stop at it under pt_BR).
inline double seconds_of(const std::string& text) {
  double value = -1;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

inline double probed_duration(const fs::path& p) {
  return seconds_of(probe(p, {"-show_entries", "format=duration"}));
}

// Where the first video frame of a file is shown, in seconds.
inline double first_frame_time(const fs::path& p) {
  return seconds_of(probe(p, {"-select_streams", "v:0", "-show_entries", "stream=start_time"}));
}

// "h264\naac\n" and the like: the codec of every stream, in order.
inline std::string stream_codecs(const fs::path& p) {
  return probe(p, {"-show_entries", "stream=codec_name"});
}

// The size, flags and digest of the video packet at `seconds` (the earliest one when negative):
// a frame's identity, whatever its time stamps in another file.
inline std::string video_packet(const fs::path& p, double seconds = -1) {
  const std::string out = probe(p, {"-select_streams", "v:0", "-show_data_hash", "md5",
                                    "-show_entries", "packet=pts_time,size,flags,data_hash"});
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t comma = line.find(',');
    if (seconds < 0 || std::abs(seconds_of(line.substr(0, comma)) - seconds) < 0.01)
      return line.substr(comma + 1);
  }
  return "";
}

// The files of a folder, sorted.
inline std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

// The reference videos, each made once, when first asked for; each test copies what it needs
// into a folder of its own.
class MediaTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!made_) made_ = new TempDir();
  }

  // A copy of the reference video `ref` ("ref.mp4", "late.mkv"…) named `name`.
  fs::path copy_of(const std::string& ref, const std::string& name) {
    if (!fs::exists(made_->path() / ref)) make_video(made_->path(), ref);
    const fs::path p = dir.path() / name;
    fs::copy_file(made_->path() / ref, p);
    return p;
  }
  fs::path mp4(const std::string& name = "Replay.mp4") { return copy_of("ref.mp4", name); }
  fs::path mkv(const std::string& name = "Replay.mkv") { return copy_of("ref.mkv", name); }

  TempDir dir;

 private:
  inline static TempDir* made_ = nullptr;  // lives to the end of the test binary
};

}  // namespace rewindo::test
