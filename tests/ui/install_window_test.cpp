// The window that installs a missing recorder, under Xvfb, against the flatpak double: flatpak's
// progress on the bar, a failure with its error line and the commands to run by hand, a retry
// that installs, "Cancelar" and the frame's close, which leave no flatpak process behind.
#include "ui/install_window.h"

#include <fstream>

#include "recorder/engine.h"
#include "support/desktop.h"
#include "support/widget_tree.h"

namespace rewindo::test {
namespace {

using namespace std::chrono_literals;

bool init_gtk() {
  const bool ok = gtk_init_check(nullptr, nullptr);
  Gtk::Main::init_gtkmm_internals();
  return ok;
}

class InstallWindowTest : public DesktopTest {
 protected:
  void install_knobs(const char* install) {
    doubles.knobs(Json::parse(std::string(R"({"app_missing": true, "install": )") + install + "}"));
  }

  // The texts the window shows, top to bottom.
  std::vector<std::string> shown_texts() {
    std::vector<std::string> out;
    for (auto* label : all<Gtk::Label>(window))
      if (label->is_visible() && !dynamic_cast<Gtk::Button*>(label->get_parent()))
        out.push_back(label->get_text());
    return out;
  }
  bool shows(const std::string& text) {
    return pump_until([&] {
      const auto texts = shown_texts();
      return std::find(texts.begin(), texts.end(), text) != texts.end();
    });
  }
  // The labels of the buttons on show.
  std::vector<std::string> shown_buttons() {
    std::vector<std::string> out;
    for (auto* b : all<Gtk::Button>(window))
      if (b->is_visible()) out.push_back(b->get_label());
    return out;
  }
  void click(const std::string& label) {
    Gtk::Button& b = button(window, label);
    ASSERT_TRUE(b.is_visible()) << label;
    b.clicked();
  }
  // flatpak's process id and its helper's, once an installation runs.
  std::pair<pid_t, pid_t> install_pids() {
    const fs::path file = doubles.knobs_file().string() + ".install-pids";
    EXPECT_TRUE(pump_until([&] { return fs::exists(file); }));
    std::pair<pid_t, pid_t> pids{0, 0};
    std::ifstream(file) >> pids.first >> pids.second;
    return pids;
  }
  static bool gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string id, name, state;
    return !(stat >> id >> name >> state) || state == "Z";
  }

