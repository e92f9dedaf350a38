// The provider login as the window shows it, under Xvfb: the login button and its status, the
// login dialog, the end of a login, and the terminal for rclone's own configuration. rclone is
// the login double (tests/doubles/rclone-token), which plays the browser half and hands every
// other call to the real rclone.
#include <gtest/gtest.h>

#include "core/config.h"
#include "core/paths.h"
#include "support/app_window.h"

namespace rewindo::test {
namespace {

using namespace std::chrono_literals;

// The address the login double is expected to hand over. The first test looks for this same text
// in the link button, the selectable label, the clipboard and the browser's command line.
const std::string ADDRESS = "http://127.0.0.1:53682/auth?state=fake-state";
// Given to the double through FAKE_RCLONE_TOKEN. Both values contain "fake-ui", so one search of
// the application log covers the access token and the refresh token alike.
const std::string TOKEN = R"({"access_token":"ya29.fake-ui","refresh_token":"1//fake-ui-refresh"})";

// Fixture that starts the application with the login double in place of rclone and with rclone's
// configuration, the token and the terminal log all under the test's own state directory. The
// double waits by default; a test that wants another ending sets FAKE_RCLONE_AUTHORIZE before it
// starts the login.
class LoginWindow : public AppWindowTest {
 protected:
  LoginWindow() {
    fs::create_symlink(doubles_dir() / "rclone-token", sandbox.dir() / "rclone");
    ::setenv("RCLONE_CONFIG", (state.path() / "rclone.conf").c_str(), 1);
    ::setenv("FAKE_RCLONE_TOKEN", TOKEN.c_str(), 1);
    ::setenv("FAKE_RCLONE_AUTHORIZE", "wait", 1);
    ::setenv("FAKE_TERMINAL_LOG", terminal_log().c_str(), 1);
    // Comes last, so that the application starts with the link and the variables already set.
    make_app();
  }

  ui::CloudPanel& cloud() { return app->window().cloud(); }

  // The button's label changes with the state of the login, so either text identifies it; a panel
  // showing neither throws.
  Gtk::Button& login_button() {
    for (auto* b : all<Gtk::Button>(cloud()))
      if (b->get_label() == "Entrar com link" || b->get_label() == "Cancelar login") return *b;
    throw std::runtime_error("no login button");
  }

  // The login dialogs on screen.
  static std::vector<Gtk::Dialog*> login_dialogs() {
    std::vector<Gtk::Dialog*> out;
    for (auto* w : Gtk::Window::list_toplevels())
      if (auto* d = dynamic_cast<Gtk::Dialog*>(w);
          d && d->get_visible() && d->get_title() == "Login no provedor")
        out.push_back(d);
    return out;
  }
  // Runs the main loop until a dialog appears, then insists on exactly one. After a time-out the
  // list is empty and the size check throws, so front() is not reached on an empty vector.
  static Gtk::Dialog& the_dialog() {
    EXPECT_TRUE(pump_until([] { return !login_dialogs().empty(); }));
    const auto dialogs = login_dialogs();
    if (dialogs.size() != 1) throw std::runtime_error("not one login dialog");
    return *dialogs.front();
  }

