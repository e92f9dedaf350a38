// "Exportar para chat": a 60 s 1080p60 clip at 20 Mbit/s with sound (10 s of testsrc repeated by
// a stream copy) exported to 10 MB, R times (1): the export's wall time beside the bare two-pass
// ffmpeg with the same plan (rate, height, preset, audio) on the same file, and the copy's size
// as a share of the limit.
//
//   chat_export [R]
#include "media/chat_export.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "cloud_bench_env.h"
#include "support/recording.h"

using namespace rewindo;

namespace {

constexpr int MEGABYTES = 10;

// The two passes as one would type them, with the plan the export makes.
double bare_export(const fs::path& video, const ExportPlan& plan, const fs::path& out) {
  const fs::path log = out.parent_path() / "bare";
  Argv common{"-i", video.string(), "-map", "0:v:0", "-fps_mode", "passthrough"};
  if (plan.height > 0)
    common.insert(common.end(), {"-vf", "scale=-2:" + std::to_string(plan.height)});
  common.insert(common.end(),
                {"-c:v", "libx264", "-preset", "veryfast", "-b:v",
                 std::to_string(plan.video_kbps) + "k", "-passlogfile", log.string()});
  Argv first = common, second = common;
  first.insert(first.end(), {"-pass", "1", "-an", "-f", "null", "-"});
  second.insert(second.end(), {"-map", "0:a?", "-pass", "2", "-c:a", "aac", "-b:a", "96k",
                               "-movflags", "+faststart", out.string()});
  const auto t0 = std::chrono::steady_clock::now();
  bench::ffmpeg(first);
  bench::ffmpeg(second);
  const double ms = bench::ms_since(t0);
  fs::remove(out);
  for (const auto& e : fs::directory_iterator(out.parent_path()))
    if (e.path().filename().string().starts_with("bare")) fs::remove(e.path());
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 1;
  bench::BenchHome home;
  for (const char* program : {"ffmpeg", "ffprobe"})
    fs::create_symlink(fs::path("/usr/bin") / program, home.bin() / program);
  const fs::path piece = home.dir() / "piece.mp4", video = home.dir() / "Replay.mp4";
  const test::TestVideo shape{"1920x1080", 60, 10, 120, true, {"-b:v", "20M"}};
  if (!bench::ffmpeg(test::test_video_args(shape, piece.string())) ||
      !bench::ffmpeg({"-stream_loop", "5", "-i", piece.string(), "-map", "0", "-c", "copy",
                      "-movflags", "+faststart", video.string()}))
    return 1;
  fs::remove(piece);
  const auto source = probe_export_source(video);
  if (!source) return 1;
  const ExportPlan plan = plan_export(*source, MEGABYTES);
  std::printf("source: %.1f s, %d lines, %d audio track(s); plan: %d kbit/s video, %s\n",
              source->seconds, source->height, source->audio_tracks, plan.video_kbps,
              plan.height > 0 ? (std::to_string(plan.height) + " lines").c_str() : "full height");
  std::vector<double> ours, bare;
  double share = 0;
  for (int round = 0; round < rounds; ++round) {
    const auto t0 = std::chrono::steady_clock::now();
    const ExportResult result = export_for_chat(video, MEGABYTES, {}, nullptr);
    ours.push_back(bench::ms_since(t0));
    if (!result.output) {
      std::fprintf(stderr, "export failed: %s\n", result.error.c_str());
      return 1;
    }
    share = static_cast<double>(fs::file_size(*result.output)) / (MEGABYTES * 1e6);
    fs::remove(*result.output);
    bare.push_back(bare_export(video, plan, home.dir() / "bare.mp4"));
  }
  std::printf(
      "export to %d MB: median %.1f s, beside the bare two-pass ffmpeg %.1f s (%.2fx); "
      "the copy is %.1f%% of the limit\n",
      MEGABYTES, bench::median(ours) / 1000, bench::median(bare) / 1000,
      bench::median(ours) / bench::median(bare), share * 100);
}
