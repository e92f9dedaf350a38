// The window tests' fixture: the controller built in-process on the test's desktop. It is never
// destroyed: its workers may outlive a test body, and each test is its own process.
#pragma once

#include <gtkmm.h>

#include <optional>

#include "core/process.h"
#include "support/app_probe.h"
#include "support/desktop.h"
#include "support/widget_tree.h"

namespace rewindo::test {

using ui::App;
using ui::AppProbe;

class AppWindowTest : public DesktopTest {
 protected:
  // With `accessibility_bridge` the toolkit loads it, as on a desktop.
  explicit AppWindowTest(bool window_manager = false, int screen_height = 720,
                         bool accessibility_bridge = false)
      : DesktopTest(window_manager, screen_height) {
    if (accessibility_bridge) {
      ::unsetenv("NO_AT_BRIDGE");
      // The accessibility bus that the session starts keeps its socket in the test's own
      // folder: tests in parallel would otherwise share one path and end each other's bus.
      const fs::path runtime = state.path() / "run";
      fs::create_directories(runtime);
      fs::permissions(runtime, fs::perms::owner_all);
      run_process({"/usr/bin/dbus-update-activation-environment", "XDG_RUNTIME_DIR=" + runtime.string()});
    }
    gtk_init_check(nullptr, nullptr);
    Gtk::Main::init_gtkmm_internals();
  }

  AppProbe make_app(bool minimized = false) {
    app.emplace(*new App(minimized));
    return *app;
  }

  std::optional<AppProbe> app;  // once made
};

}  // namespace rewindo::test
