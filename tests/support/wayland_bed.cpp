#include "support/wayland_bed.h"

#include <unistd.h>

#include <cstdlib>

#include "core/json_file.h"

namespace rewindo::test {

using namespace std::chrono_literals;

namespace {

constexpr auto START_TIMEOUT = 30s;
constexpr auto STOP_GRACE = 10s;

fs::path bed_script() { return fs::path(REWINDO_TESTS_DIR) / "wayland" / "bed.py"; }

}  // namespace

std::string WaylandBed::unavailable() {
  if (::geteuid() != 0) return "the Wayland desktop is started by root for its own user";
  for (const char* program : {"/usr/bin/sway", "/usr/bin/pipewire", "/usr/bin/setpriv",
                              "/usr/libexec/xdg-desktop-portal", "/usr/libexec/xdg-desktop-portal-wlr"})
    if (!fs::exists(program)) return std::string(program) + " is not installed";
  return "";
}

WaylandBed::WaylandBed() {
  ProcessOptions o;
  o.output = Output::AppendToFile;
  o.output_file = dir_.path() / "server.log";
  server_ = spawn_process({"/usr/bin/python3", bed_script().string(), "serve",
                           dir_.path().string()},
                          o);
  const fs::path env_file = dir_.path() / "env", failed = dir_.path() / "failed";
  wait_until([&] { return fs::exists(env_file) || fs::exists(failed) || server_->has_exited(); },
             START_TIMEOUT, 50ms);
  if (!fs::exists(env_file)) {
    failure_ = "the desktop did not come up: " + read_text_file(dir_.path() / "server.log").value_or("");
    return;
  }
  for (const auto& line : read_lines(env_file))
    if (const size_t eq = line.find('='); eq != std::string::npos)
      env_[line.substr(0, eq)] = line.substr(eq + 1);
}

WaylandBed::~WaylandBed() {
  for (const auto& [name, value] : saved_env_) {
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
  server_->terminate(STOP_GRACE);
}

Argv WaylandBed::as_user(const Argv& argv) const {
  Argv out{"/usr/bin/python3", bed_script().string(), "run", dir_.path().string()};
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

void WaylandBed::hand_over(const fs::path& folder) const {
  run_process({"/usr/bin/python3", bed_script().string(), "give", folder.string()});
}

void WaylandBed::join() {
  for (const auto& [name, value] : env_) {
    const char* old = std::getenv(name.c_str());
    saved_env_.emplace(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
}

std::string WaylandBed::sway(const std::string& type) const {
  ProcessOptions o;
  o.timeout = 10s;
  return run_process(as_user({"/usr/bin/swaymsg", "-r", "-t", type}), o).out;
}

}  // namespace rewindo::test
