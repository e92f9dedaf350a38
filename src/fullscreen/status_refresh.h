// The status refresh: every two seconds a probe of the recorder on a worker (one at a time)
// and a redraw of the pill and the replay card. A probe's answer moves the replay switch when
// the state changed and reaches the replay policy's watchdog.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "core/config.h"
#include "core/foreground.h"
#include "core/main_loop.h"
#include "fullscreen/recorder_watchdog.h"
#include "fullscreen/replay_policy.h"
#include "fullscreen/status_view.h"
#include "recorder/engine.h"

namespace rewindo {

// The window's status, on the main loop.
class StatusDisplay {
 public:
  virtual ~StatusDisplay() = default;
  // The pill and the replay card.
  virtual void show_status(const StatusView& view) = 0;
  // Moves the replay switch without running its handler.
  virtual void set_switch(bool on) = 0;
};

class StatusRefresh {
 public:
  static constexpr std::chrono::seconds EVERY{2};

  // What the redraw shows besides the probe's answer.
  struct Activity {
    bool uploads_paused = false;  // new uploads wait for the full-screen application to leave
    bool saving = false;          // a clip save runs long ("Salvando clipe…")
  };

  StatusRefresh(Engine& engine, const Config& cfg, const ForegroundState& fg,
                std::function<Activity()> activity, ReplayPolicy& policy, MainLoop& loop,
                StatusDisplay& display);

  // Main loop, all of them. From now on, `refresh` every EVERY.
  void refresh_regularly();
  // A probe on a worker unless one runs, and a redraw of the last answer now.
  void refresh();
  // The redraw for `alive`, a probe's answer (absent: before any probe).
  void draw(std::optional<bool> alive);
  void redraw() { draw(probe_.last_status()); }
  // The program moved the switch: the next finished probe sets it to what it finds.
  void resync() { probe_.resync(); }
  // The keys named in the detail line from now on; redraws.
  void show_keys(const CaptureKeys& keys);

 private:
  void probe_done(Engine::Probe found, ClockReading clocks);

  Engine& engine_;
  const Config& cfg_;
  const ForegroundState& fg_;
  std::function<Activity()> activity_;
  ReplayPolicy& policy_;
  MainLoop& loop_;
  StatusDisplay& display_;
  StatusProbe probe_;
  CaptureKeys keys_ = DAEMON_KEYS;
  std::optional<Repeating> timer_;
};

}  // namespace rewindo
