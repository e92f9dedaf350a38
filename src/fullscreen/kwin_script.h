// The small KWin script through which KDE Plasma tells the application in front: loaded into
// KWin while the program runs, it calls our D-Bus object whenever another window becomes active
// or the active one enters or leaves full screen. Plasma 5 and Plasma 6 alike.
#pragma once

#include <string>

#include "fullscreen/active_window.h"

namespace rewindo {

// Where the script calls: our object on the session bus, and its one method,
// ActiveWindow(b fullscreen, s resourceClass, s caption).
inline constexpr const char* KWIN_RECEIVER_PATH = "/app/rewindo/rewindo/ActiveWindow";
inline constexpr const char* KWIN_RECEIVER_INTERFACE = "app.rewindo.rewindo.ActiveWindow";
inline constexpr const char* KWIN_RECEIVER_METHOD = "ActiveWindow";
inline constexpr const char* KWIN_RECEIVER_SIGNATURE = "(bss)";
// The receiver's introspection data, for exporting it.
std::string kwin_receiver_xml();

// The script's text, calling the receiver at `service` (our bus name).
std::string kwin_script(const std::string& service);

// A call of the script as the policy reads it: our own windows never run full screen.
ActiveWindowInfo kwin_reading(bool fullscreen, const std::string& resource_class,
                              const std::string& caption);

// Whether XDG_CURRENT_DESKTOP's value (colon-separated names) names KDE.
bool names_kde(const char* current_desktop);

}  // namespace rewindo
