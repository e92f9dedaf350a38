// Main-loop stalls of the real controller: the application built in-process under Xvfb with the
// recorder double up and 40 clips in the library runs for 60 s (status probes, full-screen
// checks, a clip every 5 s, the grid and its thumbnails filled after each) while a 5 ms timer
// records how late the loop serves it. RECORDINGS older placeholder recordings may be added to
// the folders, which every refresh then lists.
// The accessibility bridge is loaded, as on a desktop: run it inside dbus-run-session.
//
//   main_loop_stalls [SECONDS] [RECORDINGS]
#include <gtkmm.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "support/bed.h"
#include "support/app_probe.h"
#include "support/gui.h"

using namespace std::chrono;

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  const int old_recordings = argc > 2 ? std::atoi(argv[2]) : 0;
  auto bed = std::make_unique<rewindo::bench::Bed>(rewindo::executable_dir().parent_path());
  bed->fill_library(40);
  bed->add_old_recordings(old_recordings);
  rewindo::bench::Bed::load_accessibility_bridge();
  gtk_init(nullptr, nullptr);
  Gtk::Main::init_gtkmm_internals();
  const rewindo::ui::AppProbe app(*new rewindo::ui::App(false));  // lives to the end of the process

  rewindo::bench::StallTimer stalls;
  stalls.start();
  Glib::signal_timeout().connect(
      [app] {
        app.on_hotkey("clip");
        return true;
      },
      5000);
  // One refresh asked for, timed on its own, once the thumbnails are cached; the tiles it brings
  // are built in later turns, which the stall timer sees.
  double rebuild_ms = 0;
  Glib::signal_timeout().connect_once(
      [app, &rebuild_ms] {
        const auto t0 = steady_clock::now();
        app.port().refresh_library();
        rebuild_ms = duration<double, std::milli>(steady_clock::now() - t0).count();
      },
      seconds * 500);
  Glib::signal_timeout().connect_once([] { gtk_main_quit(); }, seconds * 1000);
  gtk_main();

  std::printf(
      "main loop over %d s with the recorder double up, a full grid and %d recordings in the "
      "folders: longest stall %.1f ms (%.1f s after the start), longest after the first second "
      "%.1f ms, 99th percentile %.1f ms, %zu ticks (goal: longest <= 16.7 ms, one frame at 60 Hz); the main thread's "
      "own work at most %.1f ms between two turns after the first second\n",
      seconds, 40 + old_recordings, stalls.longest(), stalls.longest_at(), stalls.longest_after(1),
      stalls.percentile(99), stalls.ticks(), stalls.longest_busy_after(1));
  std::printf(
      "one refresh asked for on the main loop (the listing then runs on a worker): %.2f ms\n",
      rebuild_ms);
  app.engine().stop();
  std::fflush(nullptr);
  bed.reset();  // _Exit skips destructors: the bed's X server and recorder end here
  std::_Exit(0);
}
