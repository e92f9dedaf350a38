// A pass of the library's size limit as the running application meets it: the application
// built in-process under Xvfb with RECORDINGS recordings of 1 MiB (sparse) over the library
// folders, a ledger that stamps each of them at two enabled local (alias) destinations that hold
// their copies (each asked for the copy, through the real rclone, before its removal), and a
// limit of half the library. A keeper of the application's parts (its settings with the limit, ledger, uploads
// and window) runs the pass on its worker, its clock three days ahead so that the recordings made
// by this benchmark count as old; its result reaches the main loop, which notifies and
// refreshes the grid. A 5 ms timer records how late the main loop serves it meanwhile.
// The accessibility bridge is loaded, as on a desktop: run it inside dbus-run-session.
//
//   library_size_pass [RECORDINGS]
#include <fcntl.h>
#include <gtkmm.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

#include "core/format.h"
#include "library/size_keeper.h"
#include "support/app_probe.h"
#include "support/bed.h"
#include "support/gui.h"

using namespace std::chrono;
using namespace rewindo;
using bench::pump_until;

namespace {

constexpr std::uintmax_t RECORDING_SIZE = 1 << 20;
constexpr const char* SUBS[] = {"Clipes", "Sessoes", "Screenshots"};
const std::vector<std::string> DESTINATIONS = {"loc:A", "loc:B"};

fs::path recording_path(const bench::Bed& bed, size_t i) {
  return bed.library() / SUBS[i % 3] / ("Replay_" + std::to_string(i) + ".mp4");
}

fs::path cloud_folder(const bench::Bed& bed, const std::string& destination) {
  return bed.home / "cloud" / destination.substr(destination.find(':') + 1);
}

void sparse_file(const fs::path& p) {
  std::ofstream(p).close();
  fs::resize_file(p, RECORDING_SIZE);
}

// Sparse recordings, each a second newer than the one before, stamped at every destination
// and held there.
void make_library(const bench::Bed& bed, size_t count) {
  fs::create_symlink("/usr/bin/rclone", bed.bin / "rclone");
  fs::create_directories(bed.home / ".config/rclone");
  std::ofstream(bed.home / ".config/rclone/rclone.conf")
      << "[loc]\ntype = alias\nremote = " << (bed.home / "cloud").string() << "\n";
  for (const auto& d : DESTINATIONS) fs::create_directories(cloud_folder(bed, d));
  Json ledger = Json::object();
  for (const char* sub : SUBS) fs::create_directories(bed.library() / sub);
  for (size_t i = 0; i < count; ++i) {
    const fs::path p = recording_path(bed, i);
    sparse_file(p);
    for (const auto& d : DESTINATIONS) sparse_file(cloud_folder(bed, d) / p.filename());
    const long long mtime = 1'600'000'000 + static_cast<long long>(i);
    const timespec t[2] = {{mtime, 0}, {mtime, 0}};
    ::utimensat(AT_FDCWD, p.c_str(), t, 0);
    const Json stamp = {{"at", mtime + 60}, {"size", RECORDING_SIZE}, {"mtime", mtime}};
    Json& entry = ledger[p.string()];
    entry = {{"size", RECORDING_SIZE}, {"mtime", mtime}, {"targets", Json::object()}};
    for (const auto& d : DESTINATIONS) entry["targets"][d] = stamp;
  }
  fs::create_directories(paths().cache);
  write_file_atomic(paths().uploaded_file, dump_json(ledger));
}

bool notified_with(const bench::Bed& bed, const std::string& piece) {
  std::ifstream in(bed.notify_log);
  for (std::string line; std::getline(in, line);)
    if (line.find(piece) != std::string::npos) return true;
  return false;
}

size_t left_in_library(const bench::Bed& bed, size_t count) {
  size_t n = 0;
  for (size_t i = 0; i < count; ++i) n += fs::exists(recording_path(bed, i));
  return n;
}

// Runs each pass on a thread of its own and keeps the time it took there.
struct TimedWorker {
  std::atomic<double> last_ms{-1};
  std::vector<std::thread> threads;

