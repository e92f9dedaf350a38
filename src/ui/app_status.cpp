// The status display: the pill, the replay switch and the detail line follow the recorder.
#include "core/async.h"
#include "ui/app.h"
#include "ui/main_loop.h"

namespace rewindo::ui {

// Ends with updating false whatever it was before, so don't call it inside another stretch guarded
// by the flag.
void App::set_switch(bool on) {
  updating = true;
  switch_.set_active(on);
  updating = false;
}

void App::set_pill(PillState state, const std::string& text) {
  auto style = pill.get_style_context();
  // Drops the class of the earlier state first, or two state styles would apply at once.
  for (const char* c : {"online", "offline", "waiting"}) style->remove_class(c);
  style->add_class(pill_class(state));
  pill.set_text(text);
}

// The probe runs on a background thread and posts its result back, as GTK widgets belong to the
// main thread. Meanwhile the last known status is drawn. Returning true keeps a Glib timer
// repeating.
bool App::tick() {
  if (status_.begin_probe()) {
    run_in_background("status", [this] {
      const bool alive = probe_alive(engine);
      post_to_main([this, alive] { _status_probe_done(alive); });
    });
  }
  _render_status(status_.last_status());
  return true;
}

bool App::_tick_once() {
  tick();
  return false;
}

void App::_status_probe_done(bool alive) {
  if (const auto value = status_.probe_done(alive)) set_switch(*value);
  _render_status(alive);
}

void App::_render_status(std::optional<bool> alive) {
  const StatusView view = render_status(alive, cfg, fg.fs_active());
  set_pill(view.pill, view.pill_text);
  detail.set_text(view.detail);
  if (view.switch_off) set_switch(false);
}

}  // namespace rewindo::ui
