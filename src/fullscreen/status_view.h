// What the replay card shows of the recorder: the status pill, the detail line and whether
// the replay switch must go off, worked out from the last probe, the settings and the
// full-screen state. The GTK side only applies the result.
#pragma once

#include <optional>
#include <string>

#include "core/capture_keys.h"
#include "core/config.h"
#include "recorder/engine.h"

namespace rewindo {

enum class PillState { Online, Offline, Waiting };

// The pill's style class besides "pill": "online", "offline" or "waiting".
const char* pill_class(PillState state);

struct StatusView {
  PillState pill = PillState::Offline;
  std::string pill_text;
  std::string detail;
  bool switch_off = false;  // move the switch off (without running its handler)
};

// The detail line's addition while new uploads wait for the full-screen application to leave.
inline constexpr const char* UPLOADS_PAUSED_TEXT = "envios pausados (jogo em tela cheia)";

// The pill's text while a clip takes long to save.
inline constexpr const char* SAVING_TEXT = "salvando…";

// The regular redraw. `alive` is the last probe's answer (absent before the first one); `bound`
// names the key that forces the replay while it waits.
StatusView render_status(std::optional<bool> alive, const Config& cfg,
                         std::optional<bool> fs_active, bool uploads_paused = false,
                         bool saving = false, const CaptureKeys& bound = DAEMON_KEYS);

// The first decision's waiting display, shown before any probe has answered.
StatusView first_decision_waiting();

// "{buffer}s • {fps}fps • {codec} • {bitrate_mbps} Mbps • {monitor}".
std::string replay_detail(const Config& cfg);

// The probe run on a worker; a failure of the probe itself counts as no recorder.
Engine::Probe probe_recorder(Engine& engine);

// The probe bookkeeping of the main loop: at most one probe at a time, and the switch is
// moved only when the probed state changes, or once after the program moved it itself.
// Main thread only.
class StatusProbe {
 public:
  // At a tick: true when a probe must start now; it then counts as running.
  bool begin_probe();
  // A probe finished: the value to set the switch to when the state changed, or when the
  // switch waits for a probe since `resync`.
  std::optional<bool> probe_done(bool alive);
  // The program moved the switch (applying the settings turns it off while the recorder
  // restarts): the next finished probe sets it to what it finds, changed or not.
  void resync() { resync_ = true; }

  std::optional<bool> last_status() const { return last_status_; }
  bool probe_running() const { return probe_running_; }

 private:
  std::optional<bool> last_status_;
  bool probe_running_ = false;
  bool resync_ = false;
};

}  // namespace rewindo
