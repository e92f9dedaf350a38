#include "control/hotkeys.h"

#include <chrono>

#include "control/app_exec.h"
#include "core/json_file.h"
#include "core/paths.h"

namespace rewindo {

namespace {

struct Binding {
  const char* key;
  const char* action;
};

constexpr Binding BINDINGS[] = {{"F8", "clip"}, {"F7", "screenshot"}, {"F9", "session"}};

constexpr auto STOP_GRACE = std::chrono::seconds(3);

}  // namespace

std::string hotkeys_config(const std::string& executable) {
  std::string text;
  for (const Binding& b : BINDINGS) {
    if (!text.empty()) text += "\n";
    text += '"';
    text += shell_join({executable, "--action", b.action});
    text += "\"\n  ";
    text += b.key;
    text += '\n';
  }
  return text;
}

Hotkeys::Hotkeys() : Hotkeys(paths().xbindkeysrc, app_exec({}).front()) {}

Hotkeys::Hotkeys(std::filesystem::path cfg, const std::string& executable) : cfg_(std::move(cfg)) {
  if (!find_in_path("xbindkeys")) return;
  try {
    std::filesystem::create_directories(cfg_.parent_path());
    write_file_atomic(cfg_, hotkeys_config(executable));
    ProcessOptions options;
    options.output = Output::Discard;
    proc_ = spawn_process({"xbindkeys", "-f", cfg_.string(), "-n"}, options);
  } catch (const std::exception&) {
    proc_.reset();  // no global keys; the window and the tray still offer the actions
  }
}

Hotkeys::~Hotkeys() { stop(); }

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
