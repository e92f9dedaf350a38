/*
 * Sets up and tears down the temporary directory tree and X server that the application benchmarks
 * run on, with small timing helpers beside. The constructor changes the environment of the whole
 * process, so it has to run before anything reads HOME, PATH or DISPLAY; children started later
 * inherit those values. The other methods prepare the library and settings inside the tree, or
 * read back the logs that the doubles append there.
 */
#include "support/bed.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "core/json_file.h"

namespace rewindo::bench {

using namespace std::chrono;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // An even count gives the upper of the two middle values: 1, 2, 3, 4 yields v[2] = 3.
  return v.empty() ? 0 : v[v.size() / 2];
}

bool poll_until(const std::function<bool()>& holds, milliseconds limit, milliseconds every) {
  const auto end = steady_clock::now() + limit;
  while (!holds()) {
    // Tested after the condition, so even a zero limit asks once.
    if (steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(every);
  }
  return true;
}

// Wall clock, not steady, so that it can be compared with file times.
double now_epoch() { return duration<double>(system_clock::now().time_since_epoch()).count(); }

Bed::Bed(fs::path build_dir) : build(std::move(build_dir)) {
  char tmpl[] = "/tmp/rewindo-bench-XXXXXX";
  // mkdtemp fills in the X's in place, hence the writable array. The root is not stored: other
  // methods get it back as home.parent_path().
  const fs::path root = ::mkdtemp(tmpl);
  home = root / "home";
  bin = root / "bin";
  stamp = root / "save-stamps";
  notify_log = root / "notify.log";
  fs::create_directories(bin);
  fs::create_directories(home / ".config/rewindo");
  for (const char* d : {"flatpak", "notify-send", "xdg-open"})
    fs::create_symlink(fs::path(REWINDO_SOURCE_DIR) / "tests/doubles" / d, bin / d);
  // PATH will hold bin alone, so a tool called by its bare name must be linked here.
  for (const char* r : {"sh", "xbindkeys", "ffmpeg", "ffprobe", "xdpyinfo", "xrandr"})
    fs::create_symlink(fs::path("/usr/bin") / r, bin / r);
  Json cfg = Json::object();
  cfg["base_dir"] = (root / "lib").string();
  cfg["auto_replay"] = false;  // the first decision starts the recorder: it is up
  write_file_atomic(home / ".config/rewindo/config.json", dump_json(cfg));
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("PATH", bin.c_str(), 1);
  ::setenv("FAKE_GSR_SAVE_STAMP", stamp.c_str(), 1);
  ::setenv("FAKE_NOTIFY_LOG", notify_log.c_str(), 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);

  // The process id spreads parallel runs apart: 1234 % 300 = 34 starts the search at 634.
  int n = 600 + ::getpid() % 300;
  while (fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) ++n;
  display = ":";
  display += std::to_string(n);
  ProcessOptions o;
  o.output = Output::Discard;
  xvfb = spawn_process(
      {"/usr/bin/Xvfb", display, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"}, o);
  ::setenv("DISPLAY", display.c_str(), 1);
  // Up to 30 s: on a busy machine the server may take longer than a few seconds to answer.
  for (int i = 0; i < 3000; ++i) {
    if (Display* probe = XOpenDisplay(nullptr)) {
      XCloseDisplay(probe);
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
}

Bed::~Bed() {
  // The socket path lies in this bed's own home, so the match spares recorders of other beds.
  run_process({"/usr/bin/pkill", "-KILL", "-f", (home / ".cache/rewindo/gsr.sock").string()});
  xvfb->terminate(2s);
  std::error_code ec;
  fs::remove_all(home.parent_path(), ec);
}

void Bed::fill_library(int clips) const {
  const fs::path folder = library() / "Clipes";
  fs::create_directories(folder);
  for (int i = 0; i < clips; ++i) {
    const std::string name = "Replay_" + std::to_string(i) + ".mp4";
    run_process({"ffmpeg", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                 "testsrc=size=640x360:rate=30:duration=2", "-c:v", "mpeg4",
                 (folder / name).string()});
  }
}

void Bed::add_old_recordings(int count) const {
  const char* subs[] = {"Clipes", "Sessoes", "Screenshots"};
  for (const char* sub : subs) fs::create_directories(library() / sub);
  for (int i = 0; i < count; ++i) {
    const fs::path p = library() / subs[i % 3] / ("Old_" + std::to_string(i) + ".mp4");
    std::ofstream(p) << "old" << i;
    // Set once the temporary stream has closed, or its write would renew the time. Recordings are
    // one second apart, which gives them a definite order.
    const timespec t[2] = {{1'600'000'000 + i, 0}, {1'600'000'000 + i, 0}};
    ::utimensat(AT_FDCWD, p.c_str(), t, 0);
  }
}

// Undoes the constructor's setting, so call it after construction and before GTK starts.
void Bed::load_accessibility_bridge() { ::unsetenv("NO_AT_BRIDGE"); }

void Bed::enable_destinations(const std::vector<std::string>& remotes) const {
  const fs::path file = home / ".config/rewindo/config.json";
  Json cfg = read_json_file(file).value_or(Json::object());
  for (const auto& remote : remotes)
    cfg["targets"].push_back({{"remote", remote}, {"enabled", true}});
  write_file_atomic(file, dump_json(cfg));
}

// The double writes one JSON argument vector per line; the title comes just before the body.
bool Bed::notified(const std::string& title) const {
  std::ifstream in(notify_log);
  for (std::string line; std::getline(in, line);) {
    // With exceptions off, a half-written line parses to a discarded value and is skipped.
    const Json argv = Json::parse(line, nullptr, false);
    if (argv.is_array() && argv.size() >= 2 && argv[argv.size() - 2] == title) return true;
  }
  return false;
}

std::unique_ptr<ChildProcess> Bed::start_app() {
  ProcessOptions o;
  o.output = Output::Discard;
  return spawn_process({(build / "rewindo").string()}, o);
}

size_t Bed::stamps() const {
  std::ifstream in(stamp);
  size_t n = 0;
  for (std::string l; std::getline(in, l);) ++n;
  return n;
}

// Needs at least one stamp, since stod throws on an empty string; check stamps() first.
double Bed::last_stamp() const {
  std::ifstream in(stamp);
  std::string l, last;
  while (std::getline(in, l)) last = l;
  return std::stod(last);
}

}  // namespace rewindo::bench
