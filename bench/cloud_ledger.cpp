// is_uploaded for the 40 tiles of the library with a ledger of 10,000 entries (goal: under 5 ms).
#include <cstdio>

#include "cloud/upload_ledger.h"
#include "cloud_bench_env.h"

using namespace rewindo;

int main() {
  bench::BenchHome home;
  constexpr int ENTRIES = 10'000, TILES = 40;
  home.make_recordings(TILES, "Clipes", "Replay_");
  fs::create_directories(paths().cache);

  Json entries = Json::object();
  // Makes 9,960 entries for recordings that don't exist on disk; the 40 tiles marked below bring
  // the ledger to 10,000.
  for (int i = 0; i < ENTRIES - TILES; ++i) {
    const std::string key =
        (home.library() / "Clipes" / ("Old_" + std::to_string(i) + ".mp4")).string();
    entries[key] = {
        {"size", 1000 + i},
        {"mtime", 1'700'000'000 + i},
        {"targets",
         {{"gdrive:Rewindo",
           {{"at", 1'700'000'100}, {"size", 1000 + i}, {"mtime", 1'700'000'000 + i}}}}}};
  }
  // Written before the ledger is constructed, because that construction is what load_ms times.
  write_file_atomic(paths().uploaded_file, dump_json(entries));

  auto start = std::chrono::steady_clock::now();
  UploadLedger ledger;
  const double load_ms = bench::ms_since(start);
  std::vector<std::string> tiles;
  for (int i = 0; i < TILES; ++i) {
    tiles.push_back(
        (home.library() / "Clipes" / ("Replay_" + std::to_string(i) + ".mp4")).string());
    // The tiles are real files and are marked before the timing starts, so the lookups below are
    // for recordings the ledger holds.
    ledger.mark_uploaded(tiles.back(), "gdrive:Rewindo");
  }

  std::vector<double> runs;
  int uploaded = 0;
  for (int round = 0; round < 50; ++round) {
    start = std::chrono::steady_clock::now();
    // Reset each round so that the printed count is that of one pass: 40 if every tile is found,
    // where a running sum would reach 2,000 after 50 rounds.
    uploaded = 0;
    for (const auto& t : tiles) uploaded += ledger.is_uploaded(t);
    runs.push_back(bench::ms_since(start));
  }
  std::printf("ledger of %zu entries (load %.1f ms)\n", ledger.snapshot()->size(), load_ms);
  std::printf("  is_uploaded for %d tiles (%d uploaded): median %.3f ms (goal < 5 ms)\n", TILES,
              uploaded, bench::median(runs));
  return 0;
}
