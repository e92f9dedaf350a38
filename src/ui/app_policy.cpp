// The replay policy's main-loop side: its timers, the replay switch and the window's hooks.
#include "ui/app.h"
#include "ui/main_loop.h"

namespace rewindo::ui {

// The callbacks hold a bare this, so the App must outlive whatever keeps these hooks.
PolicyHooks App::policy_hooks() {
  PolicyHooks hooks;
  hooks.post = post_to_main;
  hooks.show_waiting = [this](const StatusView& view) {
    set_pill(view.pill, view.pill_text);
    detail.set_text(view.detail);
    // Only ever moves the switch to off; a view without switch_off leaves it as it is.
    if (view.switch_off) set_switch(false);
  };
  hooks.set_pill = [this](PillState state, const std::string& text) { set_pill(state, text); };
  hooks.tick_once = [this] { _tick_once(); };
  hooks.update_session_ui = [this] { update_session_ui(); };
  hooks.has_targets = [this] { return !destinations.targets().empty(); };
  hooks.schedule_space_query = [this] {
    Glib::signal_timeout().connect_once([this] { update_space(); }, 3000);
  };
  return hooks;
}

bool App::initial_engine() { return policy.initial_engine(); }

bool App::check_fullscreen() { return policy.check_fullscreen(); }

void App::on_switch() {
  // set_switch raises updating while it moves the switch, so a change made by code stops here
  // instead of reaching the policy.
  if (updating) return;
  policy.on_switch(switch_.get_active());
}

}  // namespace rewindo::ui
