// The kind of desktop session the program runs in, decided once at start: the desktop-facing
// roles (global keys, the full-screen source, screenshots, the monitor list) each pick their
// implementation from it.
#pragma once

namespace rewindo {

enum class DesktopSession { x11, wayland };

// Wayland when the given WAYLAND_DISPLAY value is set and not empty; X11 otherwise.
DesktopSession desktop_session_from(const char* wayland_display);
// The session of this process, read from its environment.
DesktopSession desktop_session();

}  // namespace rewindo
