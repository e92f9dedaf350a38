// A Wayland desktop for one test (tests/wayland/bed.py): a headless sway with XWayland,
// PipeWire and the real desktop portals on a session bus of its own, run for an unprivileged
// user. Its server is ended, with every process of the desktop, when the object goes.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/process.h"
#include "support/test_env.h"

namespace rewindo::test {

class WaylandBed {
 public:
  // The desktop's GlobalShortcuts backend: none, as sway has, or ours
  // (tests/helpers/shortcuts_backend.cpp), which the bus starts on the portal's first call.
  enum class Shortcuts { None, TestBackend };

  explicit WaylandBed(Shortcuts shortcuts = Shortcuts::None);
  ~WaylandBed();
  WaylandBed(const WaylandBed&) = delete;
  WaylandBed& operator=(const WaylandBed&) = delete;

  // Why this machine cannot hold the desktop (not root, sway or the portals missing); empty
  // when it can.
  static std::string unavailable();

  // Whether it came up; `failure` says why not.
  bool up() const { return failure_.empty(); }
  const std::string& failure() const { return failure_; }

  // The variables a client of the desktop needs (WAYLAND_DISPLAY, DISPLAY, the bus, ...).
  const std::map<std::string, std::string>& env() const { return env_; }
  // The command run as the desktop's user with those variables, the rest of ours kept.
  Argv as_user(const Argv& argv) const;
  // Makes a folder (and what it holds) the desktop user's, as a HOME or a PATH it will use.
  void hand_over(const fs::path& folder) const;
  // This process becomes a client of the desktop (its variables set) while the object lives.
  void join();

  // swaymsg with these arguments: a command such as "[app_id=foot] fullscreen enable", or
  // "-r", "-t" and a message type.
  ProcessResult swaymsg(const Argv& args) const;
  // A client of the desktop as its user (XWayland lets in that user alone): Wayland's, or
  // XWayland's when it is an X11 program. Ended with the desktop.
  void start_client(const Argv& argv);
  // The compositor dies at once, as in a crash.
  void crash_compositor() const;

 private:
  TempDir dir_;
  std::unique_ptr<ChildProcess> server_;
  std::vector<std::unique_ptr<ChildProcess>> clients_;
  std::map<std::string, std::string> env_;
  std::map<std::string, std::optional<std::string>> saved_env_;
  std::string failure_;
};

}  // namespace rewindo::test
