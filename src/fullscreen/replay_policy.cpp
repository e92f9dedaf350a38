/*
 * Turns the mode settings, the full-screen reading, the replay switch and the watchdog's verdicts
 * into starts and stops of the recorder and its sessions. Main-loop methods update the watchdog
 * and hand a body to run_engine_op; the body calls the engine on a worker, then posts its outcome
 * or asks the display for a later refresh. Both sides share the ForegroundState. Workers and
 * posted calls capture this object, so it has to outlive them.
 */
#include "fullscreen/replay_policy.h"

#include "core/log.h"
#include "core/text.h"

namespace rewindo {

ReplayPolicy::ReplayPolicy(Engine& engine, Config& cfg, ForegroundState& fg, Reading reading,
                           MainLoop& loop, PolicyDisplay& display, LibraryEvents& library,
                           const DiskGuard& disk)
    : engine_(engine),
      cfg_(cfg),
      fg_(fg),
      reading_(std::move(reading)),
      loop_(loop),
      display_(display),
      library_(library),
      disk_(disk) {}

bool ReplayPolicy::auto_replay() const { return cfg_.get(keys::AUTO_REPLAY); }
bool ReplayPolicy::auto_session() const { return cfg_.get(keys::AUTO_SESSION); }

// The token is taken on the calling thread, before the worker exists, so a probe that finishes in
// between already finds the operation counted.
void ReplayPolicy::run_engine_op(const std::string& name, Task body) {
  // The token travels with the worker and ends with it, whatever ends the body.
  run_in_background(name, [operation = watchdog_.operation_started(), body = std::move(body)] {
    body();
  });
}

void ReplayPolicy::remember(const ActiveWindowInfo& reading, bool keep_known_fs_app) {
  const AppName name = app_name(reading);
  fg_.set_current_app(name);
  // A reading that is not full screen leaves the last full-screen name alone. A full-screen
  // reading without a name erases it only when keep_known_fs_app is false.
  if (reading.fs && (name || !keep_known_fs_app)) fg_.set_last_fs_app(name);
}

void ReplayPolicy::initial_engine() {
  ActiveWindowInfo reading;
  try {
    reading = reading_();
  } catch (...) {
    return;  // abandoned: nothing started, no space query
  }
  fg_.set_fs_active(reading.fs);
  remember(reading, false);

  watchdog_.follow_mode(auto_replay());
  // Only automatic mode with nothing full screen waits; with automatic mode off the recorder
  // starts whatever the reading says.
  if (auto_replay() && !reading.fs) {
    display_.show_waiting(first_decision_waiting());
  } else {
    // The automatic session follows its own recorder start on the same worker, so that it
    // finds the recorder answering instead of being skipped.
    const bool session_too = reading.fs && auto_session();
    run_engine_op("start_engine", [this, session_too] {
      start_engine();
      if (session_too) auto_start_session();
    });
  }
  display_.policy_decided();
}

void ReplayPolicy::check_fullscreen() {
  bool fs = false;  // a failed reading counts as not full screen, names kept
  try {
    const ActiveWindowInfo reading = reading_();
    remember(reading, true);
    fs = reading.fs;
  } catch (...) {
  }
  // A state that is still unset differs from both values, so the first check after a failed first
  // decision runs apply_fs even when nothing is full screen.
  if (fg_.fs_active() != fs) {
    fg_.set_fs_active(fs);
    if (fs) watchdog_.fullscreen_entered();
    run_engine_op("apply_fs", [this] { apply_fs(); });
  }
}

void ReplayPolicy::apply_fs() {
  // Read again on the worker: if the full screen was left before this body ran, nothing is
  // started.
  if (fg_.fs_active() == true) {
    const bool replay = auto_replay(), session = auto_session();
    // Automatic sessions alone also need the recorder up, since auto_start_session returns without
    // a session when status() is false.
    if ((replay || session) && !engine_.status()) engine_.start();
    if (session) auto_start_session();
  }
  // Leaving full screen stops nothing: only the refreshes.
  display_.session_changed_later(loop_);
  display_.refresh_status_later(loop_);
}

void ReplayPolicy::auto_start_session() {
  // The engine logs why a start failed.
  if (!engine_.status() || !engine_.start_session(disk_.session_room())) return;
  // Set only after the session started, so a refused start leaves the earlier name in place.
  fg_.set_session_app(fg_.recent_app());
  notify("Rewindo", "sessão iniciada (tela cheia)");
  display_.session_changed_later(loop_);
}

void ReplayPolicy::apply_engine_cfg() {
  engine_.stop();
  // A failed reading ends this worker here: the recorder stays stopped, no refresh.
  const ActiveWindowInfo reading = reading_();
  fg_.set_fs_active(reading.fs);
  remember(reading, false);
  // In automatic mode without a full screen the recorder stays stopped after the settings change,
  // until check_fullscreen sees one.
  if (reading.fs || !auto_replay()) {
    engine_.start();
    if (reading.fs && auto_session()) engine_.start_session(disk_.session_room());
  }
  display_.refresh_status_later(loop_);
}

void ReplayPolicy::settings_applied() {
  // This also forgets an earlier switch-off by hand and an earlier giving up: the newly applied
  // mode alone decides from here.
  watchdog_.follow_mode(auto_replay());
  run_engine_op("apply settings", [this] { apply_engine_cfg(); });
}

void ReplayPolicy::on_switch(bool on) {
  // Told before the operation starts, so that the first probe counted after a stop finds the
  // recorder unwanted and does not bring it back.
  watchdog_.set_switch(on);
  if (on) {
    display_.set_pill(PillState::Offline, "iniciando");
    run_engine_op("start_engine", [this] { start_engine(); });
  } else {
    run_engine_op("stop_engine", [this] { stop_engine(); });
  }
}

void ReplayPolicy::replay_started() { watchdog_.set_switch(true); }

void ReplayPolicy::start_engine() {
  const bool ok = engine_.start();
  // The outcome goes through the loop because engine_started changes the pill, which belongs to
  // the main loop.
  loop_.post([this, ok] { engine_started(ok); });
}

void ReplayPolicy::engine_started(bool ok) {
  if (ok) return;  // the next status refresh shows the running recorder
  display_.set_pill(PillState::Offline, "falha ao iniciar");
  notify("Rewindo", "não foi possível iniciar o replay");
}

void ReplayPolicy::stop_engine() {
  engine_.stop();
  display_.refresh_status_later(loop_);
}

void ReplayPolicy::probe_done(Engine::Probe found, ClockReading clocks) {
  // An unknown full-screen state counts as none here, so automatic mode alone does not make the
  // watchdog want the recorder.
  const bool auto_fs = auto_replay() && fg_.fs_active() == true;
  switch (watchdog_.probe_done(found == Engine::Probe::Down, auto_fs, clocks)) {
    case WatchVerdict::Restart:
      run_engine_op("restart recorder", [this] { restart_recorder(); });
      break;
    case WatchVerdict::Resume:
      run_engine_op("restart after suspend", [this] { resume_recorder(); });
      break;
    case WatchVerdict::GiveUp:
      give_up();
      break;
    case WatchVerdict::Lost:
      run_engine_op("recorder lost", [this] { recorder_lost(); });
      break;
    case WatchVerdict::Nothing:
      break;
  }
}

void ReplayPolicy::restart_recorder() {
  log("recorder stopped answering: restarting it");
  // Done before the start, so the dead recorder's session flag is already cleared when the new
  // recorder comes up.
  end_dead_session();
  const bool ok = engine_.start();
  if (ok) notify("Replay reiniciado", "o gravador parou e foi iniciado de novo");
  recorder_back(ok);
}

void ReplayPolicy::resume_recorder() {
  log("resumed from suspend: restarting the recorder");
  // The session is ended before the stop to get its result; an empty result means there is no
  // session to carry on.
  const std::optional<RecorderResult> ended = engine_.end_session();
  engine_.stop();
  const bool ok = engine_.start();
  // Called even when the start failed: continue_session then reports the finished file as
  // interrupted, so it still reaches the library.
  if (ended) continue_session(ended->path, ok);
  recorder_back(ok);
}

void ReplayPolicy::recorder_lost() {
  log("recorder stopped answering while the replay need not run: left off");
  end_dead_session();
  engine_.stop();  // collects what is left of it
  notify("Replay parado", "o gravador parou; veja app.log");
  display_.session_changed_later(loop_);
  display_.refresh_status_later(loop_);
}

void ReplayPolicy::recorder_back(bool ok) {
  loop_.post([this, ok] { engine_started(ok); });
  display_.session_changed_later(loop_);
  display_.refresh_status_later(loop_);
}

void ReplayPolicy::continue_session(const std::optional<std::string>& ended, bool recorder_up) {
  // No session start is tried without a recorder. Either failure passes finished as true, because
  // end_session has already closed the file.
  if (!recorder_up || !engine_.start_session(disk_.session_room())) {
    report_interrupted(ended, true);
    return;
  }
  log("session goes on after the suspend in a new file; ended: " + ended.value_or("none"));
  notify("Sessão retomada", (ended ? base_name(*ended) : std::string("o arquivo anterior")) +
                                " terminou na suspensão; a sessão segue em um novo arquivo");
  // What the suspend ended is a whole recording: it travels as one, for the same application.
  library_.recorded(ended, MediaKind::Session, fg_.session_app());
  library_.refresh_library_later(loop_);
}

void ReplayPolicy::end_dead_session() {
  // The exchange reads and clears the flag in one step, so a session is reported once, and nothing
  // is told when none was recording.
  if (engine_.session.exchange(false)) report_interrupted(engine_.session_file(), false);
}

void ReplayPolicy::report_interrupted(const std::optional<std::string>& file, bool finished) {
  log("session interrupted; file: " + file.value_or("none"));
  notify("Sessão interrompida", file ? base_name(*file) : "nenhum arquivo gravado");
  // A session the recorder finished is a whole recording and travels as one; what a dead
  // recorder left is kept and listed only.
  if (finished) library_.recorded(file, MediaKind::Session, fg_.session_app());
  // Cleared only after recorded() was given the name. continue_session keeps it instead, since the
  // new file belongs to the same application.
  fg_.set_session_app(std::nullopt);
  library_.refresh_library_later(loop_);
}

void ReplayPolicy::give_up() {
  log("recorder failed " + std::to_string(RecorderWatchdog::MAX_RESTARTS) + " times within " +
      std::to_string(RecorderWatchdog::RESTART_WINDOW.count()) + " minutes: replay stopped");
  notify("Replay parado", "o gravador falhou 3 vezes; veja app.log");
  // The watchdog has set gave_up_ by now, so later probes that find the recorder stopped do not
  // start it again.
  run_engine_op("stop_engine", [this] { stop_engine(); });
}

}  // namespace rewindo
