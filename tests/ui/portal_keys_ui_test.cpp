// The window of a Wayland session shows the keys the desktop's shortcuts portal bound, or, where
// it binds none, the command lines to bind by hand.
#include <gtest/gtest.h>

#include "support/app_probe.h"
#include "support/app_window.h"
#include "support/shortcuts_portal.h"
#include "support/widget_tree.h"

namespace rewindo::test {
namespace {

using namespace std::chrono_literals;

class PortalKeysUiTest : public AppWindowTest {
 protected:
  // On the screen, not merely in the tree.
  bool shows_label(const std::string& text, bool whole = true) {
    for (auto* l : all<Gtk::Label>(app->window())) {
      const std::string shown = l->get_text();
      if ((whole ? shown == text : shown.find(text) != std::string::npos) && l->get_is_drawable())
        return true;
    }
    return false;
  }

  ShortcutsPortal portal;
  WaylandSessionEnv wayland{portal};
};

TEST_F(PortalKeysUiTest, ButtonsAndHintShowTheKeysTheDesktopBound) {
  portal.start_frontend();
  portal.set_mode("other");
  AppProbe a = make_app();
  ASSERT_TRUE(pump_until([&] { return shows_label("Salvar clipe   Ctrl+Alt+1"); }));
  EXPECT_TRUE(shows_label("Iniciar sessão   Ctrl+Alt+2"));
  EXPECT_TRUE(shows_label("Screenshot   Ctrl+Alt+3"));
  EXPECT_TRUE(shows_label("Ctrl+Alt+1 salva o clipe • Ctrl+Alt+3 screenshot • Ctrl+Alt+2 "
                          "grava/para sessão • feche a janela para a bandeja"));
  a.window().settings().set_expanded(true);
  EXPECT_FALSE(pump_until([&] { return shows_label("--action", false); }, 300ms));
}

TEST_F(PortalKeysUiTest, WithoutThePortalTheSettingsListTheCommandsToBind) {
  AppProbe a = make_app();
  a.window().settings().set_expanded(true);
  ASSERT_TRUE(pump_until([&] { return !a.window().settings().manual_binding().empty(); }));
  const std::string lines = a.window().settings().manual_binding();
  EXPECT_NE(lines.find("Salvar clipe: "), std::string::npos) << lines;
  EXPECT_NE(lines.find(" --action screenshot"), std::string::npos) << lines;
  EXPECT_TRUE(pump_until([&] { return shows_label(lines); }));
  EXPECT_TRUE(shows_label("Salvar clipe   F8"));
}

}  // namespace
}  // namespace rewindo::test
