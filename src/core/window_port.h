// The one way the plain subsystems reach the window. The GTK half implements it once; tests
// pass a fake that records the calls and runs posted tasks on the test thread.
#pragma once

#include "core/async.h"

namespace rewindo {

class WindowPort {
 public:
  virtual ~WindowPort() = default;

  // Any thread: runs the task once on the main loop.
  virtual void post(Task task) = 0;

  // Main loop only; a worker hands them over with the *_later forms.
  virtual void refresh_library() = 0;
  virtual void refresh_status() = 0;   // one status probe and redraw now
  virtual void session_changed() = 0;  // the session button follows the engine

  void refresh_library_later() {
    post([this] { refresh_library(); });
  }
  void refresh_status_later() {
    post([this] { refresh_status(); });
  }
  void session_changed_later() {
    post([this] { session_changed(); });
  }
};

}  // namespace rewindo
