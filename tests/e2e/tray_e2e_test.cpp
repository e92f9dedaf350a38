// The real program on a desktop with a StatusNotifier watcher and host: its tray icon is an
// item on the session bus, read and clicked here the way a panel does it.
#include <gtest/gtest.h>

#include <regex>

#include "e2e/app_fixture.h"
#include "support/tray_hosts.h"

namespace rewindo::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* ITEM = "org.kde.StatusNotifierItem";
constexpr const char* MENU = "com.canonical.dbusmenu";

class StatusNotifierTray : public AppTest {
 protected:
  // The program's item, once it has registered with the watcher.
  StatusNotifierItemAddress item() {
    std::vector<StatusNotifierItemAddress> items;
    EXPECT_TRUE(wait_until([&] { return !(items = host.items()).empty(); }, 20s));
    return items.empty() ? StatusNotifierItemAddress{} : items[0];
  }
  std::string property(const StatusNotifierItemAddress& at, const std::string& name) {
    return bus_property(at.bus, at.path, ITEM, name).value_or("");
  }
  // The menu's entries as the host reads them: id and label, in order.
  std::vector<std::pair<std::string, std::string>> menu(const StatusNotifierItemAddress& at) {
    const auto r =
        bus_call(at.bus, menu_path(at), std::string(MENU) + ".GetLayout", {"0", "int32 -1", "[]"});
    EXPECT_TRUE(r.ok()) << r.err;
    static const std::regex entry(R"(<\((\d+), \{[^}]*'label': <'([^']*)'>)");
    std::vector<std::pair<std::string, std::string>> out;
    for (std::sregex_iterator it(r.out.begin(), r.out.end(), entry), stop; it != stop; ++it)
      out.emplace_back((*it)[1].str(), (*it)[2].str());
    return out;
  }
  // A click on the entry with this label, as the host sends it.
  void click(const StatusNotifierItemAddress& at, const std::string& label) {
    for (const auto& [id, text] : menu(at))
      if (text == label) {
        const auto r = bus_call(at.bus, menu_path(at), std::string(MENU) + ".Event",
                                {id, "'clicked'", "<0>", "0"});
        EXPECT_TRUE(r.ok()) << r.err;
        return;
      }
    ADD_FAILURE() << "no entry " << label;
  }
  std::string menu_path(const StatusNotifierItemAddress& at) {
    const std::string path = property(at, "Menu");  // 'objectpath' or objectpath 'objectpath'
    const auto open = path.find('\''), close = path.rfind('\'');
    return open == close ? path : path.substr(open + 1, close - open - 1);
  }

  StatusNotifierHost host;
};

TEST_F(StatusNotifierTray, ItemShowsTheProgramWithTheTrayMenu) {
  start_app({"--minimized"});
  const auto at = item();
  EXPECT_EQ(property(at, "Id"), "'rewindo'");
  EXPECT_EQ(property(at, "Status"), "'Active'");
  EXPECT_EQ(property(at, "Title"), "'Rewindo — F8 salva clipe'");
  EXPECT_EQ(property(at, "IconName"), "'" + (build_dir() / "icon.png").string() + "'");
  std::vector<std::string> labels;
  for (const auto& [id, label] : menu(at)) labels.push_back(label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Salvar clipe (F8)", "Iniciar/parar sessão (F9)",
                                              "Screenshot (F7)", "Abrir Rewindo Chat",
                                              "Mostrar Rewindo", "Sair"}));
  EXPECT_TRUE(visible_windows().empty());
}

TEST_F(StatusNotifierTray, MenuEntriesRunTheirActions) {
  start_app({"--minimized"});
  const auto at = item();
  click(at, "Mostrar Rewindo");
  EXPECT_TRUE(wait_until([&] { return !visible_windows().empty(); }));
  click(at, "Salvar clipe (F8)");
  EXPECT_TRUE(wait_until(
      [&] {
        for (const auto& [title, body] : doubles.notifications())
          if (title == "Clipe salvo" || title == "Falha ao salvar clipe") return true;
        return false;
      },
      20s))
      << ::testing::PrintToString(doubles.notifications());
  click(at, "Sair");
  ASSERT_TRUE(app->wait_for(20s));
  EXPECT_EQ(app->exit_code(), 0);
}

TEST_F(StatusNotifierTray, MiddleClickOnTheItemShowsTheWindow) {
  start_app({"--minimized"});
  const auto at = item();
  const auto r = bus_call(at.bus, at.path, std::string(ITEM) + ".SecondaryActivate", {"0", "0"});
  EXPECT_TRUE(r.ok()) << r.err;
  EXPECT_TRUE(wait_until([&] { return !visible_windows().empty(); }));
}

}  // namespace
}  // namespace rewindo::test
