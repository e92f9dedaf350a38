// The main loop's share of an upload's progress: the application built in-process under Xvfb
// uploads a 2 GiB recording to a local destination at full speed (no limit) while a 5 ms timer
// records how late the loop serves it and counts the updates that reach the window by what it
// shows (goal: at most 4 a second, longest stall under 50 ms).
// The accessibility bridge is loaded, as on a desktop: run it inside dbus-run-session.
//
//   upload_progress_stalls [MIB]
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>

#include "support/upload_bed.h"

using namespace std::chrono;

int main(int argc, char** argv) {
  const int mib = argc > 1 ? std::atoi(argv[1]) : 2048;
  rewindo::bench::UploadBed bed(mib);
  // What the window shows of the upload (the tray's tooltip, the tile's bar and button), looked
  // at every 5 ms: each change is an update that reached the main loop.
  std::vector<steady_clock::time_point> updates;
  std::string shown;
  auto watch = Glib::signal_timeout().connect(
      [&] {
        std::string now = bed.app().tray().tooltip();
        for (auto* bar : rewindo::bench::all<Gtk::ProgressBar>(bed.app().window().library()))
          if (bar->get_visible()) now += "|" + bar->get_text();
        if (now != shown) updates.push_back(steady_clock::now());
        shown = std::move(now);
        return true;
      },
      5);
  rewindo::bench::StallTimer stalls;
  stalls.start();
  const auto start = steady_clock::now();
  const bool done = bed.upload();
  const double copy_s = duration<double>(steady_clock::now() - start).count();
  stalls.stop();
  watch.disconnect();

  // The most updates within any one second.
  size_t most = 0;
  std::deque<steady_clock::time_point> window;
  for (const auto t : updates) {
    window.push_back(t);
    while (t - window.front() >= 1s) window.pop_front();
    most = std::max(most, window.size());
  }
  std::printf("upload of %d MiB to a local destination, no limit: %s in %.1f s\n", mib,
              done ? "done" : "NOT DONE", copy_s);
  std::printf("updates reaching the main loop: %zu, %.1f per second on average, at most %zu "
              "within one second (goal <= 4)\n",
              updates.size(), copy_s > 0 ? updates.size() / copy_s : 0.0, most);
  std::printf("main loop meanwhile: longest stall %.1f ms (%.1f s after the click), longest "
              "after the first second %.1f ms, 99th percentile %.1f ms, %zu ticks "
              "(goal: longest <= 16.7 ms, one frame at 60 Hz); the main thread's own work at most %.1f ms between "
              "two turns\n",
              stalls.longest(), stalls.longest_at(), stalls.longest_after(1),
              stalls.percentile(99), stalls.ticks(), stalls.longest_busy_after(1));
  bed.finish();
}
