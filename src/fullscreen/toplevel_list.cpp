/*
 * Turns the events of each toplevel into one reading of the window in front. The setters touch
 * only a toplevel's pending details; done copies them to the shown ones and numbers a fresh
 * activation. From the shown details alone, reading then describes the toplevel with the highest
 * number.
 */
#include "fullscreen/toplevel_list.h"

namespace rewindo {

ToplevelState toplevel_state(const std::uint32_t* values, std::size_t count) {
  ToplevelState state;
  for (std::size_t i = 0; i < count; ++i) {
    switch (values[i]) {
      case 1: state.minimized = true; break;
      case 2: state.activated = true; break;
      case 3: state.fullscreen = true; break;
      default: break;
    }
  }
  return state;
}

void ToplevelList::set_title(Id id, std::string title) {
  toplevels_[id].pending.title = std::move(title);
}

void ToplevelList::set_app_id(Id id, std::string app_id) {
  toplevels_[id].pending.app_id = std::move(app_id);
}

void ToplevelList::set_state(Id id, ToplevelState state) { toplevels_[id].pending.state = state; }

void ToplevelList::done(Id id) {
  Toplevel& t = toplevels_[id];
  // Must be worked out before activated_at changes. A toplevel that stays activated keeps its
  // number through later dones. With A at 1, activating B gives it 2, so B is read even before A
  // reports its loss.
  const bool newly_activated = t.pending.state.activated && t.activated_at == 0;
  t.shown = t.pending;
  if (!t.shown.state.activated) t.activated_at = 0;
  if (newly_activated) t.activated_at = ++activations_;
}

void ToplevelList::closed(Id id) { toplevels_.erase(id); }

ActiveWindowInfo ToplevelList::reading() const {
  const std::pair<const Id, Toplevel>* front = nullptr;
  for (const auto& entry : toplevels_) {
    const unsigned long at = entry.second.activated_at;
    if (at != 0 && (!front || at > front->second.activated_at)) front = &entry;
  }
  ActiveWindowInfo info;
  if (!front) return info;
  const Details& shown = front->second.shown;
  info.win = front->first;
  info.cls = shown.app_id;
  info.title = shown.title;
  info.fs = shown.state.fullscreen && !shown.state.minimized && !is_own_window(shown.app_id);
  return info;
}

}  // namespace rewindo
