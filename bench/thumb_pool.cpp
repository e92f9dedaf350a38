// 40 thumbnails through the bounded pool against the same made one after another (goal: the
// pool within twice the sequential time), and the most ffmpeg/ffprobe processes seen at once
// (goal: never more than the cores).
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <thread>

#include "cloud_bench_env.h"
#include "core/process.h"
#include "library/thumbs.h"

using namespace rewindo;

namespace {

constexpr int VIDEOS = 40;

// A wrapper on the PATH that notes when each run of the real program starts and ends.
void wrap(const bench::BenchHome& home, const std::string& program) {
  const fs::path script = home.bin() / program;
  std::ofstream(script) << "#!/bin/sh\necho \"+ " << program << "\" >> \"$RUNS_LOG\"\n/usr/bin/"
                        << program << " \"$@\"\nrc=$?\necho \"- " << program
                        << "\" >> \"$RUNS_LOG\"\nexit $rc\n";
  fs::permissions(script, fs::perms::owner_all);
}

std::vector<std::string> make_videos(const bench::BenchHome& home) {
  const fs::path dir = home.library() / "Clipes";
  fs::create_directories(dir);
  std::vector<std::string> out;
  for (int i = 0; i < VIDEOS; ++i) {
    out.push_back((dir / ("Replay_" + std::to_string(i) + ".mp4")).string());
    run_process({"/usr/bin/ffmpeg", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                 "testsrc=size=1280x720:rate=30:duration=3", "-pix_fmt", "yuv420p", out.back()});
  }
  return out;
}

// The most runs of `program` (or of any, when empty) alive at once, from the wrapper's log.
int most_at_once(const fs::path& log, const std::string& program) {
  int now = 0, most = 0;
  std::ifstream in(log);
  for (std::string sign, name; in >> sign >> name;) {
    if (!program.empty() && name != program) continue;
    now += sign == "+" ? 1 : -1;
    most = std::max(most, now);
  }
  return most;
}

double sequential(const std::vector<std::string>& videos, const fs::path& thumbs) {
  const auto start = std::chrono::steady_clock::now();
  for (const auto& v : videos) make_thumb(v, thumbs);
  return bench::ms_since(start);
}

// Runs each task where it is posted: the pool's results are counted on its workers.
class InlineLoop : public MainLoop {
 public:
  void post(Task task) override { task(); }
  void post_after(std::chrono::milliseconds, Task task) override { task(); }
};

double pooled(const std::vector<std::string>& videos, const fs::path& thumbs) {
  InlineLoop inline_loop;
  std::mutex m;
  std::condition_variable cv;
  int done = 0;
  const auto start = std::chrono::steady_clock::now();
  ThumbPool pool(
      inline_loop,
      [&](ThumbDone) {
        std::lock_guard lock(m);
        ++done;
        cv.notify_one();
      },
      ThumbPool::default_jobs(), [&](const std::string& p) { return make_thumb(p, thumbs); });
  for (size_t i = 0; i < videos.size(); ++i) pool.submit(i, videos[i]);
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return done == VIDEOS; });
  return bench::ms_since(start);
}

}  // namespace

int main() {
  bench::BenchHome home;
  const auto videos = make_videos(home);
  wrap(home, "ffmpeg");
  wrap(home, "ffprobe");
  const fs::path seq_log = home.dir() / "seq.log", pool_log = home.dir() / "pool.log";

  ::setenv("RUNS_LOG", seq_log.c_str(), 1);
  fs::create_directories(home.dir() / "thumbs-seq");
  const double seq_ms = sequential(videos, home.dir() / "thumbs-seq");
  ::setenv("RUNS_LOG", pool_log.c_str(), 1);
  fs::create_directories(home.dir() / "thumbs-pool");
  const double pool_ms = pooled(videos, home.dir() / "thumbs-pool");

  std::printf("%d thumbnails of 1280x720 videos, %u cores\n", VIDEOS, ThumbPool::default_jobs());
  std::printf("  one after another: %.0f ms\n", seq_ms);
  std::printf("  through the pool:  %.0f ms, %.2f x the sequential time (goal <= 2)\n", pool_ms,
              pool_ms / seq_ms);
  std::printf("  most at once in the pool: ffmpeg %d, ffprobe %d, both %d (goal <= %u)\n",
              most_at_once(pool_log, "ffmpeg"), most_at_once(pool_log, "ffprobe"),
              most_at_once(pool_log, ""), ThumbPool::default_jobs());
  return 0;
}
