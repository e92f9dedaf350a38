// Cutting 30 s out of a 5-minute 1080p60 recording at 50 Mbit/s: the lossless cut beside the
// bare ffmpeg command on the same file [≤ 1.2×; under 2 s], with the file's key frames already
// read (as the trim dialog has them) and without (the cut finds its one key frame with a seek);
// reading every key frame; and the last 30 s of that recording as a clip of a chosen length.
// The media is made once, in a temporary folder: 10 s of testsrc at a constant 50 Mbit/s with
// a key frame every 2 s, repeated by a stream copy.
#include <unistd.h>

#include <cstdio>

#include "cloud_bench_env.h"
#include "core/process.h"
#include "media/clip_length.h"
#include "media/cut.h"

using namespace rewindo;

namespace {

constexpr int ROUNDS = 5;
constexpr double START = 121.3, SPAN = 30;

bool ffmpeg(const Argv& args) {
  Argv argv{"ffmpeg", "-nostdin", "-loglevel", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions o;
  o.timeout = std::chrono::minutes(20);
  const ProcessResult r = run_process(argv, o);
  if (!r.ok()) std::fprintf(stderr, "ffmpeg: %s\n", r.error_text("failed").c_str());
  return r.ok();
}

fs::path make_recording(const fs::path& dir) {
  const fs::path piece = dir / "piece.mp4", whole = dir / "Replay.mp4";
  const bool made =
      ffmpeg({"-f", "lavfi", "-i", "testsrc=size=1920x1080:rate=60:duration=10", "-f", "lavfi",
              "-i", "sine=frequency=440:duration=10", "-c:v", "libx264", "-preset", "ultrafast",
              "-pix_fmt", "yuv420p", "-g", "120", "-keyint_min", "120", "-sc_threshold", "0",
              "-b:v", "50M", "-minrate", "50M", "-maxrate", "50M", "-bufsize", "25M",
              "-x264-params", "nal-hrd=cbr", "-c:a", "aac", "-shortest", piece.string()}) &&
      ffmpeg({"-stream_loop", "29", "-i", piece.string(), "-map", "0", "-c", "copy", "-movflags",
              "+faststart", whole.string()});
  fs::remove(piece);
  return made ? whole : fs::path();
}

double bare_cut(const fs::path& video, const fs::path& out) {
  const auto t0 = std::chrono::steady_clock::now();
  ffmpeg({"-ss", seconds_arg(START), "-i", video.string(), "-t", seconds_arg(SPAN), "-map", "0",
          "-c", "copy", "-avoid_negative_ts", "make_zero", "-movflags", "+faststart",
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
  const fs::path video = make_recording(home.dir());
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
