// The uploader's own cost per entry beside rclone's, with an rclone that exits at once
// (goal: under 5 ms per entry of our own).
#include <cstdio>
#include <fstream>

#include "cloud/rclone.h"
#include "cloud/uploader.h"
#include "cloud_bench_env.h"

using namespace rewindo;

int main() {
  bench::BenchHome home;
  {
    // The temporary stream closes at the end of this statement. The script must be closed before
    // it is run, as Linux refuses to execute a file still open for writing.
    std::ofstream(home.bin() / "rclone") << "#!/bin/sh\nexit 0\n";
    // A file made by ofstream has no execute permission, so it is added here. PATH holds just this
    // folder, so this script is the rclone found there.
    fs::permissions(home.bin() / "rclone", fs::perms::owner_all);
  }
  constexpr int N = 200;
  home.make_recordings(N, "Clipes", "Replay_");
  fs::create_directories(paths().cache);

  Config cfg;
  ForegroundState foreground;
  Destinations destinations(cfg, foreground);
  UploadLedger ledger;
  UploadService uploads(cfg, destinations, ledger, std::nullopt, [](Task) {});
  Json queue = Json::array();
  for (int i = 0; i < N; ++i)
    queue.push_back(make_queue_entry(
        file_key((home.library() / "Clipes" / ("Replay_" + std::to_string(i) + ".mp4")).string()),
        "gdrive:Rewindo"));
  // The queue is written straight to its file, which keeps the cost of queueing out of the timed
  // run.
  write_file_atomic(paths().queue_file, dump_json(queue));

  auto start = std::chrono::steady_clock::now();
  uploads.process_uploads();
  const double per_entry = bench::ms_since(start) / N;

  const std::string one = (home.library() / "Clipes" / "Replay_0.mp4").string();
  start = std::chrono::steady_clock::now();
  // The same number of uploads called directly, without queue or ledger. This is the baseline
  // taken off per_entry, so it has to run the same script.
  for (int i = 0; i < N; ++i) rclone_upload(one, "gdrive:Rewindo", paths().rclone_log);
  const double per_rclone = bench::ms_since(start) / N;

  // Each entry rewrites two state files (ledger and queue), each replaced by a rename.
  const std::string small_state(1000, 'x');
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < N; ++i)
    write_file_atomic(home.dir() / "state.json", small_state, Durability::Renamed);
  const double per_write = bench::ms_since(start) / N;

  std::printf("uploader over %d entries with an rclone that exits at once\n", N);
  std::printf("  per entry, all:      %.2f ms\n", per_entry);
  std::printf("  per rclone run:      %.2f ms\n", per_rclone);
  std::printf("  uploader's own cost: %.2f ms per entry (goal < 5 ms)\n", per_entry - per_rclone);
  // Two writes per entry are taken out of the uploader's own cost. With 4.0 ms per entry, 2.5 ms
  // per rclone run and 0.3 ms per write, the own cost is 1.5 ms: 0.6 ms of writes and 0.9 ms for
  // the rest.
  std::printf("    of which 2 state-file writes: %.2f ms; the rest: %.2f ms\n", 2 * per_write,
              per_entry - per_rclone - 2 * per_write);
  return 0;
}
