// The global-keys role: keys that run the program's actions from any window. On X11 the key
// daemon binds them (control/hotkeys.h); on Wayland the desktop does, through its shortcuts
// portal (control/portal_keys.h), with the daemon on XWayland as the fallback. Chosen once at
// start from the session.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "control/hotkey_check.h"
#include "core/capture_keys.h"
#include "core/config.h"
#include "core/desktop_session.h"

namespace rewindo {

class GlobalKeys {
 public:
  virtual ~GlobalKeys() = default;
  // Binds these extra keys instead of the ones bound.
  virtual void rebind(std::vector<ExtraHotkey> extra) = 0;
  // Lets every key go; never fails.
  virtual void stop() = 0;
};

// What the window shows of the keys, and says about them.
class KeysDisplay {
 public:
  virtual ~KeysDisplay() = default;
  virtual void show_capture_keys(const CaptureKeys& keys) = 0;
  // The command lines to bind in the desktop's own keyboard settings; none hides them.
  virtual void show_manual_binding(const std::vector<std::string>& lines) = 0;
  virtual void tell(const std::string& title, const std::string& body) = 0;
};

// A shortcut asked of the desktop: its id, its description for the user, the key we prefer in
// the shortcuts' trigger format ("SHIFT+F8") and the action it runs.
struct PortalShortcut {
  std::string id, description, preferred_trigger, action;
  bool operator==(const PortalShortcut&) const = default;
};
// "clip", "session" and "screenshot" on F8, F9 and F7, then "extra-N" per extra key (checked
// beforehand) running clip:SECONDS.
std::vector<PortalShortcut> portal_shortcuts(const std::vector<ExtraHotkey>& extra);
// A chord in the trigger format: modifiers CTRL, ALT, SHIFT, LOGO, then the key name, with "+".
std::string portal_trigger(const KeyChord& chord);
// "Salvar clipe: rewindo --action clip", one line per shortcut, for binding by hand; `command`
// starts the program.
std::vector<std::string> manual_binding_lines(const std::string& command,
                                              const std::vector<ExtraHotkey>& extra);

// The implementation for the session: the daemon on X11; on Wayland the portal on the session
// bus, falling back to the daemon. `run_action` takes the action text of a key, as the control
// channel does.
std::unique_ptr<GlobalKeys> make_global_keys(DesktopSession session,
                                             std::vector<ExtraHotkey> extra, KeysDisplay& display,
                                             std::function<void(const std::string&)> run_action);

}  // namespace rewindo
