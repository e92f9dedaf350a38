// The program on a headless sway (GTK on Wayland, keys through the GlobalShortcuts portal with
// the tests' backend, full screen read by the toplevel watcher) beside X11 (Xvfb with openbox,
// keys through xbindkeys, the X watcher), with the recorder double:
//   - a full-screen change to the replay starting (the double launched), R rounds (3), each on
//     a fresh start of the program;
//   - a clip key to the recorder's save request (the double's time stamp), K presses (10): the
//     portal's Activated on sway, `xdotool key F8` on X11;
//   - the idle cost of the running program over S seconds (30), the replay up and a window in
//     front: processor time and wakeups (context switches of all its threads) per minute.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json_file.h"
#include "core/paths.h"
#include "core/process.h"
#include "support/bed.h"
#include "support/doubles.h"
#include "support/shortcuts_portal.h"
#include "support/test_env.h"
#include "support/wayland_bed.h"

using namespace rewindo;
using namespace std::chrono;

namespace {

constexpr const char* GAME = "bench-game";

struct Rounds {
  int fullscreen = 3, keys = 10, idle_seconds = 30;
};

// How the program reaches one desktop and how the bench acts there.
class Desktop {
 public:
  virtual ~Desktop() = default;
  virtual std::unique_ptr<ChildProcess> start_app(const fs::path& out) = 0;
  // A window in front that is not full screen.
  virtual void start_game() = 0;
  virtual void focus_game() = 0;
  virtual void full_screen(bool on) = 0;
  virtual void press_clip() = 0;
};

ProcessOptions quick() {
  ProcessOptions o;
  o.timeout = seconds(5);
  o.output = Output::Discard;
  return o;
}

class Sway : public Desktop {
 public:
  Sway() : bed_(test::WaylandBed::Shortcuts::TestBackend) {}
  bool up() const { return bed_.up(); }
  const std::string& failure() const { return bed_.failure(); }
  void hand_over(const fs::path& folder) const { bed_.hand_over(folder); }

  std::unique_ptr<ChildProcess> start_app(const fs::path& out) override {
    ProcessOptions o;
    o.output = Output::AppendToFile;
    o.output_file = out;
    return spawn_process(bed_.as_user({(test::build_dir() / "rewindo").string(), "--minimized"}),
                         o);
  }
  void start_game() override { bed_.start_client({"/usr/bin/foot", "-a", GAME, "/usr/bin/cat"}); }
  void focus_game() override { sway("focus"); }
  void full_screen(bool on) override { sway(on ? "fullscreen enable" : "fullscreen disable"); }
  void press_clip() override {
    if (!keys_) keys_.emplace(bed_.env().at("DBUS_SESSION_BUS_ADDRESS"));
    keys_->activate("clip");
  }

 private:
  void sway(const std::string& command) const {
    bed_.swaymsg({std::string("[app_id=") + GAME + "] " + command});
  }

  test::WaylandBed bed_;
  std::optional<test::ShortcutsControl> keys_;
};

class X11 : public Desktop {
 public:
  std::unique_ptr<ChildProcess> start_app(const fs::path& out) override {
    ProcessOptions o;
    o.output = Output::AppendToFile;
    o.output_file = out;
    return spawn_process({(test::build_dir() / "rewindo").string(), "--minimized"}, o);
  }
  void start_game() override {
    ProcessOptions quiet;
    quiet.output = Output::Discard;
    game_ = spawn_process({"/usr/bin/xterm", "-T", GAME, "-e", "/usr/bin/cat"}, quiet);
    bench::poll_until(
        [] {
          return run_process({test::real("wmctrl"), "-a", GAME}, quick()).ok();
        },
        seconds(20), milliseconds(100));
  }
  void focus_game() override { run_process({test::real("wmctrl"), "-a", GAME}, quick()); }
  void full_screen(bool on) override {
    run_process({test::real("wmctrl"), "-r", GAME, "-b",
                 std::string(on ? "add" : "remove") + ",fullscreen"},
                quick());
  }
  void press_clip() override { run_process({test::real("xdotool"), "key", "F8"}, quick()); }
  ~X11() override {
    if (game_) game_->terminate(seconds(2));
  }

