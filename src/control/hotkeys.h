// The global keys of an X11 session (and the fallback on XWayland): F8, F7 and F9, and the
// user's extra clip keys, through the outside daemon
// xbindkeys, run as our child: each key runs our own executable with --action and the action.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "control/global_keys.h"
#include "core/config.h"
#include "core/process.h"

namespace rewindo {

struct Binding {
  const char* key;
  const char* action;
};
// The program's own keys, always bound.
inline constexpr Binding OWN_BINDINGS[] = {
    {"F8", "clip"}, {"F7", "screenshot"}, {"F9", "session"}};

// The xbindkeysrc text that binds the keys to `executable --action {clip,screenshot,session}`,
// then each extra key (checked beforehand) to `executable --action clip:{seconds}`, written
// as its parsed chord (see chord_text).
std::string hotkeys_config(const std::string& executable,
                           const std::vector<ExtraHotkey>& extra = {});

class Hotkeys : public GlobalKeys {
 public:
  // Our own executable, the configuration file in the cache folder.
  explicit Hotkeys(std::vector<ExtraHotkey> extra = {});
  // Writes the configuration and starts "xbindkeys -f cfg -n" when xbindkeys is on the PATH;
  // any failure leaves the keys unbound, silently.
  Hotkeys(std::filesystem::path cfg, std::string executable, std::vector<ExtraHotkey> extra = {});
  ~Hotkeys() override;  // stops the daemon
  Hotkeys(const Hotkeys&) = delete;
  Hotkeys& operator=(const Hotkeys&) = delete;

  // SIGTERM, then up to 3 s for the daemon to end; one that ignores it is killed and reaped,
  // so that it neither holds the keys nor stays behind as a zombie. Never fails.
  void stop() override;
  // Binds these extra keys instead: the daemon is stopped, its file rewritten and the daemon
  // started again. Nothing happens when they are the ones bound and the daemon runs.
  void rebind(std::vector<ExtraHotkey> extra) override;

  // The daemon's process id while it was started and not stopped.
  std::optional<pid_t> daemon_pid() const;

 private:
  void start();

  std::unique_ptr<ChildProcess> proc_;
  std::filesystem::path cfg_;
  std::string executable_;
  std::vector<ExtraHotkey> extra_;
};

}  // namespace rewindo
