#include "fullscreen/status_view.h"

namespace rewindo {

namespace {

constexpr const char* WAITING_TEXT = "aguardando tela cheia";
constexpr const char* WAITING_DETAIL = "inicia com jogo/programa em tela cheia";

// A numeric setting as written in the detail line; the default when it is missing.
std::string setting_text(const Config& cfg, const std::string& key) {
  Json value = cfg.get(key);
  if (value.is_null()) value = DEFAULTS()[key];
  return value.is_string() ? value.get<std::string>() : value.dump();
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
  const std::string monitor = cfg.get_string("monitor");
  return setting_text(cfg, "buffer") + "s • " + setting_text(cfg, "fps") + "fps • " +
         codec_label(cfg.get_string("codec", "h264")) + " • " + setting_text(cfg, "bitrate_mbps") +
         " Mbps • " + (monitor.empty() ? "auto" : monitor);
}

StatusView render_status(std::optional<bool> alive, const Config& cfg,
                         std::optional<bool> fs_active) {
  const bool running = alive.value_or(false);
  if (!running && cfg.get_bool("auto_replay", true) && !fs_active.value_or(false))
    return {PillState::Waiting, WAITING_TEXT, std::string(WAITING_DETAIL) + " • F8 força", true};
  if (running) return {PillState::Online, "replay ativo", replay_detail(cfg), false};
  return {PillState::Offline, "parado", "replay desligado", false};
}

StatusView first_decision_waiting() {
  return {PillState::Waiting, WAITING_TEXT, WAITING_DETAIL, true};
}

bool probe_alive(Engine& engine) {
  try {
    return engine.status();
  } catch (...) {
    return false;
  }
}

bool StatusProbe::begin_probe() {
  if (_status_probe_running) return false;
  _status_probe_running = true;
  return true;
}

std::optional<bool> StatusProbe::probe_done(bool alive) {
  _status_probe_running = false;
  if (_last_status == alive) return std::nullopt;
  _last_status = alive;
  return alive;
}

}  // namespace rewindo
