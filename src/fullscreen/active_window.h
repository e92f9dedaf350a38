// The application in front as the full-screen sources read it.
#pragma once

#include <string>

#include "core/foreground.h"

namespace rewindo {

struct ActiveWindowInfo {
  bool fs = false;        // an application running full screen
  std::string cls;        // its class (X11) or app id (Wayland), or empty
  std::string title;      // its title, or empty
  unsigned long win = 0;  // the active window, 0 when there is none
};

// The class when known, else the title, else absent.
AppName app_name(const ActiveWindowInfo& info);

// Our own windows never count as a full-screen application.
bool is_own_window(const std::string& cls);

}  // namespace rewindo
