// What the captures and the replay policy tell the window about the recorder. Main loop only;
// a worker posts them with the *_later forms.
#pragma once

#include "core/main_loop.h"

namespace rewindo {

class EngineEvents {
 public:
  virtual ~EngineEvents() = default;

  // One status probe and redraw now.
  virtual void refresh_status() = 0;
  // The session button follows the engine.
  virtual void session_changed() = 0;
  // A capture found the recorder down and started it: from now on the replay is kept running
  // as when the user switches it on.
  virtual void replay_started() = 0;

  // Any thread: the same, posted to `loop`.
  void refresh_status_later(MainLoop& loop) {
    loop.post([this] { refresh_status(); });
  }
  void session_changed_later(MainLoop& loop) {
    loop.post([this] { session_changed(); });
  }
  void replay_started_later(MainLoop& loop) {
    loop.post([this] { replay_started(); });
  }
};

}  // namespace rewindo
