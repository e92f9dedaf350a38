// Global keys of the real program in a Wayland session (GTK itself on Xvfb): the desktop's
// shortcuts portal (the real xdg-desktop-portal frontend with our backend) binds them, and a key
// press there saves a clip through the recorder double; without the portal the key daemon runs.
#include <gtest/gtest.h>

#include "e2e/app_fixture.h"
#include "support/shortcuts_portal.h"

namespace rewindo::test {
namespace {

using namespace std::chrono_literals;

class PortalKeysAppTest : public AppTest {
 protected:
  PortalKeysAppTest() {
    Json cfg = saved();
    cfg["extra_hotkeys"] = Json::parse(R"([{"key": "shift + F8", "seconds": 10}])");
    write_settings(cfg);
  }
  ~PortalKeysAppTest() override {
    if (app) stop_app();
  }

  bool daemon_runs() const {
    return !tool({"pgrep", "-f", "xbindkeys -f " + paths().xbindkeysrc.string()}).out.empty();
  }

  size_t clips() const {
    return std::distance(fs::directory_iterator(library() / "Clipes"), fs::directory_iterator());
  }

  ShortcutsPortal portal;
  WaylandSessionEnv wayland{portal};
};

TEST_F(PortalKeysAppTest, TheDesktopsKeyPressSavesAClip) {
  portal.start_frontend();
  start_app();
  ASSERT_TRUE(wait_until([&] { return portal.binds().size() == 1; }, 20s));
  EXPECT_NE(portal.binds()[0].find("extra-1=SHIFT+F8|Salvar os últimos 10 s"), std::string::npos);
  EXPECT_FALSE(daemon_runs());
  portal.activate("clip");  // nothing runs yet: this starts the recorder
  ASSERT_TRUE(wait_notified("Falha ao salvar clipe",
                            "replay reiniciado; tente de novo em alguns segundos"));
  portal.activate("clip");
  ASSERT_TRUE(wait_until([&] { return clips() == 1; }, 30s));
  const auto requests = recorder_requests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "save-replay"), 1);
}

TEST_F(PortalKeysAppTest, WithoutThePortalTheKeyDaemonRunsAndTheUserIsTold) {
  start_app();
  ASSERT_TRUE(wait_notified("Atalhos globais indisponíveis",
                            "O desktop não vinculou F8, F9 e F7; elas só funcionam em janelas "
                            "X11. Vincule os comandos mostrados em Configurações nos atalhos de "
                            "teclado do desktop."));
  EXPECT_TRUE(wait_until([&] { return daemon_runs(); }));
  const std::string log = read_text_file(paths().app_log).value_or("");
  EXPECT_NE(log.find("global shortcuts portal unavailable: "), std::string::npos) << log;
}

}  // namespace
}  // namespace rewindo::test
