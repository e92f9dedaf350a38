// Where the reading of the application in front comes from, chosen once at start from the
// desktop session: the X server on X11; on Wayland KWin on KDE Plasma, the compositor's list of
// toplevels where it offers one, else the X server of XWayland (its windows only).
#pragma once

#include <memory>

#include "core/desktop_session.h"
#include "fullscreen/active_window.h"

namespace rewindo {

class FullscreenSource {
 public:
  virtual ~FullscreenSource() = default;
  // The application in front, read now or as last told; the neutral record when unknown.
  // Callable from any thread.
  virtual ActiveWindowInfo active_info() = 0;
};

std::unique_ptr<FullscreenSource> make_fullscreen_source(DesktopSession session);

}  // namespace rewindo
