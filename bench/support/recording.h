// A 5-minute 1080p60 recording at 50 Mbit/s for the media benchmarks, made once in a folder:
// 10 s of testsrc at a constant 50 Mbit/s with a key frame every 2 s, repeated by a stream copy.
#pragma once

#include <cstdio>
#include <filesystem>

#include "core/process.h"
#include "support/test_media.h"

namespace rewindo::bench {

inline bool ffmpeg(const Argv& args) {
  Argv argv{"ffmpeg", "-nostdin", "-loglevel", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions o;
  o.timeout = std::chrono::minutes(20);
  const ProcessResult r = run_process(argv, o);
  if (!r.ok()) std::fprintf(stderr, "ffmpeg: %s\n", r.error_text("failed").c_str());
  return r.ok();
}

// The recording's path, or an empty one when ffmpeg failed.
inline std::filesystem::path make_recording(const std::filesystem::path& dir) {
  const std::filesystem::path piece = dir / "piece.mp4", whole = dir / "Replay.mp4";
  const test::TestVideo shape{"1920x1080", 60, 10, 120, true,
                              {"-b:v", "50M", "-minrate", "50M", "-maxrate", "50M", "-bufsize",
                               "25M", "-x264-params", "nal-hrd=cbr"}};
  const bool made = ffmpeg(test::test_video_args(shape, piece.string())) &&
                    ffmpeg({"-stream_loop", "29", "-i", piece.string(), "-map", "0", "-c", "copy",
                            "-movflags", "+faststart", whole.string()});
  std::filesystem::remove(piece);
  return made ? whole : std::filesystem::path();
}

}  // namespace rewindo::bench