  bool status_is(const std::string& text) {
    return pump_until([&] { return cloud().login_status() == text; });
  }
  bool notified(const std::string& title, const std::string& body) {
    return wait_until([&] { return doubles.notified(title, body); });
  }
  // Looks once, without waiting, so a false result means something only after the main loop has
  // had time to deliver a notification.
  bool notified_title(const std::string& title) {
    for (const auto& [t, body] : doubles.notifications())
      if (t == title) return true;
    return false;
  }
  std::vector<Argv> terminals() const {
    std::vector<Argv> out;
    for (const auto& line : read_lines(terminal_log()))
      out.push_back(Json::parse(line).get<Argv>());
    return out;
  }
  fs::path terminal_log() const { return state.path() / "terminal.log"; }
};

TEST_F(LoginWindow, TheButtonStartsAndCancelsAndTheDialogShowsTheAddressOnce) {
  Gtk::Button& login = login_button();
  login.clicked();
  // Label and status are read with no main loop run in between: the click itself must change both.
  EXPECT_EQ(login.get_label(), "Cancelar login");
  EXPECT_EQ(cloud().login_status(), "aguardando autorização no navegador...");

  Gtk::Dialog& dialog = the_dialog();
  // Not modal, so the main window stays usable and its own button can still cancel the login.
  EXPECT_FALSE(dialog.get_modal());
  EXPECT_EQ(dialog.get_transient_for(), &app->window());
  std::vector<std::string> seen;
  for (auto* w : dialog.get_content_area()->get_children()) {
    // Gtk::LinkButton derives from Gtk::Button, so it has to be tried first; otherwise the link
    // would be recorded without its address.
    if (auto* link = dynamic_cast<Gtk::LinkButton*>(w))
      seen.push_back("[" + link->get_label() + "] -> " + link->get_uri());
    else if (auto* b = dynamic_cast<Gtk::Button*>(w))
      seen.push_back("[" + b->get_label() + "]");
    else if (auto* l = dynamic_cast<Gtk::Label*>(w))
      seen.push_back(l->get_text() + (l->get_selectable() ? " (selectable)" : ""));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"Abra o link para autorizar o Rewindo:",
                                            "[Abrir link de autorização] -> " + ADDRESS,
                                            ADDRESS + " (selectable)", "[Copiar link]"}));
  EXPECT_NE(dialog.get_widget_for_response(Gtk::RESPONSE_CANCEL), nullptr);
  // The browser is started as a separate process, so its log line is awaited before at(0) reads
  // it.
  EXPECT_TRUE(wait_until([&] { return !read_lines(doubles.open_log()).empty(); }));
  EXPECT_EQ(Json::parse(read_lines(doubles.open_log()).at(0)), (Json{"xdg-open", ADDRESS}));

  button(dialog, "Copiar link").clicked();
  EXPECT_EQ(Gtk::Clipboard::get(GDK_SELECTION_CLIPBOARD)->wait_for_text(), ADDRESS);
  app->port().show_login_link("http://127.0.0.1:1/auth?state=other");  // a second address
  // The condition is never true, so this simply runs the main loop for the full 200 ms, time
  // enough for a second dialog or browser to show up.
  pump_until([] { return false; }, 200ms);
  EXPECT_EQ(login_dialogs().size(), 1u);
  EXPECT_EQ(read_lines(doubles.open_log()).size(), 1u);

  login.clicked();
  EXPECT_EQ(login.get_label(), "Entrar com link");
  EXPECT_EQ(cloud().login_status(), "cancelado");
  EXPECT_TRUE(pump_until([] { return login_dialogs().empty(); }));
  // Gives the result of the ended authorization time to arrive; it must neither replace
  // "cancelado" nor raise a notification.
  pump_until([] { return false; }, 500ms);
  EXPECT_EQ(cloud().login_status(), "cancelado") << "the ended authorization finished it again";
  EXPECT_FALSE(notified_title("Login"));
}

TEST_F(LoginWindow, ClosingTheDialogKeepsTheLoginAndItsCancelButtonEndsIt) {
  app->on_hotkey("oauth:");
  the_dialog().response(Gtk::RESPONSE_DELETE_EVENT);  // closed by the window frame
  EXPECT_TRUE(pump_until([] { return login_dialogs().empty(); }));
  EXPECT_EQ(login_button().get_label(), "Cancelar login");
  EXPECT_EQ(cloud().login_status(), "aguardando autorização no navegador...");

  app->on_hotkey("oauth-cancel");
  EXPECT_EQ(cloud().login_status(), "cancelado");
  EXPECT_EQ(login_button().get_label(), "Entrar com link");

  // A fresh login after a cancelled one must get a dialog again, this time ended from the dialog's
  // own button.
  app->on_hotkey("oauth:dropbox");
  auto* cancel = the_dialog().get_widget_for_response(Gtk::RESPONSE_CANCEL);
  ASSERT_NE(cancel, nullptr);
  dynamic_cast<Gtk::Button*>(cancel)->clicked();
  EXPECT_EQ(cloud().login_status(), "cancelado");
  EXPECT_EQ(login_button().get_label(), "Entrar com link");
  EXPECT_TRUE(pump_until([] { return login_dialogs().empty(); }));
  EXPECT_FALSE(notified_title("Login"));
}

