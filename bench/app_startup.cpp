// The application as a user starts it: exec to the X server's MapNotify of its window under Xvfb
// without a window manager, beside a minimal gtkmm window measured the same way and the recorder
// check, in the same run; resident memory once idle with the recorder double up; and key to
// recorder (from `rewindo --action clip` being started to the recorder double receiving
// "save-replay"), beside the double's own start-up.
//
//   app_startup [BUILD_DIR]   (default: the folder above this program's)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/config.h"
#include "core/json_file.h"
#include "core/paths.h"
#include "core/process.h"
#include "recorder/engine.h"
#include "support/bed.h"

namespace fs = std::filesystem;
using namespace std::chrono;
using rewindo::Argv;
using rewindo::ProcessOptions;
using rewindo::bench::Bed;
using rewindo::bench::median;
using rewindo::bench::now_epoch;

namespace {

bool has_class(Display* dpy, Window w, const std::string& cls) {
  XClassHint hint{};
  if (!XGetClassHint(dpy, w, &hint)) return false;
  const bool ours = hint.res_class && hint.res_class == cls;
  XFree(hint.res_name);
  XFree(hint.res_class);
  return ours;
}

// Milliseconds from exec to the X server's MapNotify of a top-level window of class `cls`. The
// bench display has no window manager, so the root window's substructure shows the map itself;
// the time is taken as the event arrives, before the class is asked.
double exec_to_map(const Argv& argv, const std::string& cls) {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return -1;
  XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
  XSync(dpy, False);
  const auto t0 = steady_clock::now();
  ProcessOptions o;
  o.output = rewindo::Output::Discard;
  auto app = rewindo::spawn_process(argv, o);
  double ms = -1;
  while (ms < 0 && steady_clock::now() - t0 < 20s) {
    if (!XPending(dpy)) {
      pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
      ::poll(&fd, 1, 100);
      continue;
    }
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type != MapNotify) continue;
    const auto mapped = steady_clock::now();
    if (has_class(dpy, ev.xmap.window, cls))
      ms = duration<double, std::milli>(mapped - t0).count();
  }
  XCloseDisplay(dpy);
  app->send_signal(SIGTERM);
  app->wait_for(20s);
  return ms;
}

long rss_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Seconds from starting `argv` to the double's first act on a save-replay.
double until_stamp(Bed& bed, const Argv& argv) {
  const size_t before = bed.stamps();
  const double t0 = now_epoch();
  ProcessOptions o;
  o.output = rewindo::Output::Discard;
  auto p = rewindo::spawn_process(argv, o);
  for (int i = 0; i < 2000 && bed.stamps() == before; ++i) std::this_thread::sleep_for(1ms);
  const double s = bed.last_stamp() - t0;
  p->wait_for(30s);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path build = argc > 1 ? fs::path(argv[1]) : rewindo::executable_dir().parent_path();
  Bed bed(build);

  // Interleaved, so that both meet the same load.
  std::vector<double> maps, minimal, check;
  for (int i = 0; i < 10; ++i) {
    maps.push_back(exec_to_map({(build / "rewindo").string()}, "Rewindo"));
    minimal.push_back(exec_to_map({(build / "bench/min_window").string()}, "MinWindow"));
    const auto t0 = steady_clock::now();
    rewindo::flatpak_ok();
    check.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
  }
  const double goal = median(minimal) + median(check) + 60;
  std::printf(
      "exec to window mapped: median %.1f ms over %zu starts; minimal gtkmm window %.1f ms, "
      "recorder check %.1f ms (goal <= %.1f ms: minimal + check + 60)\n",
      median(maps), maps.size(), median(minimal), median(check), goal);

  auto app = bed.start_app();
  std::this_thread::sleep_for(10s);
  std::printf("resident memory, idle 10 s with the recorder double up: %.1f MB (goal <= 52 MB)\n",
              rss_kb(app->pid()) / 1024.0);
  app->terminate(20s);
  // Thumbnails of a fresh cache: the first fill makes all forty, then the grid holds them.
  bed.fill_library(40);
  app = bed.start_app();
  std::this_thread::sleep_for(30s);
  std::printf("resident memory with a full grid of 40 thumbnails: %.1f MB (goal <= 80 MB)\n",
              rss_kb(app->pid()) / 1024.0);

  const std::string sock = (bed.home / ".cache/rewindo/gsr.sock").string();
  std::vector<double> direct, keyed;
  for (int i = 0; i < 30; ++i) {
    direct.push_back(1000 * until_stamp(bed, {"flatpak", "run", "--command=gsr-cli",
                                              rewindo::APP_ID, "-ipc", sock, "save-replay", "30"}));
    keyed.push_back(1000 * until_stamp(bed, {(build / "rewindo").string(), "--action", "clip"}));
  }
  std::printf("double's own start-up to its first act: median %.1f ms\n", median(direct));
  std::printf(
      "rewindo --action clip to the double receiving save-replay: median %.1f ms, "
      "%.1f ms beyond the double's start-up (goal <= 30 ms), %zu presses\n",
      median(keyed), median(keyed) - median(direct), keyed.size());
  app->send_signal(SIGTERM);
  app->wait_for(30s);
  return 0;
}
