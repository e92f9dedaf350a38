// The desktop's shortcuts portal for tests: a private session bus, the real xdg-desktop-portal
// frontend on it, and our GlobalShortcuts backend (tests/helpers/shortcuts_backend.cpp), which
// the frontend picks through tests/portal/rewindotest.portal for XDG_CURRENT_DESKTOP=sway. The
// test steers the backend: how it answers binds, key presses, keys changed in the desktop.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/private_bus.h"
#include "support/test_env.h"

typedef struct _GDBusConnection GDBusConnection;

namespace rewindo::test {

// Our backend as a test steers it, through its control interface on the bus it serves.
class ShortcutsControl {
 public:
  ShortcutsControl() = default;
  // Connects to the bus at this address; throws when it cannot.
  explicit ShortcutsControl(const std::string& bus_address) { attach(bus_address); }
  ~ShortcutsControl();
  ShortcutsControl(const ShortcutsControl&) = delete;
  ShortcutsControl& operator=(const ShortcutsControl&) = delete;

  // How the backend answers the next binds: "bind", "other" (keys of its own choice),
  // "refuse" (response 1), "cancel" (2), "slow" (never).
  void set_mode(const std::string& mode);
  // The desktop's key press of a shortcut, to the session bound last.
  void activate(const std::string& id);
  // The user agrees at last to the binds held by "slow".
  void grant_held();
  // The user gives a shortcut another key in the desktop's settings.
  void change_trigger(const std::string& id, const std::string& description);
  // The binds received: "id=preferred|description" per shortcut, space-separated, and
  // "CreateSession" per session made.
  std::vector<std::string> calls();
  std::vector<std::string> binds();

 protected:
  void attach(const std::string& bus_address);
  bool has_owner(const std::string& name) const;

 private:
  void control(const char* method, const std::string& a = "", const std::string& b = "");

  GDBusConnection* connection_ = nullptr;
};

class ShortcutsPortal : public ShortcutsControl {
 public:
  // Starts the bus and the backend; the frontend waits for start_frontend. `other_portals`
  // (such as the system's wlr.portal) join ours in the frontend's portal folder.
  explicit ShortcutsPortal(std::vector<fs::path> other_portals = {});
  ~ShortcutsPortal();
  ShortcutsPortal(const ShortcutsPortal&) = delete;
  ShortcutsPortal& operator=(const ShortcutsPortal&) = delete;

  // "NAME=value" entries that put a process on this bus with this desktop.
  std::vector<std::string> environment() const;
  const std::string& bus_address() const { return bus_.address(); }
  // A new connection to the bus, its signals on the calling thread's default context.
  GDBusConnection* connect() const;

  void start_frontend();
  void stop_frontend();
  // What the frontends started so far printed.
  std::string frontend_output() const;

 private:
  fs::path frontend_log() const { return dir_.path() / "frontend.log"; }

  TempDir dir_;
  PrivateBus bus_;
  std::unique_ptr<ChildProcess> backend_, frontend_;
};

// While it lives, this process and the programs it starts are in a Wayland session on the
// portal's bus, their windows still on the X server of $DISPLAY.
class WaylandSessionEnv {
 public:
  explicit WaylandSessionEnv(const ShortcutsPortal& portal);
  ~WaylandSessionEnv();
  WaylandSessionEnv(const WaylandSessionEnv&) = delete;
  WaylandSessionEnv& operator=(const WaylandSessionEnv&) = delete;

 private:
  void set(const std::string& name, const std::string& value);
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace rewindo::test
