// The worker's part of a library refresh (listing, sorting, the 40 tiles) with 10,000
// recordings in the folders and a ledger of 10,000 entries; the main loop only builds the tiles
// it hands over (main_loop_stalls measures that side).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>

#include "cloud/upload_ledger.h"
#include "cloud_bench_env.h"
#include "core/config.h"
#include "library/library.h"

using namespace rewindo;

namespace {

constexpr int RECORDINGS = 10'000, LEDGER = 10'000, ROUNDS = 20;
constexpr const char* SUBS[] = {"Clipes", "Sessoes", "Screenshots"};

// Recordings spread over the three folders, each with its own modification time.
void make_library(const bench::BenchHome& home) {
  for (const char* sub : SUBS) fs::create_directories(home.library() / sub);
  for (int i = 0; i < RECORDINGS; ++i) {
    const fs::path p = home.library() / SUBS[i % 3] / ("Replay_" + std::to_string(i) + ".mp4");
    std::ofstream(p) << "data" << i;
    const timespec t[2] = {{1'700'000'000 + i, 0}, {1'700'000'000 + i, i * 1000}};
    ::utimensat(AT_FDCWD, p.c_str(), t, 0);
  }
}

// Half the entries are local recordings uploaded after they were made, half exist only in the
// cloud and are older than every local recording.
Json make_ledger(const bench::BenchHome& home) {
  Json entries = Json::object();
  for (int i = 0; i < LEDGER; ++i) {
    const bool local = i % 2 == 0;
    const fs::path p = local
                           ? home.library() / SUBS[i % 3] / ("Replay_" + std::to_string(i) + ".mp4")
                           : home.library() / "Clipes" / ("Cloud_" + std::to_string(i) + ".mp4");
    const long long at = local ? 1'700'000'100 + i : 1'600'000'000 + i;
    entries[p.string()] = {
        {"size", 5},
        {"mtime", 0},
        {"targets", {{"gdrive:Rewindo", {{"at", at}, {"size", 5}, {"mtime", 0}}}}}};
  }
  return entries;
}

// The system's own cost: reading the three folders and one fstatat per entry, nothing kept.
size_t stat_everything(const Dirs& folders) {
  size_t n = 0;
  for (const auto* folder : {&folders.clips, &folders.sessions, &folders.screenshots}) {
    DIR* dir = ::opendir(folder->c_str());
    struct stat st {};
    while (const dirent* e = ::readdir(dir)) n += ::fstatat(::dirfd(dir), e->d_name, &st, 0) == 0;
    ::closedir(dir);
  }
  return n;
}

template <typename F>
double median_ms(F&& f) {
  std::vector<double> runs;
  for (int r = 0; r < ROUNDS; ++r) {
    const auto start = std::chrono::steady_clock::now();
    f();
    runs.push_back(bench::ms_since(start));
  }
  return bench::median(runs);
}

}  // namespace

int main() {
  bench::BenchHome home;
  make_library(home);
  fs::create_directories(paths().cache);
  write_file_atomic(paths().uploaded_file, dump_json(make_ledger(home)));
  UploadLedger ledger;
  Config cfg;
  cfg.set(keys::BASE_DIR, home.library().string());
  const Dirs folders = dirs(cfg);
  const auto snapshot = ledger.entries();

  size_t listed = 0, items = 0, tiles = 0;
  const double floor_ms = median_ms([&] { stat_everything(folders); });
  const double list_ms = median_ms([&] { listed = library_media(folders).size(); });
  const double items_ms = median_ms([&] { items = library_items(folders, *snapshot).size(); });
  const double refresh_ms = median_ms([&] { tiles = library_tiles(folders, ledger).size(); });

  std::printf("library refresh: %zu recordings listed, ledger of %zu entries, %zu items kept\n",
              listed, snapshot->in_order().size(), items);
  std::printf("  readdir + fstatat alone (floor):  median %.2f ms\n", floor_ms);
  std::printf("  listing the folders:              median %.2f ms\n", list_ms);
  std::printf("  listing + ledger + sort + cut:    median %.2f ms\n", items_ms);
  std::printf("  whole listing with %zu tiles, on a worker: median %.2f ms\n", tiles,
              refresh_ms);
  return 0;
}
