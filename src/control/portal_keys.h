// Global keys on Wayland: the desktop binds them through its shortcuts portal. Without the
// portal, when the user refuses or when it does not answer, the key daemon runs on XWayland (its
// keys work while an X11 window has the focus), one notification says so, and the settings
// panel shows the command lines to bind by hand. A portal that comes back binds again.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "control/global_keys.h"
#include "control/portal_shortcuts.h"

namespace rewindo {

class PortalKeys : public GlobalKeys {
 public:
  using Fallback = std::function<std::unique_ptr<GlobalKeys>(std::vector<ExtraHotkey>)>;
  struct Parts {
    KeysDisplay& display;
    std::function<void(const std::string& action)> run_action;
    Fallback fallback;     // starts the daemon on these keys
    std::string command;   // what starts the program, for the lines bound by hand
    std::chrono::milliseconds timeout;
  };
  // `bus`: the session bus, or null when there is none (the fallback then starts at once).
  PortalKeys(GDBusConnection* bus, std::vector<ExtraHotkey> extra, Parts parts);

  void rebind(std::vector<ExtraHotkey> extra) override;
  void stop() override;

 private:
  void bind();
  void bound(const std::vector<BoundShortcut>& shortcuts);
  void failed(const std::string& reason);
  void activated(const std::string& id);

  Parts parts_;
  std::vector<ExtraHotkey> extra_;
  std::vector<PortalShortcut> shortcuts_;  // as last asked
  std::unique_ptr<PortalShortcuts> portal_;
  std::unique_ptr<GlobalKeys> fallback_;
  bool told_ = false;  // the notification is shown once
};

}  // namespace rewindo
