// The real program started without the recorder, against the flatpak double: from the menu it
// offers to install it (keys through xdotool) and then goes on; at login it stays as it was.
#include <gtest/gtest.h>

#include <sstream>

#include "e2e/app_fixture.h"
#include "recorder/engine.h"
#include "recorder/recorder_install.h"

namespace rewindo::test {
namespace {

using namespace std::chrono_literals;

const std::string TITLE = "GPU Screen Recorder não encontrado";
const std::string PRINTED =
    "GPU Screen Recorder não encontrado. flatpak install flathub com.dec05eba.gpu_screen_recorder\n";

class InstallAppTest : public AppTest {
 protected:
  InstallAppTest() { doubles.knobs(Json::parse(R"({"app_missing": true})")); }

  void start_without_recorder() {
    ProcessOptions o;
    o.output = Output::AppendToFile;
    o.output_file = state.path() / "app.out";
    app = spawn_process({exe().string()}, o);
  }
  // The install window on screen, if any.
  std::string shown_install_window() const {
    std::string id;
    std::istringstream(tool({"xdotool", "search", "--onlyvisible", "--name", TITLE}).out) >> id;
    return id;
  }
  // The same, once it is there.
  std::string install_window() const {
    std::string id;
    wait_until([&] { return !(id = shown_install_window()).empty() || app->has_exited(); }, 20s);
    return id;
  }
  void press_in(const std::string& window, const std::string& key) {
    tool({"xdotool", "windowactivate", "--sync", window});
    tool({"xdotool", "key", key});
  }
  std::vector<Argv> install_commands() const {
    auto commands = doubles.recorder_commands();
    std::erase_if(commands, [](const Argv& argv) { return argv.at(1) == "info"; });
    return commands;
  }
};

TEST_F(InstallAppTest, AStartFromTheMenuInstallsTheRecorderAndGoesOn) {
  start_without_recorder();
  const std::string window = install_window();
  ASSERT_FALSE(window.empty()) << app_output();
  EXPECT_NE(app_output().find(PRINTED), std::string::npos);
  EXPECT_TRUE(wait_notified("Rewindo", "Instale o GPU Screen Recorder (flatpak) primeiro"));
  // The program's icon and its dark look, as the main window has them.
  const std::string icon = tool({"xprop", "-id", window, "-len", "8", "_NET_WM_ICON"}).out;
  EXPECT_NE(icon.find("Icon ("), std::string::npos) << icon.substr(0, 200);
  const fs::path shot = state.path() / "install.png";
  ASSERT_TRUE(tool({"import", "-window", window, shot.string()}).ok());
  EXPECT_LT(std::stod(tool({"convert", shot.string(), "-format", "%[fx:mean]", "info:"}).out), 0.3);

  press_in(window, "Return");  // "Instalar" is the default
  ASSERT_TRUE(wait_until([&] { return fs::exists(paths().control_sock) || app->has_exited(); },
                         30s));
  ASSERT_FALSE(app->has_exited()) << app_output();
  EXPECT_TRUE(wait_until([&] { return !visible_windows().empty(); }));
  EXPECT_TRUE(shown_install_window().empty());
  const auto commands = install_commands();
  ASSERT_GE(commands.size(), 2u);
  EXPECT_EQ(commands[0], recorder_install_commands()[0]);
  EXPECT_EQ(commands[1], recorder_install_commands()[1]);
  EXPECT_TRUE(flatpak_ok());
  EXPECT_EQ(stop_app(), 0);
}

// A second start shows the window that is there; closing it ends the start as before.
TEST_F(InstallAppTest, ClosingTheWindowEndsTheStart) {
  start_without_recorder();
  const std::string window = install_window();
  ASSERT_FALSE(window.empty()) << app_output();
  const auto second = run_rewindo({});
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_EQ(second.out, PRINTED);
  EXPECT_FALSE(app->has_exited());

  press_in(window, "alt+F4");  // the window manager's close
  ASSERT_TRUE(app->wait_for(10s));
  EXPECT_EQ(app->exit_code(), 1);
  EXPECT_TRUE(install_commands().empty());
}

TEST_F(InstallAppTest, AtLoginItOnlyTellsAsBefore) {
  const auto r = run_rewindo({"--minimized"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, PRINTED);
  EXPECT_TRUE(wait_notified("Rewindo", "Instale o GPU Screen Recorder (flatpak) primeiro"));
  EXPECT_TRUE(install_commands().empty());
  EXPECT_FALSE(fs::exists(paths().cache));
}

}  // namespace
}  // namespace rewindo::test
