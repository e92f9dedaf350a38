// The main loop's share of an upload's progress: the application built in-process under Xvfb
// uploads a 2 GiB recording to a local destination at full speed (no limit) while a 5 ms timer
// records how late the loop serves it, and the tray's tooltip counts the updates that reach the
// window (goal: at most 4 a second, longest stall under 50 ms).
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
  const auto& icon = bed.app().tray().icon();
  if (!icon) {
    std::printf("no status icon in this desktop: the updates cannot be counted\n");
    bed.finish();
  }
  std::vector<steady_clock::time_point> updates;
  icon->property_tooltip_text().signal_changed().connect(
      [&updates] { updates.push_back(steady_clock::now()); });

  rewindo::bench::StallTimer stalls;
  stalls.start();
  const auto start = steady_clock::now();
  const bool done = bed.upload();
  const double copy_s = duration<double>(steady_clock::now() - start).count();
  stalls.stop();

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
  std::printf("main loop meanwhile: longest stall %.1f ms, 99th percentile %.1f ms, %zu ticks "
              "(goal < 50 ms)\n",
              stalls.longest(), stalls.percentile(99), stalls.ticks());
  bed.finish();
}
