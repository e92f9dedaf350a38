// Median time of one FullscreenWatcher::active_info call over 1000 calls. Uses the X server
// of DISPLAY when set; otherwise starts Xvfb with openbox and a full-screen xterm of its own.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/process.h"
#include "fullscreen/fullscreen_watcher.h"

using namespace rewindo;
using namespace std::chrono;

namespace {

// The caller owns the returned child. Its output is discarded so that messages from the X programs
// don't mix with the printed results.
std::unique_ptr<ChildProcess> start_quiet(const Argv& argv) {
  ProcessOptions o;
  o.output = Output::Discard;
  return spawn_process(argv, o);
}

// Tries pred up to 200 times, 50 ms apart: about 10 s plus the time pred itself takes. The first
// try comes before any sleep, so a condition that already holds costs no wait.
bool eventually(const std::function<bool()>& pred) {
  for (int i = 0; i < 200; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(milliseconds(50));
  }
  return false;
}

// Xvfb, openbox and a full-screen xterm; every process is ended by its id.
struct OwnSession {
  std::vector<std::unique_ptr<ChildProcess>> children;

  OwnSession() {
    std::string display;
    // The search starts between 700 and 899 by process id, so benches running side by side seldom
    // begin at the same number: pid 1234 gives 700 + 34 = 734. Each number whose socket exists is
    // skipped.
    for (int n = 700 + ::getpid() % 200;; ++n) {
      if (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n))) {
        display = std::string(":").append(std::to_string(n));  // GCC 12: -Wrestrict on ":" + …
        break;
      }
    }
    children.push_back(
        start_quiet({"Xvfb", display, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"}));
    // The socket's appearance shows that Xvfb is up; substr(1) drops the colon, so ":734" is
    // looked for as X734. DISPLAY is set before openbox and xterm start because they inherit it.
    eventually([&] { return std::filesystem::exists("/tmp/.X11-unix/X" + display.substr(1)); });
    ::setenv("DISPLAY", display.c_str(), 1);
    children.push_back(start_quiet({"openbox", "--sm-disable"}));
    std::this_thread::sleep_for(milliseconds(500));
    children.push_back(start_quiet({"xterm", "-T", "bench-fs"}));
    ProcessOptions o;
    o.timeout = seconds(5);
    // wmctrl -a fails while no window has this title, so its success means the full-screen request
    // below has a window to act on.
    eventually([&] { return run_process({"wmctrl", "-a", "bench-fs"}, o).ok(); });
    run_process({"wmctrl", "-r", "bench-fs", "-b", "add,fullscreen"}, o);
  }
  ~OwnSession() {
    // Ends the children in reverse order of their start, so that xterm and openbox go before the X
    // server they are connected to.
    std::reverse(children.begin(), children.end());
    for (auto& c : children) c->terminate(seconds(2));
  }
};

}  // namespace

int main() {
  // Declared before the watcher and so destroyed after it: the X server outlives the watcher that
  // uses it.
  std::unique_ptr<OwnSession> session;
  if (!std::getenv("DISPLAY")) session = std::make_unique<OwnSession>();
  FullscreenWatcher watcher;
  if (!watcher.ok()) {
    std::printf("no X display: the watcher is not ok\n");
    return 1;
  }
  // The window manager applies full screen some time after the request; waiting here keeps that
  // change out of the timed calls. A display that was already set is measured as it stands.
  if (session) eventually([&] { return watcher.active_info().fs; });

  std::vector<double> micros;
  ActiveWindowInfo info;
  for (int i = 0; i < 1000; ++i) {
    const auto t0 = steady_clock::now();
    info = watcher.active_info();
    micros.push_back(duration<double, std::micro>(steady_clock::now() - t0).count());
  }
  std::sort(micros.begin(), micros.end());
  std::printf("active window: win=%lu cls=\"%s\" fs=%s\n", info.win, info.cls.c_str(),
              info.fs ? "true" : "false");
  // With 1000 sorted samples these are indices 500 and 950.
  std::printf("active_info over 1000 calls: median %.1f us, 95th percentile %.1f us\n",
              micros[micros.size() / 2], micros[micros.size() * 95 / 100]);
  return 0;
}
