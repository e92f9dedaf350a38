// When the recorder's replay buffer runs: with "auto_replay" on it starts only once an
// application runs full screen in front, and with "auto_session" on entering full screen also
// starts a session recording. Also carries out the replay switch and the restart after the
// settings were applied, and keeps the names of the application in front.
//
// Main-loop operations never wait for the recorder: every engine call runs on a worker
// started with run_in_background, and results come back through the main loop's `post`.
#pragma once

#include <functional>
#include <string>

#include "core/async.h"
#include "core/config.h"
#include "core/foreground.h"
#include "core/library_events.h"
#include "core/main_loop.h"
#include "fullscreen/active_window.h"
#include "fullscreen/recorder_watchdog.h"
#include "fullscreen/status_view.h"
#include "recorder/disk_space.h"
#include "recorder/engine.h"
#include "recorder/engine_events.h"

namespace rewindo {

// The window as the policy reaches it, on the main loop: besides the status refresh and the
// session button, the first decision's waiting display, the pill, and that the first decision
// was made (not when its reading failed).
class PolicyDisplay : public EngineEvents {
 public:
  virtual void show_waiting(const StatusView& view) = 0;
  virtual void set_pill(PillState state, const std::string& text) = 0;
  virtual void policy_decided() = 0;
};

class ReplayPolicy {
 public:
  using Reading = std::function<ActiveWindowInfo()>;

  // The displays reach the window through `display`, and an interrupted session's file the
  // library through `library`, on `loop`. An automatic session starts only with room for it on
  // `disk`.
  ReplayPolicy(Engine& engine, Config& cfg, ForegroundState& fg, Reading reading, MainLoop& loop,
               PolicyDisplay& display, LibraryEvents& library, const DiskGuard& disk);

  // Main loop. The first decision, once after start.
  void initial_engine();
  // Main loop, every 2 seconds. Starts apply_fs on a change only.
  void check_fullscreen();
  // Main loop: the user moved the replay switch (changes made by the program are filtered
  // out by the caller).
  void on_switch(bool on);
  // Main loop: a capture (F8, F9) found the recorder down and started it; the replay is kept
  // running from now on as when switched on.
  void replay_started();
  // Main loop: the outcome of a start requested by the first decision or the switch.
  void engine_started(bool ok);
  // Main loop: the settings were applied and the switch moved off; the recorder restarts on
  // them through apply_engine_cfg.
  void settings_applied();
  // Main loop: a status refresh's answer, with the clocks read at its tick. Brings back a
  // recorder that died or slept while the replay should run.
  void probe_done(Engine::Probe found, ClockReading clocks);

  // Worker bodies; they run on the calling thread.
  void apply_fs();            // after a change of the full-screen state
  void auto_start_session();  // a session for the full-screen application
  void apply_engine_cfg();    // restart after the settings were applied (switch already off)
  void start_engine();        // start, then report through engine_started
  void stop_engine();         // stop (ending a session first), then refresh
  // A recorder that died is started again; a session it was recording is reported as ended.
  void restart_recorder();
  // After a suspend the recorder starts again on fresh capture; a session it was recording is
  // finished and goes on in a new file.
  void resume_recorder();
  // A recorder that died while the replay need not run is left off; its end is told.
  void recorder_lost();

 private:
  // Stores the reading's names. The 2-second check keeps the last full-screen name when the
  // reading has none; the first decision and the re-apply store it as it is.
  void remember(const ActiveWindowInfo& reading, bool keep_known_fs_app);
  bool auto_replay() const;
  bool auto_session() const;
  // Main loop: runs an engine operation on a worker; the watchdog ignores the probes meanwhile.
  void run_engine_op(const std::string& name, Task body);
  void give_up();
  // Worker: after a restart, the outcome and the refreshes.
  void recorder_back(bool ok);
  // Worker: a new session file after the suspend ended `ended`, told by that file's name.
  void continue_session(const std::optional<std::string>& ended, bool recorder_up);
  // Worker: a session the dead recorder was recording is over; what it left is reported.
  void end_dead_session();
  // Worker: the session the recorder was recording is over; `file` is what it left.
  void report_interrupted(const std::optional<std::string>& file, bool finished);

  Engine& engine_;
  Config& cfg_;
  ForegroundState& fg_;
  Reading reading_;
  MainLoop& loop_;
  PolicyDisplay& display_;
  LibraryEvents& library_;
  const DiskGuard& disk_;
  RecorderWatchdog watchdog_;
};

}  // namespace rewindo
