// The library grid as the accessibility bridge sees it (loaded, as on every GNOME desktop): the
// application built in-process under Xvfb, a 5 ms timer recording how late the main loop serves
// it from the grid's first refresh on, and the resident memory sampled every 20 ms (and its peak).
//  - screenshots: 40 PNGs of a 3840x2160 screen fill the grid from a cold thumbnail cache, then
//    ROUNDS times a new screenshot appears, everything is selected, the selection is cleared and
//    the grid is refreshed [longest stall < 50 ms, resident memory < 150 MB];
//  - clips: 40 clips fill the grid, then ROUNDS times a clip is saved through the recorder double
//    (F8), everything is selected and the selection is cleared [longest stall < 50 ms].
// Without a scenario both run, each in a process of its own. Run it inside dbus-run-session,
// which the bridge needs for its bus.
//
//   library_stalls [screenshots|clips] [ROUNDS]
#include <fcntl.h>
#include <gtkmm.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "core/paths.h"
#include "support/bed.h"
#include "support/gui.h"
#include "support/app_probe.h"

using namespace std::chrono;
using namespace rewindo;
using bench::pump_until;

namespace {

constexpr int TILES = 40;

// VmRSS or VmHWM of this process, in MB.
double status_mb(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024;
  return 0;
}

class MemorySampler {
 public:
  void start() {
    tick_ = Glib::signal_timeout().connect(
        [this] {
          most_ = std::max(most_, status_mb("VmRSS"));
          return true;
        },
        20);
  }
  double most() const { return most_; }

