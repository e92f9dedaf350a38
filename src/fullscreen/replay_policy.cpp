#include "fullscreen/replay_policy.h"

#include "core/log.h"

namespace rewindo {

ReplayPolicy::ReplayPolicy(Engine& engine, Config& cfg, ForegroundState& fg, Reading reading,
                           WindowPort& window)
    : engine_(engine),
      cfg_(cfg),
      fg_(fg),
      reading_(std::move(reading)),
      window_(window) {}

bool ReplayPolicy::auto_replay() const { return cfg_.get(keys::AUTO_REPLAY); }
bool ReplayPolicy::auto_session() const { return cfg_.get(keys::AUTO_SESSION); }

void ReplayPolicy::remember(const ActiveWindowInfo& reading, bool keep_known_fs_app) {
  const AppName name = app_name(reading);
  fg_.set_current_app(name);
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

  if (auto_replay() && !reading.fs) {
    window_.show_waiting(first_decision_waiting());
  } else {
    // The automatic session follows its own recorder start on the same worker, so that it
    // finds the recorder answering instead of being skipped.
    const bool session_too = reading.fs && auto_session();
    run_in_background("start_engine", [this, session_too] {
      start_engine();
      if (session_too) auto_start_session();
    });
  }
  window_.policy_decided();
}

void ReplayPolicy::check_fullscreen() {
  bool fs = false;  // a failed reading counts as not full screen, names kept
  try {
    const ActiveWindowInfo reading = reading_();
    remember(reading, true);
    fs = reading.fs;
  } catch (...) {
  }
  if (fg_.fs_active() != fs) {
    fg_.set_fs_active(fs);
    run_in_background("apply_fs", [this] { apply_fs(); });
  }
}

void ReplayPolicy::apply_fs() {
  if (fg_.fs_active() == true) {
    const bool replay = auto_replay(), session = auto_session();
    if ((replay || session) && !engine_.status()) engine_.start();
    if (session) auto_start_session();
  }
  // Leaving full screen stops nothing: only the refreshes.
  window_.session_changed_later();
  window_.refresh_status_later();
}

void ReplayPolicy::auto_start_session() {
  if (!engine_.status() || engine_.session) return;
  if (!engine_.start_session()) return;  // the engine logs why
  fg_.set_session_app(fg_.recent_app());
  notify("Rewindo", "sessão iniciada (tela cheia)");
  window_.session_changed_later();
}

void ReplayPolicy::apply_engine_cfg() {
  engine_.stop();
  // A failed reading ends this worker here: the recorder stays stopped, no refresh.
  const ActiveWindowInfo reading = reading_();
  fg_.set_fs_active(reading.fs);
  remember(reading, false);
  if (reading.fs || !auto_replay()) {
    engine_.start();
    if (reading.fs && auto_session() && !engine_.session) engine_.start_session();
  }
  window_.refresh_status_later();
}

void ReplayPolicy::on_switch(bool on) {
  if (on) {
    window_.set_pill(PillState::Offline, "iniciando");
    run_in_background("start_engine", [this] { start_engine(); });
  } else {
    run_in_background("stop_engine", [this] { stop_engine(); });
  }
}

void ReplayPolicy::start_engine() {
  const bool ok = engine_.start();
  window_.post([this, ok] { engine_started(ok); });
}

void ReplayPolicy::engine_started(bool ok) {
  if (ok) return;  // the next status refresh shows the running recorder
  window_.set_pill(PillState::Offline, "falha ao iniciar");
  notify("Rewindo", "não foi possível iniciar o replay");
}

void ReplayPolicy::stop_engine() {
  engine_.stop();
  window_.refresh_status_later();
}

}  // namespace rewindo