  const bool display = init_gtk();  // on the desktop's display, before the window
  std::vector<bool> ended;
  ui::InstallWindow window{[this](bool installed) { ended.push_back(installed); }};
};

TEST_F(InstallWindowTest, OffersToInstallOrToClose) {
  EXPECT_EQ(window.get_title(), "GPU Screen Recorder não encontrado");
  EXPECT_EQ(shown_buttons(), (std::vector<std::string>{"Fechar", "Instalar"}));
  EXPECT_EQ(window.get_default_widget(), &button(window, "Instalar"));  // Enter installs
  click("Fechar");
  EXPECT_EQ(ended, std::vector<bool>{false});
  EXPECT_FALSE(window.is_visible());
  EXPECT_TRUE(doubles.recorder_commands().empty());
}

TEST_F(InstallWindowTest, AFailureShowsFlatpaksErrorAndTheCommandsThenARetryInstalls) {
  install_knobs(R"({"fail": 1, "step_delay": 0.2})");
  click("Instalar");
  auto& bar = *all<Gtk::ProgressBar>(window).front();
  ASSERT_TRUE(pump_until([&] { return bar.get_fraction() > 0; }));
  EXPECT_TRUE(bar.is_visible());
  EXPECT_EQ(shown_buttons(), std::vector<std::string>{"Cancelar"});
  EXPECT_EQ(bar.get_text(), std::to_string(std::lround(bar.get_fraction() * 100)) + "%");

  ASSERT_TRUE(shows("A instalação falhou."));
  EXPECT_TRUE(shows("O flatpak respondeu: error: Failed to install org.freedesktop.Platform: "
                    "While fetching https://dl.flathub.org/repo/objects/ab/cd.filez: Could not "
                    "connect: Network is unreachable"));
  EXPECT_TRUE(shows("flatpak remote-add --user --if-not-exists flathub "
                    "https://dl.flathub.org/repo/flathub.flatpakrepo\n"
                    "flatpak install --user -y flathub com.dec05eba.gpu_screen_recorder"));
  EXPECT_FALSE(bar.is_visible());
  EXPECT_EQ(shown_buttons(), (std::vector<std::string>{"Fechar", "Instalar"}));
  EXPECT_TRUE(ended.empty());
  EXPECT_FALSE(flatpak_ok());

  click("Instalar");
  ASSERT_TRUE(pump_until([&] { return !ended.empty(); }, 20s));
  EXPECT_EQ(ended, std::vector<bool>{true});
  EXPECT_FALSE(window.is_visible());
  EXPECT_TRUE(flatpak_ok());
}

// "Cancelar" ends flatpak, and one that ignores SIGTERM once the grace period is over.
TEST_F(InstallWindowTest, CancelEndsFlatpakAndOffersAgain) {
  const fs::path pids_file = doubles.knobs_file().string() + ".install-pids";
  for (const bool ignores : {false, true}) {
    SCOPED_TRACE(ignores ? "flatpak ignores SIGTERM" : "flatpak ends on SIGTERM");
    install_knobs(ignores ? R"({"step_delay": 5, "ignore_sigterm": true})" : R"({"step_delay": 5})");
    fs::remove(pids_file);
    click("Instalar");
    const auto [flatpak, helper] = install_pids();
    click("Cancelar");
    ASSERT_TRUE(pump_until([&] { return shows("Instalação cancelada. Ela pode ser iniciada de novo."); },
                           15s));
    EXPECT_TRUE(gone(flatpak));
    EXPECT_TRUE(wait_until([&] { return gone(helper); }, 5s));
    EXPECT_EQ(shown_buttons(), (std::vector<std::string>{"Fechar", "Instalar"}));
    EXPECT_TRUE(ended.empty());
    EXPECT_FALSE(flatpak_ok());
  }
}

// The commands to run by hand break between words only: the address stays on one line.
TEST_F(InstallWindowTest, TheCommandsKeepTheAddressWhole) {
  install_knobs(R"({"fail": 1})");
  click("Instalar");
  ASSERT_TRUE(shows("A instalação falhou."));
  const std::string address = "https://dl.flathub.org/repo/flathub.flatpakrepo";
  Gtk::Label* commands = nullptr;
  for (auto* label : all<Gtk::Label>(window))
    if (label->get_text().find(address) != std::string::npos) commands = label;
  ASSERT_NE(commands, nullptr);
  const int start = static_cast<int>(commands->get_text().raw().find(address));
  const int end = start + static_cast<int>(address.size());
  bool whole = false;
  for (const auto& line : commands->get_layout()->get_lines())
    whole |= line->get_start_index() <= start && end <= line->get_start_index() + line->get_length();
  EXPECT_TRUE(whole);
  if (const char* shot = std::getenv("REWINDO_SHOT")) {
    pump_until([] { return false; }, 500ms);  // drawn
    run_process({"/usr/bin/import", "-window", "root", shot});
  }
}

// The frame's close (or a quit request) during an installation ends flatpak first.
TEST_F(InstallWindowTest, ClosingWhileInstallingCancelsFirst) {
  install_knobs(R"({"step_delay": 5})");
  click("Instalar");
  const auto [flatpak, helper] = install_pids();
  window.close_window();
  EXPECT_TRUE(ended.empty());  // not before flatpak has ended
  ASSERT_TRUE(pump_until([&] { return !ended.empty(); }));
  EXPECT_EQ(ended, std::vector<bool>{false});
  EXPECT_TRUE(gone(flatpak));
  EXPECT_TRUE(wait_until([&] { return gone(helper); }, 5s));
}

}  // namespace
}  // namespace rewindo::test
