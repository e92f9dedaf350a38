// Media made for tests and benchmarks: a test picture in H.264 with a known key-frame interval,
// optionally with a tone, by ffmpeg.
#pragma once

#include <string>

#include "core/process.h"

namespace rewindo::test {

struct TestVideo {
  std::string size = "320x240";
  int rate = 30;
  int seconds = 6;
  int key_interval = 30;  // frames
  bool tone = false;      // a 440 Hz sine in AAC
  Argv extra = {};        // more output options, such as a bitrate
};

// The ffmpeg options, after "ffmpeg" and its own, that write the video to `output`.
inline Argv test_video_args(const TestVideo& video, const std::string& output) {
  const std::string seconds = std::to_string(video.seconds);
  const std::string key_interval = std::to_string(video.key_interval);
  Argv args{"-f", "lavfi", "-i",
            "testsrc=size=" + video.size + ":rate=" + std::to_string(video.rate) +
                ":duration=" + seconds};
  if (video.tone)
    args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:duration=" + seconds});
  args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g",
                           key_interval, "-keyint_min", key_interval, "-sc_threshold", "0"});
  args.insert(args.end(), video.extra.begin(), video.extra.end());
  if (video.tone) args.insert(args.end(), {"-c:a", "aac", "-shortest"});
  args.push_back(output);
  return args;
}

}  // namespace rewindo::test
