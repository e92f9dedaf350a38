/*
 * Works out the replay card's content from plain values and keeps the probe bookkeeping, without
 * touching any widget. replay_status picks one of three states and render_status adds the upload
 * and saving notes on top. StatusProbe decides when a probe may start and when its answer should
 * move the switch.
 */
#include "fullscreen/status_view.h"

namespace rewindo {

namespace {

constexpr const char* WAITING_TEXT = "aguardando tela cheia";
constexpr const char* WAITING_DETAIL = "inicia com jogo/programa em tela cheia";

// A numeric setting as written in the detail line: the value the recorder gets.
std::string setting_text(const Config& cfg, Key<long long> key) {
  return std::to_string(cfg.get(key));
}

// "… • F8 força": the clip key starts the replay at once.
std::string waiting_detail(const CaptureKeys& bound) {
  if (bound.clip.empty()) return WAITING_DETAIL;
  return std::string(WAITING_DETAIL) + " • " + bound.clip + " força";
}

StatusView replay_status(std::optional<bool> alive, const Config& cfg,
                         std::optional<bool> fs_active, const CaptureKeys& bound) {
  const bool running = alive.value_or(false);
  // A running recorder is shown as active even with no full screen. With no answer yet, automatic
  // mode on and an unknown full-screen state, the card waits and the switch goes off.
  if (!running && cfg.get(keys::AUTO_REPLAY) && !fs_active.value_or(false))
    return {PillState::Waiting, WAITING_TEXT, waiting_detail(bound), true};
  if (running) return {PillState::Online, "replay ativo", replay_detail(cfg), false};
  return {PillState::Offline, "parado", "replay desligado", false};
}

}  // namespace

const char* pill_class(PillState state) {
  switch (state) {
    case PillState::Online:
      return "online";
    case PillState::Waiting:
      return "waiting";
    case PillState::Offline:
      break;
  }
  return "offline";
}

std::string replay_detail(const Config& cfg) {
  const std::string monitor = cfg.get(keys::MONITOR);
  return setting_text(cfg, keys::BUFFER) + "s • " + setting_text(cfg, keys::FPS) + "fps • " +
         codec_label(cfg.get(keys::CODEC)) + " • " + setting_text(cfg, keys::BITRATE_MBPS) +
         " Mbps • " + (monitor.empty() ? "auto" : monitor);
}

StatusView render_status(std::optional<bool> alive, const Config& cfg,
                         std::optional<bool> fs_active, bool uploads_paused, bool saving,
                         const CaptureKeys& bound) {
  StatusView view = replay_status(alive, cfg, fs_active, bound);
  if (uploads_paused) view.detail += std::string(" • ") + UPLOADS_PAUSED_TEXT;
  // Only the text is replaced; the pill keeps its state and so its style class.
  if (saving) view.pill_text = SAVING_TEXT;
  return view;
}

StatusView first_decision_waiting() {
  return {PillState::Waiting, WAITING_TEXT, WAITING_DETAIL, true};
}

// An exception must not leave here: the answer would not be posted, probe_running_ would stay true
// and no further probe would begin.
Engine::Probe probe_recorder(Engine& engine) {
  try {
    return engine.probe();
  } catch (...) {
    return Engine::Probe::Down;
  }
}

bool StatusProbe::begin_probe() {
  if (probe_running_) return false;
  probe_running_ = true;
  return true;
}

std::optional<bool> StatusProbe::probe_done(bool alive) {
  probe_running_ = false;
  // The first answer always moves the switch, as an absent status differs from both values.
  // Answers true, true, false give true, nothing, false; after resync a repeated false is returned
  // again.
  const bool moves = resync_ || last_status_ != alive;
  resync_ = false;
  last_status_ = alive;
  if (!moves) return std::nullopt;
  return alive;
}

}  // namespace rewindo