 private:
  test::XSession x_{true};
  std::unique_ptr<ChildProcess> game_;
};

// The recorder double's save stamps (epoch seconds), one line each.
std::vector<double> stamps(const fs::path& file) {
  std::vector<double> out;
  for (const auto& line : test::read_lines(file)) out.push_back(std::atof(line.c_str()));
  return out;
}

// Processor time (ms) of a process so far, its dead threads' included.
double cpu_ms_of(pid_t pid) {
  std::ifstream stat(fs::path("/proc") / std::to_string(pid) / "stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  // Fields after the command's closing parenthesis; utime and stime are the 14th and 15th.
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::vector<std::string> fields{std::istream_iterator<std::string>(rest), {}};
  if (fields.size() <= 12) return 0;
  return (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) * 1000.0 /
         static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Context switches so far of each living thread of a process.
std::map<std::string, long> switches_by_thread(pid_t pid) {
  std::map<std::string, long> out;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ec))
    for (const auto& line : test::read_lines(task.path() / "status"))
      if (line.find("ctxt_switches:") != std::string::npos)
        out[task.path().filename()] += std::atol(line.c_str() + line.find(':') + 1);
  return out;
}

// Wakeups of all a process's threads over a span, sampled often: a thread that ends within
// the span keeps what it was last seen at, one that starts counts from zero (one that lives
// less than a sample apart goes unseen).
long wakeups_over(pid_t pid, seconds span) {
  std::map<std::string, long> first, last;
  const auto end = steady_clock::now() + span;
  for (bool start = true;; start = false) {
    for (const auto& [thread, count] : switches_by_thread(pid)) {
      if (start) first[thread] = count;
      last[thread] = count;
    }
    if (steady_clock::now() >= end) break;
    std::this_thread::sleep_for(milliseconds(100));
  }
  long total = 0;
  for (const auto& [thread, count] : last) {
    const auto at_start = first.find(thread);
    total += count - (at_start == first.end() ? 0 : at_start->second);
  }
  return total;
}

void print(const char* what, std::vector<double> ms) {
  if (ms.empty()) {
    std::printf("  %-38s no round finished\n", what);
    return;
  }
  std::sort(ms.begin(), ms.end());
  std::printf("  %-38s median %7.1f ms, worst %7.1f ms (%zu)\n", what, bench::median(ms), ms.back(),
              ms.size());
}

// The program's settings, its doubles and its files; `ready` once it serves its control socket.
class Run {
 public:
  explicit Run(const fs::path& state) : state_(state), doubles_(sandbox_, state) {
    for (const char* real : {"sh", "xbindkeys", "ffmpeg", "ffprobe", "xdpyinfo", "xrandr"})
      sandbox_.link_real(real);
    ::setenv("FAKE_GSR_SAVE_STAMP", stamp_file().c_str(), 1);
    Json cfg = Json::object();
    cfg["base_dir"] = (state / "Rewindo").string();
    fs::create_directories(paths().cfg_dir);
    write_file_atomic(paths().cfg_file, dump_json(cfg));
  }
  const fs::path& sandbox() const { return sandbox_.dir(); }
  fs::path stamp_file() const { return state_ / "save-stamps"; }
  int launches() const { return doubles_.launches(); }
  size_t clips() const {
    std::error_code ec;
    return std::distance(fs::directory_iterator(state_ / "Rewindo" / "Clipes", ec),
                         fs::directory_iterator());
  }