TEST_F(LoginWindow, ASuccessfulLoginAddsTheDefaultDestinationAndTurnsUploadsOn) {
  ::setenv("FAKE_RCLONE_AUTHORIZE", "token", 1);
  for (int round = 0; round < 2; ++round) {  // the second one updates the remote it made
    login_button().clicked();
    // The click puts the waiting text back at once, so in the second round this cannot be
    // satisfied by the text left from the first.
    ASSERT_TRUE(status_is("conectado: gdrive:Rewindo"));
    EXPECT_EQ(login_button().get_label(), "Entrar com link");
    EXPECT_TRUE(pump_until([] { return login_dialogs().empty(); }));
  }
  // Still one entry after two logins: the second must not add a duplicate destination.
  EXPECT_EQ(saved()["targets"].dump(),
            R"([{"remote":"gdrive:Rewindo","enabled":true,"default":true}])");
  EXPECT_EQ(saved()["cloud_enabled"], true);
  EXPECT_TRUE(
      dynamic_cast<Gtk::CheckButton&>(button(cloud(), "Enviar automaticamente")).get_active());
  std::vector<std::string> rows;
  for (auto* l : all<Gtk::Label>(cloud().target_rows())) rows.push_back(l->get_text());
  EXPECT_EQ(rows, (std::vector<std::string>{"gdrive:Rewindo", "Ativo", "Padrão", "Remover"}));
  EXPECT_TRUE(notified("Login concluído", "remoto gdrive:Rewindo configurado"));
  EXPECT_TRUE(notified("Nuvem", "configuração salva"));
  // Asks the real rclone directly, past the double, to show that the token was stored unchanged in
  // the configuration.
  const auto conf = run_process({"/usr/bin/rclone", "config", "dump"});
  EXPECT_EQ(Json::parse(conf.out)["gdrive"]["token"], TOKEN);
  for (const auto& line : read_lines(paths().app_log))
    EXPECT_EQ(line.find("fake-ui"), std::string::npos) << line;
}

TEST_F(LoginWindow, AFailedLoginSaysWhyAndChangesNothing) {
  ::setenv("FAKE_RCLONE_AUTHORIZE", "none", 1);
  app->on_hotkey("oauth:onedrive");
  ASSERT_TRUE(status_is("token não recebido (login cancelado?)"));
  EXPECT_TRUE(notified("Login", "token não recebido (login cancelado?)"));
  EXPECT_EQ(login_button().get_label(), "Entrar com link");
  // The keys must be absent altogether, not merely empty or false.
  EXPECT_FALSE(saved().contains("targets"));
  EXPECT_FALSE(saved().contains("cloud_enabled"));
}

TEST_F(LoginWindow, QuittingEndsTheAuthorizationWithoutFinishingTheLogin) {
  login_button().clicked();
  the_dialog();
  // Queued as an idle callback so that quitting happens inside the gtk_main() below, which then
  // returns.
  Glib::signal_idle().connect_once([&] { app->quit_app(); });
  gtk_main();
  EXPECT_TRUE(wait_until([] { return own_children({"sleep", "600"}).empty(); }));
  pump_until([] { return false; }, 500ms);
  // The waiting text must survive: a changed status would mean that the login's ending still ran
  // after the quit.
  EXPECT_EQ(cloud().login_status(), "aguardando autorização no navegador...");
  EXPECT_FALSE(notified_title("Login"));
}

TEST_F(LoginWindow, TheProviderConfigurationOpensATerminalElseSaysHow) {
  Gtk::Button& configure = button(cloud(), "Configurar provedor (rclone config)");
  configure.clicked();
  EXPECT_TRUE(notified("Rewindo", "abra o terminal e rode: rclone config"));
  EXPECT_TRUE(terminals().empty());

  // The same button is tried again once a terminal can be found, with no restart of the
  // application.
  sandbox.link_double("x-terminal-emulator");
  configure.clicked();
  EXPECT_TRUE(wait_until([&] { return !terminals().empty(); }));
  // "rclone config" is one single argument after -e, not two.
  EXPECT_EQ(terminals(), (std::vector<Argv>{{"x-terminal-emulator", "-e", "rclone config"}}));
}

}  // namespace
}  // namespace rewindo::test
