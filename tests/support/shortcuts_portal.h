// The desktop's shortcuts portal for tests: a private session bus, the real xdg-desktop-portal
// frontend on it, and our GlobalShortcuts backend (tests/helpers/shortcuts_backend.cpp), which
// the frontend picks through tests/portal/rewindotest.portal for XDG_CURRENT_DESKTOP=sway. The
// test steers the backend: how it answers binds, key presses, keys changed in the desktop.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/test_env.h"

typedef struct _GDBusConnection GDBusConnection;

namespace rewindo::test {

class ShortcutsPortal {
 public:
  // Starts the bus and the backend; the frontend waits for start_frontend. `other_portals`
  // (such as the system's wlr.portal) join ours in the frontend's portal folder.
  explicit ShortcutsPortal(std::vector<fs::path> other_portals = {});
  ~ShortcutsPortal();
  ShortcutsPortal(const ShortcutsPortal&) = delete;
  ShortcutsPortal& operator=(const ShortcutsPortal&) = delete;

  // "NAME=value" entries that put a process on this bus with this desktop.
  std::vector<std::string> environment() const;
  const std::string& bus_address() const { return address_; }
  // A new connection to the bus, its signals on the calling thread's default context.
  GDBusConnection* connect() const;

  void start_frontend();
  void stop_frontend();

  // How the backend answers the next binds: "bind", "other" (keys of its own choice),
  // "refuse" (response 1), "cancel" (2), "slow" (never).
  void set_mode(const std::string& mode);
  // The desktop's key press of a shortcut, to the session bound last.
  void activate(const std::string& id);
  // The user gives a shortcut another key in the desktop's settings.
  void change_trigger(const std::string& id, const std::string& description);
  // The binds received: "id=preferred|description" per shortcut, space-separated, and
  // "CreateSession" per session made.
  std::vector<std::string> calls();
  std::vector<std::string> binds();

 private:
  bool has_owner(const std::string& name) const;
  void control(const char* method, const std::string& a = "", const std::string& b = "");

  TempDir dir_;
  std::unique_ptr<ChildProcess> bus_, backend_, frontend_;
  std::string address_;
  GDBusConnection* connection_ = nullptr;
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
