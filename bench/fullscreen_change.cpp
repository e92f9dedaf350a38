// A full-screen change to the reading changing: on a headless sway (foot made full screen and
// back through swaymsg, read by the toplevel watcher) beside X11 (Xvfb with openbox, an xterm
// through wmctrl, read by the X watcher), median and worst of R rounds (20) each way. The
// command's own run is part of both. Then the toplevel watcher's idle cost over 10 s with a
// window open: processor time and wakeups of the process.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/process.h"
#include "fullscreen/fullscreen_watcher.h"
#include "fullscreen/toplevel_watcher.h"
#include "support/test_env.h"
#include "support/wayland_bed.h"

using namespace rewindo;
using namespace std::chrono;

namespace {

struct Figures {
  double median_ms = 0, worst_ms = 0;
};

// Each round runs `toggle` (full screen on, then off) and times it until `fs` reads the new
// state.
Figures time_changes(int rounds, const std::function<void(bool on)>& toggle,
                     const std::function<bool()>& fs) {
  std::vector<double> ms;
  for (int i = 0; i < 2 * rounds; ++i) {
    const bool on = i % 2 == 0;
    const auto start = steady_clock::now();
    toggle(on);
    while (fs() != on) {
      if (steady_clock::now() - start > seconds(5)) break;
      std::this_thread::sleep_for(microseconds(200));
    }
    ms.push_back(duration<double, std::milli>(steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms.back()};
}

void print(const char* what, const Figures& f) {
  std::printf("%-34s median %7.1f ms, worst %7.1f ms\n", what, f.median_ms, f.worst_ms);
}

// Context switches of all our threads so far.
long switches() {
  long total = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.find("ctxt_switches:") != std::string::npos)
        total += std::atol(line.c_str() + line.find(':') + 1);
    }
  }
  return total;
}

double process_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

ProcessOptions quick() {
  ProcessOptions o;
  o.timeout = seconds(5);
  return o;
}

void wayland(int rounds) {
  if (const std::string why = test::WaylandBed::unavailable(); !why.empty()) {
    std::printf("no Wayland desktop: %s\n", why.c_str());
    return;
  }
  test::WaylandBed bed;
  if (!bed.up()) {
    std::printf("%s\n", bed.failure().c_str());
    return;
  }
  bed.join();
  ToplevelWatcher watcher;
  bed.start_client({test::real("foot"), "-a", "bench-fs", "cat"});
  test::wait_until([&] { return watcher.active_info().cls == "bench-fs"; });
  print("Wayland (sway, foot, swaymsg):",
        time_changes(
            rounds,
            [&](bool on) {
              bed.swaymsg(
                  {std::string("[app_id=bench-fs] fullscreen ") + (on ? "enable" : "disable")});
            },
            [&] { return watcher.active_info().fs; }));

  const long switches_before = switches();
  const double cpu_before = process_cpu_ms();
  std::this_thread::sleep_for(seconds(10));
  std::printf("toplevel watcher idle over 10 s:   %.2f ms of processor, %ld wakeups per minute "
              "(the whole process)\n",
              process_cpu_ms() - cpu_before, (switches() - switches_before) * 6);
}

void x11(int rounds) {
  test::XSession x(true);
  ProcessOptions quiet;
  quiet.output = Output::Discard;
  auto xterm = spawn_process({test::real("xterm"), "-T", "bench-fs"}, quiet);
  FullscreenWatcher watcher;
  test::wait_until([&] {
    run_process({test::real("wmctrl"), "-a", "bench-fs"}, quick());
    return watcher.active_info().cls == "XTerm";
  });
  print("X11 (openbox, xterm, wmctrl):",
        time_changes(
            rounds,
            [&](bool on) {
              run_process({test::real("wmctrl"), "-r", "bench-fs", "-b",
                           std::string(on ? "add" : "remove") + ",fullscreen"},
                          quick());
            },
            [&] { return watcher.active_info().fs; }));
  xterm->terminate(seconds(2));
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
  test::home();
  std::printf("full-screen change to the reading, %d rounds each way:\n", rounds);
  wayland(rounds);
  x11(rounds);
  return 0;
}
