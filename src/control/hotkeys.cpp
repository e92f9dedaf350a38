#include "control/hotkeys.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "control/app_exec.h"
#include "control/hotkey_check.h"
#include "core/json_file.h"
#include "core/paths.h"
#include "core/text.h"

namespace rewindo {

namespace {

constexpr auto STOP_GRACE = std::chrono::seconds(3);

bool is_daemon_on(const Argv& args, const std::filesystem::path& cfg) {
  return !args.empty() && base_name(args[0]) == "xbindkeys" &&
         std::find(args.begin(), args.end(), cfg.string()) != args.end();
}

// A zombie counts as gone: it holds no keys any more.
bool alive(pid_t pid) {
  const auto stat = read_text_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return false;
  const size_t paren = stat->rfind(')');
  return paren == std::string::npos || stat->compare(paren, 3, ") Z") != 0;
}

// A daemon that a crashed earlier run left behind still grabs the keys: it is ended before ours
// starts. Only the holder of the instance lock gets here, so any such daemon is stale.
void end_stale_daemons(const std::filesystem::path& cfg) {
  const auto stale = own_processes([&](const Argv& args) { return is_daemon_on(args, cfg); });
  for (pid_t pid : stale) ::kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + STOP_GRACE;
  for (pid_t pid : stale) {
    while (alive(pid) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (alive(pid)) ::kill(pid, SIGKILL);
  }
}

}  // namespace

std::string hotkeys_config(const std::string& executable, const std::vector<ExtraHotkey>& extra) {
  std::string text;
  auto bind = [&](const std::string& key, const std::string& action) {
    if (!text.empty()) text += "\n";
    text += '"';
    text += shell_join({executable, "--action", action});
    text += "\"\n  ";
    text += key;
    text += '\n';
  };
  for (const Binding& b : OWN_BINDINGS) bind(b.key, b.action);
  // The chord as parsed, never the text as typed: a line break in that would break the file.
  for (const ExtraHotkey& row : extra)
    if (const auto chord = parse_key(row.key))
      bind(chord_text(*chord), "clip:" + std::to_string(row.seconds));
  return text;
}

Hotkeys::Hotkeys(std::vector<ExtraHotkey> extra)
    : Hotkeys(paths().xbindkeysrc, app_exec({}).front(), std::move(extra)) {}

Hotkeys::Hotkeys(std::filesystem::path cfg, std::string executable,
                 std::vector<ExtraHotkey> extra)
    : cfg_(std::move(cfg)), executable_(std::move(executable)), extra_(std::move(extra)) {
  start();
}

void Hotkeys::start() {
  if (!find_in_path("xbindkeys")) return;
  try {
    std::filesystem::create_directories(cfg_.parent_path());
    write_file_atomic(cfg_, hotkeys_config(executable_, extra_));
    end_stale_daemons(cfg_);
    ProcessOptions options;
    options.output = Output::Discard;
    // Called on the main thread, which lives as long as the program.
    options.end_with_parent = true;
    proc_ = spawn_process({"xbindkeys", "-f", cfg_.string(), "-n"}, options);
  } catch (const std::exception&) {
    proc_.reset();  // no global keys; the window and the tray still offer the actions
  }
}

Hotkeys::~Hotkeys() { stop(); }

void Hotkeys::rebind(std::vector<ExtraHotkey> extra) {
  if (extra == extra_ && proc_) return;
  stop();
  extra_ = std::move(extra);
  start();
}

void Hotkeys::stop() {
  if (!proc_) return;
  proc_->terminate(STOP_GRACE);
  proc_.reset();
}

std::optional<pid_t> Hotkeys::daemon_pid() const {
  if (!proc_) return std::nullopt;
  return proc_->pid();
}

}  // namespace rewindo