  Spawn spawn() {
    return [this](Task task) {
      threads.emplace_back([this, task = std::move(task)] {
        const auto start = steady_clock::now();
        task();
        last_ms = duration<double, std::milli>(steady_clock::now() - start).count();
      });
    };
  }
  ~TimedWorker() {
    for (auto& t : threads) t.join();
  }
};

}  // namespace

int main(int argc, char** argv) {
  const size_t recordings = argc > 1 ? std::atoi(argv[1]) : 10'000;
  auto bed = std::make_unique<bench::Bed>(executable_dir().parent_path());
  make_library(*bed, recordings);
  bed->enable_destinations(DESTINATIONS);
  bench::Bed::load_accessibility_bridge();
  gtk_init(nullptr, nullptr);
  Gtk::Main::init_gtkmm_internals();
  const ui::AppProbe app(*new ui::App(false));  // lives to the end of the process
  ui::LibraryView& lib = app.window().library();
  pump_until([&] { return !lib.count_text().empty() && !lib.filling(); });

  // The application's settings with a limit of half the library.
  Config cfg(app.config().snapshot());
  const long long limit_gb =
      std::max<long long>(1, static_cast<long long>(recordings * RECORDING_SIZE / 2 / LIMIT_GB_BYTES));
  cfg.set(keys::LIBRARY_LIMIT_GB, limit_gb);
  ForegroundState fg;
  const Destinations destinations(cfg, fg);
  TimedWorker worker;
  auto keeper = std::make_unique<SizeKeeper>(cfg, destinations, app.ledger(), app.uploads(),
                                             ui::main_loop(), app.port(), worker.spawn(),
                                             [] { return system_clock::now() + hours(72); });

  int status = 1;
  bench::StallTimer stalls;
  stalls.start();
  const auto began = steady_clock::now();
  keeper->keep(lib.selection());
  const bool done = pump_until([&] { return notified_with(*bed, "Biblioteca: "); }, 3600s);
  const double notified_s = duration<double>(steady_clock::now() - began).count();
  // The grid's refresh that follows.
  pump_until([] { return false; }, 2s);
  pump_until([&] { return !lib.filling(); }, 30s);
  stalls.stop();
  const double removing_ms = worker.last_ms;
  if (!done) {
    std::printf("the size pass over %zu recordings never notified\n", recordings);
  } else {
    const size_t left = left_in_library(*bed, recordings);
    std::printf(
        "size pass over %zu recordings (1 MiB each) with a %zu-entry ledger, limit %lld GB: "
        "%zu local copies removed (%s freed)\n",
        recordings, app.ledger().snapshot()->size(), limit_gb, recordings - left,
        human_size_comma(static_cast<double>((recordings - left) * RECORDING_SIZE)).c_str());
    std::printf("  time on its worker: %.0f ms\n", removing_ms);
    std::printf(
        "  main loop meanwhile (pass, notification, grid refresh): longest stall %.1f ms, 99th "
        "percentile %.1f ms, %zu ticks (goal: longest <= 16.7 ms, one frame at 60 Hz); it ended %.2f s after the "
        "pass began, whose notification was seen at %.2f s; the main thread's own work at most "
        "%.1f ms between two turns\n",
        stalls.longest(), stalls.percentile(99), stalls.ticks(), stalls.longest_at(), notified_s,
        stalls.longest_busy_after());
    // A second pass finds the library within its limit: the listing alone.
    worker.last_ms = -1;
    keeper->keep(lib.selection());
    pump_until([&] { return worker.last_ms >= 0; }, 60s);
    std::printf("  a pass that finds the library within its limit: %.0f ms on its worker\n",
                worker.last_ms.load());
    status = 0;
  }
  pump_until([] { return false; }, 200ms);  // the second pass's result
  keeper.reset();
  app.engine().stop();
  std::fflush(nullptr);
  bed.reset();  // _Exit skips destructors: the bed's X server and recorder end here
  std::_Exit(status);
}
