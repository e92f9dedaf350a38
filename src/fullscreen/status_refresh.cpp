/*
 * Drives the recorder probe and the redraw from one timer. refresh starts a probe on a worker
 * unless one is running; the answer is posted back to the main loop, where it moves the switch, is
 * drawn and then goes to the policy.
 */
#include "fullscreen/status_refresh.h"

namespace rewindo {

StatusRefresh::StatusRefresh(Engine& engine, const Config& cfg, const ForegroundState& fg,
                             std::function<Activity()> activity, ReplayPolicy& policy,
                             MainLoop& loop, StatusDisplay& display)
    : engine_(engine),
      cfg_(cfg),
      fg_(fg),
      activity_(std::move(activity)),
      policy_(policy),
      loop_(loop),
      display_(display) {}

void StatusRefresh::refresh_regularly() {
  timer_.emplace(loop_, EVERY, [this] { refresh(); });
}

void StatusRefresh::refresh() {
  if (probe_.begin_probe()) {
    // Read before the worker starts, so a slow probe does not shift the tick's clock readings.
    const ClockReading clocks = read_clocks();
    run_in_background("status", [this, clocks] {
      const Engine::Probe found = probe_recorder(engine_);
      loop_.post([this, found, clocks] { probe_done(found, clocks); });
    });
  }
  // Draws the previous answer at once, so changed settings show without waiting for the probe.
  redraw();
}

void StatusRefresh::probe_done(Engine::Probe found, ClockReading clocks) {
  const bool alive = found == Engine::Probe::Up;
  if (const auto value = probe_.probe_done(alive)) display_.set_switch(*value);
  draw(alive);
  policy_.probe_done(found, clocks);
}

void StatusRefresh::draw(std::optional<bool> alive) {
  const Activity now = activity_();
  display_.show_status(
      render_status(alive, cfg_, fg_.fs_active(), now.uploads_paused, now.saving, keys_));
}

void StatusRefresh::show_keys(const CaptureKeys& keys) {
  keys_ = keys;
  redraw();
}

}  // namespace rewindo
