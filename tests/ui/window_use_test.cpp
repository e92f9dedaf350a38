// The window as a user meets it, in-process under Xvfb with openbox: real key presses through
// xdotool with the accessibility bridge on, as on a desktop, and the widgets driven as a user
// drives them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/paths.h"
#include "support/doubles.h"
#include "support/test_env.h"
#include "support/widget_tree.h"
#include "ui/app.h"

namespace rewindo::test {
namespace {

using ui::App;
using namespace std::chrono_literals;

class UserWindow : public ::testing::Test {
 protected:
  UserWindow() {
    ::unsetenv("NO_AT_BRIDGE");
    sandbox.link_real("xrandr");
    cfg["base_dir"] = (state.path() / "Rewindo").string();
  }

  // Builds the program's window once the settings are written, and waits until it has the
  // keyboard.
  App& start() {
    fs::create_directories(paths().cfg_dir);
    write_file_atomic(paths().cfg_file, dump_json(cfg));
    gtk_init_check(nullptr, nullptr);
    Gtk::Main::init_gtkmm_internals();
    app = new App(false);
    EXPECT_TRUE(pump_until([&] { return app->window().is_active(); }));
    return *app;
  }

  // Real key presses, as xdotool types them, then the main loop until they are handled.
  static void keys(const std::vector<std::string>& names) {
    Argv argv{"/usr/bin/xdotool", "key", "--delay", "20"};
    argv.insert(argv.end(), names.begin(), names.end());
    ASSERT_TRUE(run_process(argv).ok());
    settle();
  }
  // Tabs until the widget has the focus (at most once round the window).
  static bool tab_to(App& a, Gtk::Widget& w) {
    for (int i = 0; i < 40 && a.window().get_focus() != &w; ++i) keys({"Tab"});
    return a.window().get_focus() == &w;
  }
  static void settle() {
    const auto until = std::chrono::steady_clock::now() + 150ms;
    pump_until([&] { return std::chrono::steady_clock::now() > until; });
  }

  Json saved() { return *read_json_file(paths().cfg_file); }

  Json cfg = Json::object();
  TempDir state;
  XSession x{true};
  PathSandbox sandbox;
  Doubles doubles{sandbox, state.path()};
  App* app = nullptr;
};

// Tab walks the window's whole focus chain; a closed panel's controls are never on it, and
// opening the panel with the keyboard puts them there.
TEST_F(UserWindow, TabNeverReachesTheControlsOfAClosedPanel) {
  App& a = start();
  Gtk::Expander& settings = a.window().settings();
  Gtk::Expander& cloud = a.window().cloud();
  std::vector<Gtk::Widget*> focused;
  a.window().signal_set_focus().connect([&](Gtk::Widget* w) { focused.push_back(w); });
  keys(std::vector<std::string>(40, "Tab"));
  auto inside = [&](Gtk::Expander& panel) {
    return std::count_if(focused.begin(), focused.end(), [&](Gtk::Widget* w) {
      return w && w != &panel && w->is_ancestor(panel);
    });
  };
  EXPECT_NE(std::find(focused.begin(), focused.end(), &settings), focused.end());
  EXPECT_NE(std::find(focused.begin(), focused.end(), &cloud), focused.end());
  EXPECT_EQ(inside(settings), 0);
  EXPECT_EQ(inside(cloud), 0);

  ASSERT_TRUE(tab_to(a, settings));
  keys({"space"});
  keys({"Tab"});
  EXPECT_TRUE(settings.get_expanded());
  EXPECT_EQ(inside(settings), 1);
  EXPECT_EQ(inside(cloud), 0);
}

}  // namespace
}  // namespace rewindo::test
