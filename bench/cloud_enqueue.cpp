// Queueing 1,000 recordings for two destinations through upload_existing (goal: under 200 ms).
#include <cstdio>

#include "cloud/uploader.h"
#include "cloud_bench_env.h"

using namespace rewindo;

int main() {
  bench::BenchHome home;
  // 600 + 300 + 100 files make the 1,000 recordings, spread over three library folders.
  home.make_recordings(600, "Clipes", "Replay_");
  home.make_recordings(300, "Sessoes", "Video_");
  home.make_recordings(100, "Screenshots", "Screenshot_");

  Config cfg;
  cfg.set(keys::TARGETS,
          Json::parse(R"([{"remote": "gdrive:Rewindo", "enabled": true, "default": true},
                                     {"remote": "dropbox:Rewindo", "enabled": true}])"));
  ForegroundState foreground;
  Destinations destinations(cfg, foreground);
  UploadLedger ledger;
  // Tasks handed to the last argument are dropped, since no main loop runs here.
  UploadService uploads(cfg, destinations, ledger, std::nullopt, [](Task) {});

  std::vector<double> fresh, again;
  for (int round = 0; round < 7; ++round) {
    // Each round starts without a queue file, so the first call below queues everything and the
    // second meets a full queue. On the first round there may be nothing to remove, which is no
    // error.
    fs::remove(paths().queue_file);
    auto start = std::chrono::steady_clock::now();
    uploads.upload_existing();
    fresh.push_back(bench::ms_since(start));
    start = std::chrono::steady_clock::now();
    uploads.upload_existing();  // every pair already waiting
    again.push_back(bench::ms_since(start));
  }
  // Read after the last repeated call, so pairs queued twice would show in this count. An
  // unreadable queue counts as 0 entries.
  const auto queued = read_json_file(paths().queue_file).value_or(Json::array()).size();
  std::printf("upload_existing, 1000 recordings x 2 destinations (%zu entries)\n", queued);
  std::printf("  empty queue:        median %.1f ms (goal < 200 ms)\n", bench::median(fresh));
  std::printf("  all pairs waiting:  median %.1f ms\n", bench::median(again));
  return 0;
}
