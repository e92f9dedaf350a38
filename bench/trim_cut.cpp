// Cutting 30 s out of a 5-minute 1080p60 recording at 50 Mbit/s: the lossless cut beside the
// bare ffmpeg command on the same file [≤ 1.2×; under 2 s], with the file's key frames already
// read (as the trim dialog has them) and without (the cut finds its one key frame with a seek);
// reading every key frame; and the last 30 s of that recording as a clip of a chosen length.
#include <unistd.h>

#include <cstdio>

#include "cloud_bench_env.h"
#include "core/process.h"
#include "media/clip_length.h"
#include "media/cut.h"
#include "support/recording.h"

using namespace rewindo;

namespace {

constexpr int ROUNDS = 5;
constexpr double START = 121.3, SPAN = 30;

double bare_cut(const fs::path& video, const fs::path& out) {
  const auto t0 = std::chrono::steady_clock::now();
  bench::ffmpeg({"-ss", seconds_arg(START), "-i", video.string(), "-t", seconds_arg(SPAN), "-map",
                 "0", "-c", "copy", "-avoid_negative_ts", "make_zero", "-movflags", "+faststart",
                 out.string()});
  const double ms = bench::ms_since(t0);
  fs::remove(out);
  return ms;
}

double our_cut(const fs::path& video, KeyFrameCache& keys) {
  const auto t0 = std::chrono::steady_clock::now();
  const CutResult cut = trim_copy(video.string(), START, START + SPAN, keys);
  const double ms = bench::ms_since(t0);
  if (!cut.ok()) std::fprintf(stderr, "cut failed: %s\n", cut.error.c_str());
  if (cut.output) fs::remove(*cut.output);
  return ms;
}

double clip_cut(const fs::path& video) {
  const fs::path save = video.parent_path() / "full.mp4";
  fs::create_hard_link(video, save);  // the clip removes the save; the recording stays
  const fs::path clip = video.parent_path() / "clip.mp4";
  const auto t0 = std::chrono::steady_clock::now();
  const ClipLengthResult r = cut_last_seconds(save, SPAN, clip);
  const double ms = bench::ms_since(t0);
  if (!r.ok()) std::fprintf(stderr, "clip failed: %s\n", r.error.c_str());
  std::error_code ec;
  fs::remove(clip, ec);
  fs::remove(save, ec);
  return ms;
}

}  // namespace

int main() {
  bench::BenchHome home;
  for (const char* program : {"ffmpeg", "ffprobe"})
    fs::create_symlink(fs::path("/usr/bin") / program, home.bin() / program);
  std::printf("making a 5-minute 1080p60 recording at 50 Mbit/s…\n");
  const fs::path video = bench::make_recording(home.dir());
  if (video.empty()) return 1;
  std::printf("recording: %.0f MB\n", static_cast<double>(fs::file_size(video)) / 1e6);

  KeyFrameCache warm;
  const auto t0 = std::chrono::steady_clock::now();
  const bool read = warm.get(video.string()) != nullptr;
  const double read_all_ms = bench::ms_since(t0);
  if (!read) return 1;

  std::vector<double> bare, with_keys, without_keys, clip;
  bare_cut(video, home.dir() / "bare.mp4");  // the file into the page cache
  for (int i = 0; i < ROUNDS; ++i) {
    bare.push_back(bare_cut(video, home.dir() / "bare.mp4"));
    with_keys.push_back(our_cut(video, warm));
    KeyFrameCache cold;
    without_keys.push_back(our_cut(video, cold));
    clip.push_back(clip_cut(video));
  }
  const double b = bench::median(bare), w = bench::median(with_keys),
               c = bench::median(without_keys);
  std::printf("cut 30 s at %.1f s, median of %d:\n", START, ROUNDS);
  std::printf("  bare ffmpeg                  %7.0f ms\n", b);
  std::printf("  cut, key frames cached       %7.0f ms  %.2fx  [<= 1.2x, < 2000 ms]\n", w, w / b);
  std::printf("  cut, key frame found by seek %7.0f ms  %.2fx  [<= 1.2x, < 2000 ms]\n", c, c / b);
  std::printf("reading every key frame (the dialog's part, once per file version): %.0f ms\n",
              read_all_ms);
  std::printf("clip of the last 30 s of the recording (ffprobe, cut, check): %.0f ms\n",
              bench::median(clip));
  return 0;
}
