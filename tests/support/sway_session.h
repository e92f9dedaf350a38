// A headless sway (wlroots' headless backend with its software renderer) with XWayland, on a
// runtime folder of its own. WAYLAND_DISPLAY points at its socket while the object lives.
// Sway refuses to run as root: a root test process runs it as the unprivileged user
// `rewindo-bed`, made when missing. Every process is ended by its id.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/process.h"
#include "support/test_env.h"

namespace rewindo::test {

class SwaySession {
 public:
  SwaySession();
  ~SwaySession();
  SwaySession(const SwaySession&) = delete;
  SwaySession& operator=(const SwaySession&) = delete;

  // The compositor started and answers on its IPC socket.
  bool ready() const { return ready_; }
  // swaymsg with these arguments: a command, or "-t" and a message type.
  ProcessResult msg(const Argv& args) const;
  // A Wayland client (DISPLAY unset) or an XWayland client (x_display set), run as the
  // compositor's user (XWayland lets in that user alone) and ended with the session.
  void start_client(const Argv& argv, bool on_xwayland = false);
  // XWayland's display name (":N"), empty until the compositor made it.
  std::string x_display() const;
  // The compositor dies at once with all it started, as in a crash.
  void crash();

 private:
  // The processes that run with the compositor's environment: it and all it started.
  std::vector<pid_t> session_processes() const;
  void end_the_rest() const;

  TempDir runtime_;
  Argv as_user_;  // runs a program as the compositor's user; empty when that is us
  std::string socket_, ipc_;
  std::string saved_wayland_display_;
  std::unique_ptr<ChildProcess> sway_;
  std::vector<std::unique_ptr<ChildProcess>> clients_;
  bool ready_ = false;
};

}  // namespace rewindo::test
