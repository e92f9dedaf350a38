// Processes that the status check spawns per minute at the status display's pace (one check
// every 2 s), with the recorder double down and up. Runs a shorter window and scales it.
// Usage: status_spawns [WINDOW_SECONDS=20] [PATH_OF_THE_FLATPAK_DOUBLE]
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/config.h"
#include "core/paths.h"
#include "recorder/engine.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using rewindo::Config;
using rewindo::Engine;
namespace keys = rewindo::keys;

namespace {

struct Counts {
  int installation_checks = 0, status_requests = 0, other = 0;
  int total() const { return installation_checks + status_requests + other; }
};

Counts count_commands(const fs::path& log) {
  Counts c;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.find("\"info\"") != std::string::npos)
      ++c.installation_checks;
    else if (line.find("\"status\"") != std::string::npos)
      ++c.status_requests;
    else
      ++c.other;
  }
  return c;
}

// One status check every 2 s for the window; returns the commands the double was given.
Counts checks_over(Engine& engine, const fs::path& log, int window_s) {
  fs::remove(log);
  auto tick = std::chrono::steady_clock::now();
  const auto end = tick + std::chrono::seconds(window_s);
  while (tick < end) {
    engine.status();
    tick += 2s;
    std::this_thread::sleep_until(tick);
  }
  return count_commands(log);
}

fs::path make_temp_dir() {
  std::string tmpl = (fs::temp_directory_path() / "rewindo-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

}  // namespace

int main(int argc, char** argv) {
  const int window = argc > 1 ? std::max(2, std::atoi(argv[1])) : 20;
  const fs::path fake =
      argc > 2 ? fs::path(argv[2]) : fs::path(REWINDO_SOURCE_DIR) / "tests" / "doubles" / "flatpak";
  const fs::path root = make_temp_dir();
  const fs::path bin = root / "bin", log = root / "commands.log";
  fs::create_directories(bin);
  fs::create_symlink(fs::absolute(fake), bin / "flatpak");
  // A private home and a PATH holding only the double, before anything reads the paths.
  ::setenv("HOME", root.c_str(), 1);
  ::setenv("PATH", bin.c_str(), 1);
  ::setenv("FAKE_GSR_LOG", log.c_str(), 1);

  Config cfg;
  cfg.set(keys::BASE_DIR, (root / "Rewindo").string());
  cfg.set(keys::MONITOR, "screen");
  const double scale = 60.0 / window;
  std::printf("status checks every 2 s over a %d s window, scaled to one minute\n", window);

  Engine down(cfg);
  const Counts idle = checks_over(down, log, window);
  std::printf("recorder down: %d processes in %d s -> %.0f per minute (goal 0)\n", idle.total(),
              window, idle.total() * scale);

  Engine launcher(cfg);
  if (!launcher.start()) {
    std::printf("recorder double did not come up\n");
    launcher.stop();
    fs::remove_all(root);
    return 1;
  }
  Engine up(cfg);  // a fresh engine, so its installation check falls inside the window
  const Counts busy = checks_over(up, log, window);
  // The installation check is cached for 60 s: a window shorter than that holds one.
  const double requests = busy.status_requests * scale;
  const double installs = busy.installation_checks * 60.0 / std::max(window, 60);
  std::printf(
      "recorder up: %d processes in %d s (status requests %d, installation checks %d, "
      "other %d)\n  -> %.0f status requests + %.0f installation check per minute = %.0f per "
      "minute (goal 30)\n",
      busy.total(), window, busy.status_requests, busy.installation_checks, busy.other, requests,
      installs, requests + installs + busy.other * scale);

  launcher.stop();
  fs::remove_all(root);
  return 0;
}
