// The window of a Wayland session shows the keys the desktop's shortcuts portal bound, or, where
// it binds none, the command lines to bind by hand.
#include <gtest/gtest.h>

#include "support/app_probe.h"
#include "support/app_window.h"
#include "support/shortcuts_portal.h"
#include "support/widget_tree.h"
#include "ui/settings_panel.h"

namespace rewindo::test {
namespace {

using namespace std::chrono_literals;
using ui::TrayIcon;

// Fixture for a Wayland session with a shortcuts portal under the test's control. A test that
// wants keys bound starts the portal's front end and picks its mode before make_app(); one that
// leaves it unstarted gets the manual commands.
class PortalKeysUiTest : public AppWindowTest {
 protected:
  // On the screen, not merely in the tree.
  bool shows_label(const std::string& text, bool whole = true) {
    // With `whole` the text must match exactly; without it a fragment is enough. A label inside a
    // collapsed expander is not drawable, so it does not count.
    for (auto* l : all<Gtk::Label>(app->window())) {
      const std::string shown = l->get_text();
      if ((whole ? shown == text : shown.find(text) != std::string::npos) && l->get_is_drawable())
        return true;
    }
    return false;
  }

  ShortcutsPortal portal;
  // Takes the portal by reference, so it is declared after it: built later and destroyed first.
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
  // Opened first, because a command list hidden in a collapsed panel would make the next check
  // pass for the wrong reason.
  a.window().settings().set_expanded(true);
  EXPECT_FALSE(pump_until([&] { return shows_label("--action", false); }, 300ms));
}

// Labels of the first three entries of the tray menu. The caller owns the menu that tray.menu()
// returns, so the labels are copied out before it is deleted; each call asks for a new one, which
// lets a later call see changed keys.
std::vector<std::string> capture_entries(TrayIcon& tray) {
  Gtk::Menu* menu = tray.menu();
  std::vector<std::string> labels;
  for (auto* child : menu->get_children())
    if (labels.size() < 3) labels.push_back(dynamic_cast<Gtk::MenuItem*>(child)->get_label());
  delete menu;
  return labels;
}

// Beyond the capture card, every text that names a key names those the desktop bound, and
// follows a change made in the desktop's settings.
TEST_F(PortalKeysUiTest, EveryTextNamesTheKeysTheDesktopBound) {
  portal.start_frontend();
  portal.set_mode("other");
  AppProbe a = make_app();
  ASSERT_TRUE(pump_until([&] { return shows_label("Salvar clipe   Ctrl+Alt+1"); }));
  EXPECT_EQ(
      capture_entries(a.tray()),
      (std::vector<std::string>{"Salvar clipe (Ctrl+Alt+1)", "Iniciar/parar sessão (Ctrl+Alt+2)",
                                "Screenshot (Ctrl+Alt+3)"}));
  EXPECT_EQ(a.tray().tooltip(), "Rewindo — Ctrl+Alt+1 salva clipe");
  EXPECT_TRUE(pump_until(
      [&] { return shows_label("Nenhum clipe ainda. Pressione Ctrl+Alt+1 para salvar."); }));
  // Renders the state with no status available, whose detail line names the key that forces a
  // start.
  a.render_status(std::nullopt);
  EXPECT_EQ(a.window().replay().detail(),
            "inicia com jogo/programa em tela cheia • Ctrl+Alt+1 força");
  // Names the session key, Ctrl+Alt+2, where the texts above name the clip key, Ctrl+Alt+1.
  EXPECT_EQ(ui::end_session_text(a.window().replay().keys()),
            "Aplicar as configurações reinicia o gravador: a sessão é encerrada e salva, como "
            "pelo Ctrl+Alt+2.");

  // Only the clip trigger changes, while the application runs. The tooltip serves as the signal
  // that the change has arrived; the menu and the empty library's hint are then checked without
  // further waiting.
  portal.change_trigger("clip", "Super+C");
  ASSERT_TRUE(pump_until([&] { return a.tray().tooltip() == "Rewindo — Super+C salva clipe"; }));
  EXPECT_EQ(capture_entries(a.tray())[0], "Salvar clipe (Super+C)");
  EXPECT_TRUE(shows_label("Nenhum clipe ainda. Pressione Super+C para salvar."));
  // The detail is read after a new rendering, which must use the changed key.
  a.render_status(std::nullopt);
  EXPECT_EQ(a.window().replay().detail(), "inicia com jogo/programa em tela cheia • Super+C força");
}

TEST_F(PortalKeysUiTest, WithoutThePortalTheSettingsListTheCommandsToBind) {
  AppProbe a = make_app();
  a.window().settings().set_expanded(true);
  // The list is filled in some time after start-up, so it is awaited before being copied.
  ASSERT_TRUE(pump_until([&] { return !a.window().settings().manual_binding().empty(); }));
  const std::string lines = a.window().settings().manual_binding();
  EXPECT_NE(lines.find("Salvar clipe: "), std::string::npos) << lines;
  EXPECT_NE(lines.find(" --action screenshot"), std::string::npos) << lines;
  EXPECT_TRUE(pump_until([&] { return shows_label(lines); }));
  // With nothing bound by the portal, the capture button shows F8.
  EXPECT_TRUE(shows_label("Salvar clipe   F8"));
}

}  // namespace
}  // namespace rewindo::test
