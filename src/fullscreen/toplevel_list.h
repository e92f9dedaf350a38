// The compositor's toplevels as its foreign-toplevel events describe them, and the reading
// they give: the activated one, full screen when it is neither minimised nor one of ours.
// Kept apart from the Wayland connection so that any sequence of events can be checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "fullscreen/active_window.h"

namespace rewindo {

struct ToplevelState {
  bool activated = false;
  bool fullscreen = false;
  bool minimized = false;
};

// The state event's array of values (maximized 0, minimized 1, activated 2, fullscreen 3);
// unknown values are skipped.
ToplevelState toplevel_state(const std::uint32_t* values, std::size_t count);

class ToplevelList {
 public:
  using Id = unsigned long;  // given by the caller, never 0

  // Changes gather per toplevel until its `done`, then count at once.
  void set_title(Id id, std::string title);
  void set_app_id(Id id, std::string app_id);
  void set_state(Id id, ToplevelState state);
  void done(Id id);
  // The toplevel is gone; it no longer counts.
  void closed(Id id);

  // The activated toplevel (the one activated last when several say so); the neutral record
  // when none is.
  ActiveWindowInfo reading() const;

 private:
  struct Details {
    std::string title, app_id;
    ToplevelState state;
  };
  struct Toplevel {
    Details pending, shown;
    unsigned long activated_at = 0;  // order of activation, 0 while not activated
  };

  std::map<Id, Toplevel> toplevels_;
  unsigned long activations_ = 0;
};

}  // namespace rewindo