 private:
  double most_ = 0;
  sigc::connection tick_;
};

// Every tile of the grid shows a picture, and the grid has `count` of them.
bool grid_filled(ui::LibraryView& lib, size_t count) {
  if (lib.filling()) return false;
  size_t pictures = 0;
  for (auto* child : lib.grid().get_children()) {
    if (!child->get_visible()) continue;
    const auto images = bench::all<Gtk::Image>(*child);
    if (images.empty() || !images.front()->get_pixbuf()) return false;
    ++pictures;
  }
  return pictures == count;
}

// The caption of the grid's first tile.
std::string first_caption(ui::LibraryView& lib) {
  for (auto* child : lib.grid().get_children())
    for (auto* label : bench::all<Gtk::Label>(*child))
      if (label->get_style_context()->has_class("caption")) return label->get_text();
  return "";
}

void set_mtime(const fs::path& p, int64_t sec) {
  const timespec t[2] = {{sec, 0}, {sec, 0}};
  ::utimensat(AT_FDCWD, p.c_str(), t, 0);
}

// One real 3840x2160 picture, copied `count` times into the screenshots folder.
void make_screenshots(const fs::path& folder, int count) {
  fs::create_directories(folder);
  const fs::path first = folder / "Screenshot_0.png";
  run_process({"ffmpeg", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
               "testsrc2=size=3840x2160", "-frames:v", "1", first.string()});
  set_mtime(first, 1'700'000'000);
  for (int i = 1; i < count; ++i) {
    const fs::path copy = folder / ("Screenshot_" + std::to_string(i) + ".png");
    fs::copy_file(first, copy, fs::copy_options::overwrite_existing);
    set_mtime(copy, 1'700'000'000 + i);
  }
}

void report(const char* what, const bench::StallTimer& stalls, const MemorySampler& memory,
            double fill_ms) {
  std::printf(
      "%s: grid filled %.0f ms after the start; from its first refresh on, longest stall %.1f ms "
      "(%.1f s in), 99th percentile %.1f ms, %zu ticks (goal: longest <= 16.7 ms, one frame at 60 Hz); the main thread's own work "
      "at most %.1f ms between two turns; resident memory at most %.1f MB sampled, %.1f MB peak "
      "(goal: < 150 MB)\n",
      what, fill_ms, stalls.longest(), stalls.longest_at(), stalls.percentile(99), stalls.ticks(),
      stalls.longest_busy_after(), memory.most(), status_mb("VmHWM"));
}

// The window up; the timers start with the grid's first refresh, once the window has shown.
ui::AppProbe start_app(bench::StallTimer& stalls, MemorySampler& memory) {
  gtk_init(nullptr, nullptr);
  Gtk::Main::init_gtkmm_internals();
  const ui::AppProbe app(*new ui::App(false));  // lives to the end of the process
  memory.start();
  pump_until([&app] { return app.window().library().filling(); });
  stalls.start();
  return app;
}

// Runs the action and waits until the grid shows `count` pictures again.
void settle(ui::LibraryView& lib, size_t count) {
  // One turn first, so that a refresh the action asked for has begun.
  gtk_main_iteration_do(false);
  if (!pump_until([&] { return grid_filled(lib, count); }, seconds(120)))
    std::fprintf(stderr, "the grid did not settle with %zu pictures\n", count);
}

// The window up and its grid filled with every picture; the time that took.
struct FilledWindow {
  ui::AppProbe app;
  double fill_ms;
};
FilledWindow filled_window(bench::StallTimer& stalls, MemorySampler& memory) {
  const auto t0 = steady_clock::now();
  const ui::AppProbe app = start_app(stalls, memory);
  settle(app.window().library(), TILES);
  return {app, duration<double, std::milli>(steady_clock::now() - t0).count()};
}

void select_all_then_clear(const ui::AppProbe& app) {
  for (const char* action : {"select-all", "selection-clear"}) {
    app.on_hotkey(action);
    settle(app.window().library(), TILES);
  }
}

void screenshots(bench::Bed& bed, int rounds) {
  const fs::path folder = bed.library() / "Screenshots";
  make_screenshots(folder, TILES);
  bench::StallTimer stalls;
  MemorySampler memory;
  const auto [app, fill_ms] = filled_window(stalls, memory);
  ui::LibraryView& lib = app.window().library();
  for (int round = 0; round < rounds; ++round) {
    const fs::path shot = folder / ("Screenshot_new_" + std::to_string(round) + ".png");
    fs::copy_file(folder / "Screenshot_0.png", shot);
    set_mtime(shot, 1'800'000'000 + round);
    app.port().refresh_library();  // as a save does
    settle(lib, TILES);
    select_all_then_clear(app);
    app.port().refresh_library();
    settle(lib, TILES);
  }
  report("40 screenshots of 3840x2160", stalls, memory, fill_ms);
}

void clips(bench::Bed& bed, int rounds) {
  bed.fill_library(TILES);
  bench::StallTimer stalls;
  MemorySampler memory;
  const auto [app, fill_ms] = filled_window(stalls, memory);
  ui::LibraryView& lib = app.window().library();
  // The saves wait for the recorder double, which the first decision starts.
  pump_until([] { return false; }, seconds(2));
  bench::StallTimer saving;
  saving.start();
  for (int round = 0; round < rounds; ++round) {
    const std::string newest = first_caption(lib);
    app.on_hotkey("clip");
    pump_until([&] { return first_caption(lib) != newest; }, seconds(60));
    settle(lib, TILES);
    select_all_then_clear(app);
  }
  report("40 clips", stalls, memory, fill_ms);
  std::printf(
      "40 clips, saves and selections alone: longest stall %.1f ms, 99th percentile %.1f ms, "
      "%zu ticks (goal: longest <= 16.7 ms, one frame at 60 Hz); the main thread's own work at most %.1f ms between two turns\n",
      saving.longest(), saving.percentile(99), saving.ticks(), saving.longest_busy_after());
  app.engine().stop();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string scenario = argc > 1 ? argv[1] : "";
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  if (scenario.empty()) {
    ProcessOptions o;
    o.output = Output::Inherit;
    for (const char* each : {"screenshots", "clips"})
      run_process({"/proc/self/exe", each, std::to_string(rounds)}, o);
    return 0;
  }
  auto bed = std::make_unique<bench::Bed>(executable_dir().parent_path());
  bench::Bed::load_accessibility_bridge();
  if (scenario == "screenshots")
    screenshots(*bed, rounds);
  else
    clips(*bed, rounds);
  std::fflush(nullptr);
  bed.reset();  // _Exit skips destructors: the bed's X server and recorder end here
  std::_Exit(0);
}
