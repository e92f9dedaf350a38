// Global keys F8, F7 and F9 through the outside daemon xbindkeys, run as our child: each key
// runs our own executable with --action and the action name.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/process.h"

namespace rewindo {

// The xbindkeysrc text that binds the keys to `executable --action {clip,screenshot,session}`.
std::string hotkeys_config(const std::string& executable);

class Hotkeys {
 public:
  // Our own executable, the configuration file in the cache folder.
  Hotkeys();
  // Writes the configuration and starts "xbindkeys -f cfg -n" when xbindkeys is on the PATH;
  // any failure leaves the keys unbound, silently.
  Hotkeys(std::filesystem::path cfg, const std::string& executable);
  ~Hotkeys();  // stops the daemon
  Hotkeys(const Hotkeys&) = delete;
  Hotkeys& operator=(const Hotkeys&) = delete;

  // SIGTERM, then up to 3 s for the daemon to end; one that ignores it is killed and reaped,
  // so that it neither holds the keys nor stays behind as a zombie. Never fails.
  void stop();

  // The daemon's process id while it was started and not stopped.
  std::optional<pid_t> daemon_pid() const;

 private:
  std::unique_ptr<ChildProcess> proc_;
  std::filesystem::path cfg_;
};

}  // namespace rewindo
