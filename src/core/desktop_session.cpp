/*
 * Tells Wayland from X11 by WAYLAND_DISPLAY alone.
 */
#include "core/desktop_session.h"

#include <cstdlib>

namespace rewindo {

DesktopSession desktop_session_from(const char* wayland_display) {
  // An unset variable arrives from getenv as null, so that test must precede the dereference.
  return wayland_display != nullptr && *wayland_display != '\0' ? DesktopSession::wayland
                                                                : DesktopSession::x11;
}

DesktopSession desktop_session() { return desktop_session_from(std::getenv("WAYLAND_DISPLAY")); }

}  // namespace rewindo
