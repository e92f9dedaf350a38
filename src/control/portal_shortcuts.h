// The desktop's GlobalShortcuts portal over D-Bus (GDBus): one session, its shortcuts bound, the
// desktop's key presses and key changes. Main thread only; the answers arrive on the main loop
// (the thread's default GLib context).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "control/global_keys.h"

typedef struct _GDBusConnection GDBusConnection;

namespace rewindo {

// A shortcut as the desktop bound it: its id and the keys it describes ("Ctrl+F8").
struct BoundShortcut {
  std::string id, trigger;
  bool operator==(const BoundShortcut&) const = default;
};

struct PortalEvents {
  // The Bind answer, and every change of keys made in the desktop's settings.
  std::function<void(const std::vector<BoundShortcut>&)> bound;
  // No session or no binding: the portal missing, the user refusing, or no answer in time.
  std::function<void(const std::string& reason)> failed;
  std::function<void(const std::string& id)> activated;
  // The portal came back under a new owner after a session or a failure: bind again.
  std::function<void()> returned;
};

class PortalShortcuts {
 public:
  // `bus`: the session bus (referenced). `timeout`: how long a whole bind may take before it
  // counts as failed; a grant that comes later still reaches `bound`.
  PortalShortcuts(GDBusConnection* bus, PortalEvents events, std::chrono::milliseconds timeout);
  ~PortalShortcuts();
  PortalShortcuts(const PortalShortcuts&) = delete;
  PortalShortcuts& operator=(const PortalShortcuts&) = delete;

  // Registers the program with the portal's host-app registry where there is one, closes the
  // session in use and binds these shortcuts in a new one; the answer comes through the events.
  void bind(std::vector<PortalShortcut> shortcuts);

  // The session's state, shared with the answers in flight, which find it gone once this is.
  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace rewindo
