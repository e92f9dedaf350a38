/*
 * Runs the desktop through bed.py: the constructor starts its "serve" command and waits for a file
 * that tells how the start went, while later calls go through its "run" and "give" commands. The
 * bed's folder ties these together, as it holds the log, the variables and the compositor's pid. A
 * start that fails leaves its reason in `failure_`, so a test checks `up()` before using the rest.
 */
#include "support/wayland_bed.h"

#include <signal.h>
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
  for (const char* program :
       {"/usr/bin/sway", "/usr/bin/pipewire", "/usr/bin/setpriv", "/usr/libexec/xdg-desktop-portal",
        "/usr/libexec/xdg-desktop-portal-wlr"})
    if (!fs::exists(program)) return std::string(program) + " is not installed";
  return "";
}

WaylandBed::WaylandBed(Shortcuts shortcuts) {
  ProcessOptions o;
  o.output = Output::AppendToFile;
  o.output_file = dir_.path() / "server.log";
  Argv serve{"/usr/bin/python3", bed_script().string(), "serve", dir_.path().string()};
  if (shortcuts == Shortcuts::TestBackend)
    serve.insert(serve.end(),
                 {"--backend", (fs::path(REWINDO_PORTAL_DIR) / "rewindotest.portal").string(),
                  (build_dir() / "tests" / "shortcuts_backend").string()});
  server_ = spawn_process(serve, o);
  const fs::path env_file = dir_.path() / "env", failed = dir_.path() / "failed";
  // A `failed` file or the server's own exit ends the wait early, so a broken start does not cost
  // the full START_TIMEOUT.
  wait_until([&] { return fs::exists(env_file) || fs::exists(failed) || server_->has_exited(); },
             START_TIMEOUT, 50ms);
  if (!fs::exists(env_file)) {
    failure_ =
        "the desktop did not come up: " + read_text_file(dir_.path() / "server.log").value_or("");
    return;
  }
  // Split at the first '=', so a value may hold more of them: "A=b=c" gives A the value "b=c".
  for (const auto& line : read_lines(env_file))
    if (const size_t eq = line.find('='); eq != std::string::npos)
      env_[line.substr(0, eq)] = line.substr(eq + 1);
}

WaylandBed::~WaylandBed() {
  // Undoes join(); a variable that did not exist before is removed, not left empty.
  for (const auto& [name, value] : saved_env_) {
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
  for (auto& client : clients_) client->terminate(2s);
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
    // emplace keeps an existing entry, so a second join() does not save the desktop's own value as
    // the old one.
    saved_env_.emplace(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
}

ProcessResult WaylandBed::swaymsg(const Argv& args) const {
  Argv argv{"/usr/bin/swaymsg"};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions o;
  o.timeout = 10s;
  return run_process(as_user(argv), o);
}

void WaylandBed::start_client(const Argv& argv) {
  ProcessOptions o;
  o.output = Output::Discard;
  clients_.push_back(spawn_process(as_user(argv), o));
}

void WaylandBed::crash_compositor() const {
  const std::string pid = read_text_file(dir_.path() / "compositor.pid").value_or("");
  // A missing or unreadable pid becomes 0, which kill() would take as the test's own process
  // group.
  if (const pid_t compositor = std::atoi(pid.c_str()); compositor > 0) ::kill(compositor, SIGKILL);
}

}  // namespace rewindo::test