 private:
  fs::path state_;
  test::PathSandbox sandbox_;
  test::Doubles doubles_;
};

// The program up with the replay running: each press to its save request (the clip saved
// before the next), then its idle cost.
void measure_running(Desktop& desktop, const Run& run, pid_t pid, const Rounds& rounds) {
  std::this_thread::sleep_for(seconds(2));
  std::vector<double> key_ms;
  for (int press = 0; press < rounds.keys; ++press) {
    const size_t saved = stamps(run.stamp_file()).size(), clips = run.clips();
    const double pressed = bench::now_epoch();
    desktop.press_clip();
    if (!bench::poll_until([&] { return stamps(run.stamp_file()).size() > saved; }, seconds(10)))
      continue;
    key_ms.push_back((stamps(run.stamp_file()).back() - pressed) * 1000.0);
    bench::poll_until([&] { return run.clips() > clips; }, seconds(10));
  }
  print("clip key to the save request:", key_ms);

  std::this_thread::sleep_for(seconds(2));
  const double cpu_before = cpu_ms_of(pid);
  const long wakeups = wakeups_over(pid, seconds(rounds.idle_seconds));
  const double cpu_after = cpu_ms_of(pid);
  const double minutes = rounds.idle_seconds / 60.0;
  std::printf(
      "  idle over %d s (replay up, full screen):  %.1f ms of processor per minute, "
      "%.0f wakeups per minute\n",
      rounds.idle_seconds, (cpu_after - cpu_before) / minutes, wakeups / minutes);
}

void measure(Desktop& desktop, Run& run, const fs::path& state, const Rounds& rounds) {
  desktop.start_game();
  std::unique_ptr<ChildProcess> app;
  std::vector<double> fullscreen_ms;
  for (int round = 0; round < rounds.fullscreen; ++round) {
    if (app) app->terminate(seconds(10));
    desktop.full_screen(false);
    desktop.focus_game();
    app = desktop.start_app(state / "app.out");
    // Up, and past its first decision (the replay waits for a full-screen window).
    if (!bench::poll_until([&] { return fs::exists(paths().control_sock); }, seconds(30))) break;
    std::this_thread::sleep_for(seconds(3));
    const int before = run.launches();
    const auto start = steady_clock::now();
    desktop.full_screen(true);
    if (bench::poll_until([&] { return run.launches() > before; }, seconds(10)))
      fullscreen_ms.push_back(duration<double, std::milli>(steady_clock::now() - start).count());
  }
  print("full-screen change to the replay:", fullscreen_ms);
  if (app && !app->has_exited()) measure_running(desktop, run, app->pid(), rounds);
  if (app) app->terminate(seconds(10));
}

void on_sway(const Rounds& rounds) {
  std::printf("sway (headless, foot, swaymsg; keys through the portal):\n");
  if (const std::string why = test::WaylandBed::unavailable(); !why.empty()) {
    std::printf("  no Wayland desktop: %s\n", why.c_str());
    return;
  }
  const test::TempDir state;
  Run run(state.path());
  Sway sway;
  if (!sway.up()) {
    std::printf("  %s\n", sway.failure().c_str());
    return;
  }
  for (const fs::path& folder : {test::home(), run.sandbox(), state.path()}) sway.hand_over(folder);
  measure(sway, run, state.path(), rounds);
}

void on_x11(const Rounds& rounds) {
  std::printf("X11 (Xvfb, openbox, xterm, wmctrl; keys through xbindkeys, xdotool):\n");
  ::unsetenv("WAYLAND_DISPLAY");
  const test::TempDir state;
  Run run(state.path());
  X11 x11;
  measure(x11, run, state.path(), rounds);
}

}  // namespace

int main(int argc, char** argv) {
  Rounds rounds;
  if (argc > 1) rounds.fullscreen = std::atoi(argv[1]);
  if (argc > 2) rounds.keys = std::atoi(argv[2]);
  if (argc > 3) rounds.idle_seconds = std::atoi(argv[3]);
  test::home();
  ::setenv("NO_AT_BRIDGE", "1", 1);
  on_sway(rounds);
  on_x11(rounds);
  return 0;
}
