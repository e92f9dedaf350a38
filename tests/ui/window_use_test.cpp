// The window as a user meets it, in-process under Xvfb with openbox: real key presses through
// xdotool with the accessibility bridge on, as on a desktop, and the widgets driven as a user
// drives them.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "control/app_exec.h"
#include "control/hotkeys.h"
#include "core/config.h"
#include "core/paths.h"
#include "support/app_window.h"
#include "support/test_media.h"
#include "ui/item_dialogs.h"
#include "ui/library_grid.h"

namespace rewindo::test {
namespace {

using ui::MainWindow;
using namespace std::chrono_literals;

// The main loop for a moment: the events already sent are handled, and the window redrawn.
void settle() {
  const auto until = std::chrono::steady_clock::now() + 150ms;
  pump_until([&] { return std::chrono::steady_clock::now() > until; });
}

class UserWindow : public AppWindowTest {
 protected:
  UserWindow() : AppWindowTest(true, 720, true) { cfg["base_dir"] = library().string(); }

  // Builds the program's window in its look once the settings are written, and waits until it
  // has the keyboard.
  AppProbe start() {
    write_settings(cfg);
    g_set_prgname("rewindo");  // the program's own window class, as its entry sets it
    gdk_set_program_class("Rewindo");
    auto look = Gtk::CssProvider::create();
    look->load_from_path((build_dir() / "rewindo.css").string());
    Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), look,
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    make_app(false);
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
  // Types into a field as the user does: everything in it replaced, then Tab to the next one.
  static void type_into(Gtk::Widget& field, const std::string& text) {
    field.grab_focus();
    keys({"ctrl+a"});
    ASSERT_TRUE(run_process({"/usr/bin/xdotool", "type", "--delay", "20", text}).ok());
    keys({"Tab"});
  }
  // Tabs until the widget has the focus (at most once round the window).
  static bool tab_to(const AppProbe& a, Gtk::Widget& w) {
    for (int i = 0; i < 40 && a.window().get_focus() != &w; ++i) keys({"Tab"});
    return a.window().get_focus() == &w;
  }

  // The control beside this label in the settings panel, as the user finds it.
  template <typename T>
  T& setting(const std::string& label) {
    for (auto* grid : all<Gtk::Grid>(app->window().settings()))
      for (auto* l : all<Gtk::Label>(*grid)) {
        if (l->get_text() != label) continue;
        int top = 0;
        gtk_container_child_get(GTK_CONTAINER(grid->gobj()), GTK_WIDGET(l->gobj()), "top-attach",
                                &top, nullptr);
        return dynamic_cast<T&>(*grid->get_child_at(1, top));
      }
    throw std::runtime_error("no setting " + label);
  }

  // One enabled default destination, an rclone alias onto a folder of the test; returns the
  // folder that receives its uploads.
  fs::path local_destination() {
    sandbox.link_real("rclone");
    cfg["targets"] =
        Json::parse(R"([{"remote": "dest:Rewindo", "enabled": true, "default": true}])");
    return local_rclone_remote(state.path(), "dest") / "Rewindo";
  }

  // The value after `flag` in the command line of the recorder's last launch.
  std::string recorder_argument(const std::string& flag) const {
    std::string value;
    for (const auto& argv : doubles.recorder_commands()) {
      if (argv.size() < 3 || argv[2] != "--command=gpu-screen-recorder") continue;
      const auto at = std::find(argv.begin(), argv.end(), flag);
      value = at != argv.end() && at + 1 != argv.end() ? *(at + 1) : "";
    }
    return value;
  }

  bool notified(const std::string& title, const std::string& body) const {
    return pump_until([&] { return doubles.notified(title, body); }, 20s);
  }

  // Clicks the settings panel's folder button; the chooser it opens, once on the screen.
  Gtk::FileChooserDialog* open_folder_chooser() {
    setting<Gtk::Button>("Pasta").clicked();
    Gtk::FileChooserDialog* chooser = nullptr;
    pump_until([&] {
      for (auto* window : Gtk::Window::list_toplevels())
        if (auto* d = dynamic_cast<Gtk::FileChooserDialog*>(window); d && d->get_mapped())
          chooser = d;
      return chooser != nullptr;
    });
    return chooser;
  }

  // Runs `act` on the next dialog of the program once it is up (a modal one waits for it).
  static void on_next_dialog(std::function<void(Gtk::Dialog&)> act) {
    Glib::signal_timeout().connect(
        [act] {
          for (auto* w : Gtk::Window::list_toplevels()) {
            auto* d = dynamic_cast<Gtk::Dialog*>(w);
            if (!d || !d->get_mapped()) continue;
            act(*d);
            return false;
          }
          return true;
        },
        50);
  }

  // Answers the next dialog with the button of this label; `asked` receives its question (its
  // first line).
  static void answer_with(const std::string& choice, std::string& asked) {
    on_next_dialog([choice, &asked](Gtk::Dialog& d) {
      auto* question = dynamic_cast<Gtk::MessageDialog*>(&d);
      asked = question ? question->property_text().get_value()
                       : all<Gtk::Label>(*d.get_content_area()).front()->get_text();
      button(d, choice).clicked();
    });
  }

  Json cfg = Json::object();
};

// Extra keys as the user adds, fills in, removes and saves them with the keyboard: a refused row
// stays in the panel with its reason and reaches neither the settings nor the key daemon, whose
// file is rewritten and which is started again on the keys that were saved.
TEST_F(UserWindow, ExtraKeysAreCheckedThenSavedAndBound) {
  sandbox.link_real("xbindkeys");
  sandbox.link_real("sh");
  cfg["extra_hotkeys"] = Json::parse(R"([{"key": "shift + F10", "seconds": 20}])");
  AppProbe a = start();
  const std::string exe = app_exec({}).front();
  const Argv daemon = {"xbindkeys", "-f", paths().xbindkeysrc.string(), "-n"};
  auto bound = [&](const std::vector<ExtraHotkey>& rows) {
    return pump_until([&] {
      return read_text_file(paths().xbindkeysrc) == hotkeys_config(exe, rows) &&
             own_children(daemon).size() == 1;
    });
  };
  ASSERT_TRUE(bound({{"shift + F10", 20}}));
  const pid_t first_daemon = own_children(daemon).front();

  Gtk::Expander& settings = a.window().settings();
  ASSERT_TRUE(tab_to(a, settings));
  keys({"space"});
  auto& extra = setting<Gtk::Box>("Atalhos extras");
  Gtk::Button& add = button(extra, "Adicionar atalho");
  // The key fields and the seconds fields of the rows, in order.
  auto fields = [&] {
    std::vector<Gtk::Entry*> keys_typed;
    for (auto* entry : all<Gtk::Entry>(extra))
      if (!dynamic_cast<Gtk::SpinButton*>(entry)) keys_typed.push_back(entry);
    return std::pair(keys_typed, all<Gtk::SpinButton>(extra));
  };
  ASSERT_EQ(fields().first.size(), 1U);
  EXPECT_EQ(fields().first[0]->get_text(), "shift + F10");
  EXPECT_EQ(fields().second[0]->get_value_as_int(), 20);
  for (const char* key : {"control + F8", "F8", "shift + NoSuchKey", "SHIFT + F10"}) {
    ASSERT_TRUE(tab_to(a, add));
    keys({"space"});
    Gtk::Entry& typed = *fields().first.back();
    ASSERT_EQ(a.window().get_focus(), &typed);
    ASSERT_TRUE(run_process({"/usr/bin/xdotool", "type", "--delay", "20", key}).ok());
    keys({"Tab"});
    EXPECT_EQ(a.window().get_focus(), fields().second.back());  // then its length
  }
  type_into(*fields().second[1], "10");
  auto removes = [&] { return all<Gtk::Button>(extra); };  // each row's, then "Adicionar atalho"
  ASSERT_EQ(removes().size(), 6U);
  EXPECT_EQ(removes()[0]->get_label(), "Remover");
  ASSERT_TRUE(tab_to(a, *removes()[4]));

  Gtk::Button& apply = button(a.window(), "Aplicar e reiniciar replay");
  ASSERT_TRUE(tab_to(a, apply));
  keys({"space"});
  ASSERT_TRUE(notified("Configurações aplicadas", "replay atualizado"));
  Gtk::Label& message = *all<Gtk::Label>(extra).back();
  EXPECT_TRUE(message.get_visible());
  EXPECT_EQ(message.get_text(),
            "Atalho 3 (F8): tecla já usada\nAtalho 4 (shift + NoSuchKey): tecla desconhecida\n"
            "Atalho 5 (SHIFT + F10): tecla já usada");
  EXPECT_EQ(saved()["extra_hotkeys"].dump(),
            R"([{"key":"shift + F10","seconds":20},{"key":"control + F8","seconds":10}])");
  ASSERT_TRUE(bound({{"shift + F10", 20}, {"control + F8", 10}}));
  EXPECT_NE(own_children(daemon).front(), first_daemon);
  EXPECT_EQ(fields().first.size(), 5U);  // the refused rows stay to be corrected

  // The first row and the refused ones removed with their buttons, as the keyboard reaches them.
  for (const size_t row : {4U, 3U, 2U, 0U}) {
    ASSERT_TRUE(tab_to(a, *removes()[row]));
    keys({"space"});
  }
  ASSERT_EQ(fields().first.size(), 1U);
  ASSERT_TRUE(tab_to(a, apply));
  keys({"space"});
  ASSERT_TRUE(pump_until([&] { return !message.get_visible(); }));
  ASSERT_TRUE(pump_until(
      [&] { return saved()["extra_hotkeys"].dump() == R"([{"key":"control + F8","seconds":10}])"; }));
  EXPECT_TRUE(bound({{"control + F8", 10}}));
}

// Tab walks the window's whole focus chain; a closed panel's controls are never on it, and
// opening the panel with the keyboard puts them there.
TEST_F(UserWindow, TabNeverReachesTheControlsOfAClosedPanel) {
  AppProbe a = start();
  Gtk::Expander& settings = a.window().settings();
  Gtk::Expander& cloud = a.window().cloud();
  std::vector<Gtk::Widget*> focused;
  a.window().signal_set_focus().connect([&](Gtk::Widget* w) { focused.push_back(w); });
  keys(std::vector<std::string>(40, "Tab"));
  auto inside = [&](Gtk::Expander& panel) {
    return std::count_if(focused.begin(), focused.end(),
                         [&](Gtk::Widget* w) { return w && w != &panel && w->is_ancestor(panel); });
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

// While a session records, applying asks first. "Cancelar" changes nothing; agreeing ends the
// session as F9 does (its notification, its tile, its upload, the button), then the settings
// apply, and the switch follows the restarted recorder as the pill does.
TEST_F(UserWindow, ApplyingDuringASessionAsksThenEndsItAsTheSessionKeyWould) {
  const fs::path cloud = local_destination();
  cfg["cloud_enabled"] = true;
  cfg["auto_replay"] = false;  // the recorder runs from the start, and again after the restart
  AppProbe a = start();
  const Gtk::Label& pill = a.window().header().pill();
  Gtk::Button& session = button(a.window(), "Iniciar sessão   F9");
  Gtk::Button& apply = button(a.window(), "Aplicar e reiniciar replay");
  ASSERT_TRUE(pump_until([&] { return pill.get_text() == "replay ativo"; }, 20s));
  session.clicked();
  ASSERT_TRUE(pump_until([&] { return session.get_label() == "Parar sessão   F9"; }, 20s));
  const Json before = saved();

  std::string asked;
  answer_with("Cancelar", asked);
  apply.clicked();
  EXPECT_EQ(asked, "Encerrar a sessão em gravação?");
  settle();
  EXPECT_TRUE(a.engine().session);
  EXPECT_EQ(session.get_label(), "Parar sessão   F9");
  EXPECT_EQ(saved(), before);
  EXPECT_FALSE(doubles.notified("Configurações aplicadas", "replay atualizado"));

  asked.clear();
  answer_with("Encerrar e aplicar", asked);
  apply.clicked();
  EXPECT_EQ(asked, "Encerrar a sessão em gravação?");
  const fs::path sessions = library() / "Sessoes";
  ASSERT_TRUE(pump_until([&] { return fs::exists(sessions) && !fs::is_empty(sessions); }, 20s));
  const std::string name = fs::directory_iterator(sessions)->path().filename().string();
  EXPECT_TRUE(notified("Sessão", name));
  EXPECT_TRUE(pump_until([&] { return session.get_label() == "Iniciar sessão   F9"; }));
  EXPECT_TRUE(pump_until([&] {
    for (auto* child : a.window().library().grid().get_children())
      if (view_of(dynamic_cast<Gtk::FlowBoxChild*>(child)).caption == name) return true;
    return false;
  }));
  EXPECT_TRUE(pump_until([&] { return fs::exists(cloud / name); }, 30s));
  EXPECT_TRUE(notified("Configurações aplicadas", "replay atualizado"));
  EXPECT_TRUE(pump_until(
      [&] {
        return doubles.launches() == 2 && pill.get_text() == "replay ativo" &&
               a.window().replay().switch_on();
      },
      20s))
      << pill.get_text().raw();
  EXPECT_FALSE(a.engine().session);
}

// The question is about the session that records when it is asked. Answered after that session
// has ended and another has started, it stops neither the new one nor applies over it: the new
// session is asked about in turn.
TEST_F(UserWindow, ALateAnswerEndsOnlyTheSessionItWasAskedAbout) {
  cfg["auto_replay"] = false;
  AppProbe a = start();
  Gtk::Button& session = button(a.window(), "Iniciar sessão   F9");
  Gtk::Button& apply = button(a.window(), "Aplicar e reiniciar replay");
  ASSERT_TRUE(pump_until([&] { return doubles.launches() == 1 && a.engine().status(); }, 20s));
  session.clicked();
  ASSERT_TRUE(pump_until([&] { return a.engine().session.load(); }, 20s));

  std::string first, second;
  std::optional<SessionId> started_meanwhile;
  on_next_dialog([&](Gtk::Dialog& d) {
    first = dynamic_cast<Gtk::MessageDialog&>(d).property_text().get_value();
    // F9 twice while the question waits: its session ends and another starts.
    a.engine().toggle_session();
    a.engine().toggle_session();
    started_meanwhile = a.engine().running_session();
    button(d, "Encerrar e aplicar").clicked();
  });
  apply.clicked();
  EXPECT_EQ(first, "Encerrar a sessão em gravação?");
  ASSERT_TRUE(started_meanwhile);
  answer_with("Cancelar", second);
  EXPECT_TRUE(pump_until([&] { return !second.empty(); }, 20s));
  EXPECT_EQ(second, "Encerrar a sessão em gravação?");
  settle();
  EXPECT_EQ(a.engine().running_session(), started_meanwhile);
  const auto requests = doubles.recorder_requests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "stop-replay-recording"), 1);
  EXPECT_EQ(doubles.launches(), 1);
  EXPECT_FALSE(doubles.notified("Configurações aplicadas", "replay atualizado"));
}

// Keys refused in the settings file, after a restart: each refusal is logged once, on one line,
// and shown with its row in the panel; "seconds": 10.0 reads as 10, and the daemon's file gets
// the chord as read, never the line break that was in the text.
TEST_F(UserWindow, StoredKeysAreCheckedOnceAndTheRefusedOnesShowWhy) {
  sandbox.link_real("xbindkeys");
  sandbox.link_real("sh");
  cfg["extra_hotkeys"] = Json::parse(R"([
    {"key": "shift + F10", "seconds": 10.0},
    {"key": "control + alt + F2", "seconds": 5},
    {"key": "Shift_L", "seconds": 5},
    {"key": "control +\nF11", "seconds": 5},
    {"key": "F10", "seconds": 0},
    {"key": "shift +\nNoSuchKey", "seconds": 5}
  ])");
  AppProbe a = start();
  const std::string exe = app_exec({}).front();
  const auto written = [] { return read_text_file(paths().xbindkeysrc).value_or(""); };
  ASSERT_TRUE(pump_until([&] {
    return written() == hotkeys_config(exe, {{"shift + F10", 10}, {"control +\nF11", 5}});
  }));
  EXPECT_NE(written().find("clip:5\"\n  control + F11\n"), std::string::npos) << written();

  a.window().settings().set_expanded(true);
  auto& extra = setting<Gtk::Box>("Atalhos extras");
  const std::string refusals[] = {
      "Atalho 2 (control + alt + F2): ctrl + alt + F1 a F12 trocam o terminal do sistema",
      "Atalho 3 (Shift_L): tecla modificadora sozinha nunca dispara",
      "Atalho 5 (shift +\\nNoSuchKey): tecla desconhecida"};
  Gtk::Label& message = *all<Gtk::Label>(extra).back();
  EXPECT_TRUE(message.get_visible());
  EXPECT_EQ(message.get_text(), refusals[0] + "\n" + refusals[1] + "\n" + refusals[2]);

  const auto lines = read_lines(paths().app_log);
  for (const std::string& line : lines) EXPECT_TRUE(line.starts_with("[")) << line;
  std::vector<std::string> logged{R"(extra hot key left out: {"key":"F10","seconds":0})"};
  for (const std::string& refusal : refusals) logged.push_back("extra hot key refused: " + refusal);
  for (const std::string& line : logged)
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.ends_with("] " + line); }),
              1)
        << line;
}

// The number fields read what is typed under the users' locale: a decimal comma or point is
// rounded, a number beyond the limits taken as the nearest, and text that is no number refused
// (the field keeps its value). What a field shows once left is what is stored and what the
// recorder runs with.
TEST_F(UserWindow, TypedNumbersAreWholeAndTheSameOnScreenInTheFileAndInTheRecorder) {
  ::setenv("LC_ALL", "pt_BR.UTF-8", 1);
  cfg["auto_replay"] = false;  // the recorder starts at once, and again after applying
  AppProbe a = start();
  ASSERT_TRUE(pump_until([&] { return doubles.launches() == 1; }, 20s));
  a.window().settings().set_expanded(true);
  struct Case {
    const char* field;
    const char* typed;
    const char* shown;
  };
  const Case cases[] = {
      {"Buffer (s)", "abc", "30"},      // refused: the stored 30 stays
      {"Buffer (s)", "1e9", "30"},      // an exponent is no whole number
      {"Buffer (s)", "7.9", "8"},       // rounded
      {"Bitrate (Mbps)", "300", "80"},  // brought to the field's limit
      {"Bitrate (Mbps)", "12,7", "13"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " ← " + c.typed);
    auto& field = setting<Gtk::SpinButton>(c.field);
    type_into(field, c.typed);
    EXPECT_EQ(field.get_text(), c.shown);
  }
  button(a.window(), "Aplicar e reiniciar replay").clicked();
  ASSERT_TRUE(pump_until([&] { return doubles.launches() == 2; }, 20s));
  EXPECT_EQ(setting<Gtk::SpinButton>("Buffer (s)").get_text(), "8");
  EXPECT_EQ(saved()["buffer"], 8);
  EXPECT_EQ(recorder_argument("-r"), "8");
  EXPECT_EQ(setting<Gtk::SpinButton>("Bitrate (Mbps)").get_text(), "13");
  EXPECT_EQ(saved()["bitrate_mbps"], 13);
  EXPECT_EQ(recorder_argument("-q"), "13000");
}

// "Microfone em faixa separada" is a choice once both sources are on; applied, the recorder
// records the system's sound and the microphone on two tracks, and the choice is saved.
TEST_F(UserWindow, TheMicrophoneGetsItsOwnTrackWhenBothSourcesAreOn) {
  cfg["auto_replay"] = false;  // the recorder starts at once, and again after applying
  AppProbe a = start();
  ASSERT_TRUE(pump_until([&] { return doubles.launches() == 1; }, 20s));
  a.window().settings().set_expanded(true);
  auto& separate = button<Gtk::CheckButton>(a.window(), "Microfone em faixa separada");
  EXPECT_FALSE(separate.is_sensitive()) << "the system's sound alone";
  button<Gtk::CheckButton>(a.window(), "Microfone").clicked();
  ASSERT_TRUE(separate.is_sensitive());
  separate.clicked();
  button(a.window(), "Aplicar e reiniciar replay").clicked();
  ASSERT_TRUE(pump_until([&] { return doubles.launches() == 2; }, 20s));
  const Argv last = doubles.recorder_commands().back();
  const auto audio = std::find(last.begin(), last.end(), "-a");
  EXPECT_EQ(Argv(audio, last.end()), (Argv{"-a", "default_output", "-a", "default_input"}));
  EXPECT_EQ(saved()["mic_separate"], true);
  button<Gtk::CheckButton>(a.window(), "Áudio do sistema").clicked();
  EXPECT_FALSE(separate.is_sensitive()) << "the microphone alone";
}

// "Copiar link após enviar": the clip of the clip key goes up to the default destination, its
// link lands on the clipboard, "Link copiado" shows it with "Abrir", and "Abrir" opens the link.
TEST_F(UserWindow, AClipsLinkIsOnTheClipboardOnceItIsUploaded) {
  const fs::path cloud = local_destination();
  // The destination answers links as Google Drive does; its copies are the real rclone's.
  fs::remove(sandbox.dir() / "rclone");
  fs::create_symlink(doubles_dir() / "rclone-drive", sandbox.dir() / "rclone");
  const std::string link = "https://drive.example/file/clip?usp=sharing";
  write_file_atomic(state.path() / "drive.json", dump_json({{"link", {{"out", link + "\n"}}}}));
  ::setenv("FAKE_DRIVE_KNOBS", (state.path() / "drive.json").c_str(), 1);
  ::setenv("FAKE_DRIVE_REMOTE", "dest", 1);
  ::setenv("FAKE_NOTIFY_CLICK", "open", 1);
  cfg["cloud_enabled"] = true;
  cfg["cloud_copy_link"] = true;
  cfg["auto_replay"] = false;  // the replay runs from the start
  AppProbe a = start();
  ASSERT_TRUE(
      pump_until([&] { return a.window().header().pill().get_text() == "replay ativo"; }, 20s));
  a.on_hotkey("clip");
  const fs::path clips = library() / "Clipes";
  ASSERT_TRUE(pump_until([&] { return fs::exists(clips) && !fs::is_empty(clips); }, 20s));
  const std::string name = fs::directory_iterator(clips)->path().filename().string();
  ASSERT_TRUE(pump_until([&] { return fs::exists(cloud / name); }, 30s));
  EXPECT_TRUE(notified("Link copiado", link));
  EXPECT_EQ(Gtk::Clipboard::get(GDK_SELECTION_CLIPBOARD)->wait_for_text(), link);
  const auto commands = doubles.notification_commands();
  const auto shown = std::find_if(commands.begin(), commands.end(),
                                  [&](const Argv& argv) { return argv.back() == link; });
  ASSERT_NE(shown, commands.end());
  EXPECT_EQ(std::count(shown->begin(), shown->end(), "--action=open=Abrir"), 1);
  EXPECT_EQ(std::count_if(shown->begin(), shown->end(),
                          [](const std::string& a) { return a.starts_with("--action="); }),
            1);
  EXPECT_TRUE(pump_until([&] {
    for (const auto& line : read_lines(doubles.open_log()))
      if (Json::parse(line) == Json{"xdg-open", link}) return true;
    return false;
  }));
}

// Numbers in the settings file beyond what the panel offers are read as the panel's nearest
// values: the recorder starts with what the panel shows, and applying stores just that.
TEST_F(UserWindow, StoredNumbersBeyondTheOfferReadAsThePanelShowsThem) {
  cfg["auto_replay"] = false;
  cfg["buffer"] = 100000;
  cfg["bitrate_mbps"] = -5;
  cfg["fps"] = 1000;
  AppProbe a = start();
  ASSERT_TRUE(pump_until([&] { return doubles.launches() == 1; }, 20s));
  auto shown = [&] {
    return std::vector<std::string>{setting<Gtk::SpinButton>("Buffer (s)").get_text(),
                                    setting<Gtk::SpinButton>("Bitrate (Mbps)").get_text(),
                                    setting<Gtk::ComboBoxText>("FPS").get_active_text()};
  };
  auto used = [&] {
    return std::vector<std::string>{recorder_argument("-r"), recorder_argument("-q"),
                                    recorder_argument("-f")};
  };
  const std::vector<std::string> offered{"600", "5", "60 fps"};
  EXPECT_EQ(shown(), offered);
  EXPECT_EQ(used(), (std::vector<std::string>{"600", "5000", "60"}));
  EXPECT_TRUE(pump_until([&] {
    return a.window().replay().detail().raw().starts_with("600s • 60fps • H.264 • 5 Mbps");
  })) << a.window().replay().detail().raw();

  button(a.window(), "Aplicar e reiniciar replay").clicked();
  ASSERT_TRUE(pump_until([&] { return doubles.launches() == 2; }, 20s));
  EXPECT_EQ(shown(), offered);
  EXPECT_EQ(used(), (std::vector<std::string>{"600", "5000", "60"}));
  const Json s = saved();
  EXPECT_EQ(std::vector<Json>({s["buffer"], s["bitrate_mbps"], s["fps"]}),
            std::vector<Json>({600, 5, 60}));
}

// The rule button is for the last full-screen application, and our own window in front is none:
// before any full-screen application was seen the button only says so; afterwards, back in our
// window, the rule is for that application.
TEST_F(UserWindow, TheRuleIsForTheLastFullScreenApplicationNeverForRewindo) {
  cfg["targets"] = Json::parse(R"([{"remote": "a:x"}])");
  AppProbe a = start();
  ASSERT_TRUE(pump_until([&] { return a.foreground().current_app() == "Rewindo"; }));
  Gtk::Button& rule = button(a.window(), "Regra para o app em tela cheia");
  std::string asked;
  answer_with("Cancelar", asked);  // stays armed until a dialog opens
  rule.clicked();
  EXPECT_TRUE(notified("Regras", "entre em um jogo/programa em tela cheia primeiro"));
  EXPECT_EQ(asked, "");

  ProcessOptions quiet;
  quiet.output = Output::Discard;
  auto game = spawn_process({"/usr/bin/xterm", "-class", "GameWindow"}, quiet);
  ASSERT_TRUE(wait_until([] {
    return run_process({"/usr/bin/wmctrl", "-x", "-r", "GameWindow", "-b", "add,fullscreen"}).ok();
  }));
  EXPECT_TRUE(pump_until([&] { return a.foreground().last_fs_app() == "GameWindow"; }));
  ASSERT_TRUE(run_process({"/usr/bin/xdotool", "search", "--onlyvisible", "--class", "Rewindo",
                           "windowactivate"})
                  .ok());
  EXPECT_TRUE(pump_until([&] { return a.foreground().current_app() == "Rewindo"; }));
  rule.clicked();
  EXPECT_EQ(asked, "Destinos para: GameWindow");
  a.engine().stop();
  game->terminate(2s);
}

// Pixels of two same-sized pictures that differ by a contrast of 3:1 or more.
int changed_pixels(const Glib::RefPtr<Gdk::Pixbuf>& a, const Glib::RefPtr<Gdk::Pixbuf>& b) {
  auto at = [](const Glib::RefPtr<Gdk::Pixbuf>& p, int row, int col) {
    const guint8* px = p->get_pixels() + row * p->get_rowstride() + col * p->get_n_channels();
    Gdk::RGBA c;
    c.set_rgba(px[0] / 255.0, px[1] / 255.0, px[2] / 255.0);
    return c;
  };
  int changed = 0;
  for (int row = 0; row < a->get_height(); ++row)
    for (int col = 0; col < a->get_width(); ++col)
      changed += contrast(at(a, row, col), at(b, row, col)) >= 3;
  return changed;
}

// The window as drawn now.
Glib::RefPtr<Gdk::Pixbuf> drawn(Gtk::Window& window) {
  settle();
  // A slow machine may not have laid out the last change yet: drawn before that, the window is
  // not what the screen will show.
  gtk_container_check_resize(GTK_CONTAINER(window.gobj()));
  const int width = window.get_allocated_width(), height = window.get_allocated_height();
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_RGB24, width, height);
  gtk_widget_draw(GTK_WIDGET(window.gobj()), Cairo::Context::create(surface)->cobj());
  surface->flush();
  return Glib::wrap(gdk_pixbuf_get_from_surface(surface->cobj(), 0, 0, width, height));
}

// Pixels within `margin` of the widget `w` that the focus of `control` changes with a contrast
// of 3:1 or more, against the widget's perimeter.
std::pair<int, int> focus_change(Gtk::Window& window, Gtk::Widget& control, Gtk::Widget& w,
                                 int margin = 6) {
  window.unset_focus();
  const auto before = drawn(window);
  control.grab_focus();
  const auto after = drawn(window);
  int x = 0, y = 0;
  w.translate_coordinates(window, 0, 0, x, y);
  const int width = w.get_allocated_width(), height = w.get_allocated_height();
  const int left = std::max(0, x - margin), top = std::max(0, y - margin);
  const int right = std::min(before->get_width(), x + width + margin);
  const int bottom = std::min(before->get_height(), y + height + margin);
  if (right <= left || bottom <= top) return {0, 2 * (width + height)};
  auto region = [&](const Glib::RefPtr<Gdk::Pixbuf>& p) {
    return Gdk::Pixbuf::create_subpixbuf(p, left, top, right - left, bottom - top);
  };
  return {changed_pixels(region(before), region(after)), 2 * (width + height)};
}

// Every kind of control shows its keyboard focus plainly in the window's look: a ring of at
// least 3:1 contrast against the unfocused look, as long as the control's edge or longer.
TEST_F(UserWindow, FocusIsPlainlyVisibleOnEveryControl) {
  fs::create_directories(library() / "Clipes");
  std::ofstream(library() / "Clipes" / "Replay_2024-05-01_10-00-00.mp4") << "x";
  AppProbe a = start();
  MainWindow& w = a.window();
  ASSERT_TRUE(pump_until([&] { return !w.library().grid().get_children().empty(); }));
  w.set_focus_visible(true);                                               // as after a key press
  Gtk::Settings::get_default()->property_gtk_enable_animations() = false;  // the settled look
  auto expect_visible_focus = [&](const char* what, Gtk::Widget& control, Gtk::Widget& shown) {
    const auto [changed, edge] = focus_change(w, control, shown);
    EXPECT_GE(changed, edge) << what;
  };
  // A tile, while the closed panels leave the grid its room.
  Gtk::Widget& tile = *w.library().grid().get_children().front();
  expect_visible_focus("tile", tile, tile);

  w.settings().set_expanded(true);
  w.cloud().set_expanded(true);
  struct Case {
    const char* what;
    Gtk::Widget* control;
    Gtk::Widget* edge = nullptr;  // where the control shows, when not all of it
  } const cases[] = {
      {"primary button", &button(w, "Salvar clipe   F8")},
      {"secondary button", &button(w, "Iniciar sessão   F9")},
      {"ghost button", &button(w, "Abrir pasta")},
      {"switch", all<Gtk::Switch>(w).front()},
      {"check box", &button<Gtk::CheckButton>(w, "Áudio do sistema")},
      {"number field", &setting<Gtk::SpinButton>("Buffer (s)")},
      {"list", &setting<Gtk::ComboBoxText>("FPS")},
      {"text field", all<Gtk::Entry>(w.cloud()).front()},
      {"panel title", &w.settings(), w.settings().get_label_widget()},
  };
  for (const auto& c : cases)
    expect_visible_focus(c.what, *c.control, c.edge ? *c.edge : *c.control);
}

// On a 1280×720 screen, with both panels open, extra key rows and destinations, the window
// fits the screen and Tab reaches every button of the panels, each scrolled into view.
TEST_F(UserWindow, EveryButtonOfTheOpenPanelsIsReachableAndOnScreen) {
  cfg["extra_hotkeys"] = Json::array();
  for (int f = 1; f <= 4; ++f)
    cfg["extra_hotkeys"].push_back({{"key", "shift + F" + std::to_string(f)}, {"seconds", 10}});
  for (const char* remote : {"um:Rewindo", "dois:Rewindo", "tres:Rewindo"})
    cfg["targets"].push_back({{"remote", remote}, {"enabled", true}});
  AppProbe a = start();
  MainWindow& w = a.window();
  w.settings().set_expanded(true);
  w.cloud().set_expanded(true);
  settle();

  const Gdk::Rectangle screen(0, 0, 1280, 720);
  auto inside = [](const Gdk::Rectangle& r, const Gdk::Rectangle& in) {
    return r.get_x() >= in.get_x() && r.get_y() >= in.get_y() &&
           r.get_x() + r.get_width() <= in.get_x() + in.get_width() &&
           r.get_y() + r.get_height() <= in.get_y() + in.get_height();
  };
  Gdk::Rectangle frame;
  w.get_window()->get_frame_extents(frame);
  EXPECT_TRUE(inside(frame, screen)) << "the window is " << frame.get_height() << " px tall";

  // Where the widget shows on the screen, clipped by the scrolled areas around it.
  auto shown = [&](Gtk::Widget& widget) {
    int x = 0, y = 0, ox = 0, oy = 0;
    widget.translate_coordinates(w, 0, 0, x, y);
    w.get_window()->get_origin(ox, oy);
    Gdk::Rectangle r(ox + x, oy + y, widget.get_allocated_width(), widget.get_allocated_height());
    for (Gtk::Widget* up = widget.get_parent(); up; up = up->get_parent()) {
      if (!dynamic_cast<Gtk::ScrolledWindow*>(up)) continue;
      up->translate_coordinates(w, 0, 0, x, y);
      const Gdk::Rectangle area(ox + x, oy + y, up->get_allocated_width(),
                                up->get_allocated_height());
      if (!inside(r, area)) return Gdk::Rectangle();
    }
    return r;
  };
  std::vector<Gtk::Widget*> on_screen;  // each control as Tab gave it the focus
  for (int i = 0; i < 160; ++i) {
    keys({"Tab"});
    Gtk::Widget* focus = w.get_focus();
    if (focus && inside(shown(*focus), screen) && shown(*focus).get_height() > 0)
      on_screen.push_back(focus);
  }
  for (Gtk::Expander* panel : std::initializer_list<Gtk::Expander*>{&w.settings(), &w.cloud()})
    for (Gtk::Button* b : all<Gtk::Button>(*panel)) {
      if (!b->is_visible() || !b->get_sensitive() || !b->get_can_focus()) continue;
      EXPECT_TRUE(std::find(on_screen.begin(), on_screen.end(), b) != on_screen.end())
          << "\"" << b->get_label() << "\" " << b->get_tooltip_text();
    }
  if (const char* shot = std::getenv("REWINDO_SHOT"))
    run_process({"/usr/bin/import", "-window", "root", shot});
}

// The pixels of the widget and its ring's margin as the screen shows them now.
Glib::RefPtr<Gdk::Pixbuf> on_screen(Gtk::Widget& w, int margin = 6) {
  settle();
  int x = 0, y = 0, ox = 0, oy = 0;
  w.translate_coordinates(*w.get_toplevel(), 0, 0, x, y);
  w.get_toplevel()->get_window()->get_origin(ox, oy);
  return Gdk::Pixbuf::create(Gdk::Window::get_default_root_window(), ox + x - margin,
                             oy + y - margin, w.get_allocated_width() + 2 * margin,
                             w.get_allocated_height() + 2 * margin);
}

// A tile's upload button from the keyboard: its ring shows, Space and Enter press it (neither
// selects nor opens the tile), and the ring leaves the tile the focus leaves. Its bar and the
// questions of the window are named in Portuguese.
TEST_F(UserWindow, ATilesUploadButtonWorksFromTheKeyboard) {
  const fs::path dest = local_destination();
  const std::vector<std::string> names = {"Replay_2024-05-01_10-00-00.mp4",
                                          "Replay_2024-05-01_11-00-00.mp4"};
  // Real videos: a ring over a thumbnail is what the focus has to clear.
  for (const char* tool : {"ffmpeg", "ffprobe"}) sandbox.link_real(tool);
  fs::create_directories(library() / "Clipes");
  for (const auto& name : names) {
    Argv make{"/usr/bin/ffmpeg", "-loglevel", "error"};
    for (auto& arg : test_video_args({.seconds = 2}, (library() / "Clipes" / name).string()))
      make.push_back(arg);
    ASSERT_TRUE(run_process(make).ok());
  }
  AppProbe a = start();
  MainWindow& w = a.window();
  std::vector<TileView> tiles;
  ASSERT_TRUE(pump_until(
      [&] {
        tiles.clear();
        for (auto* child : all<Gtk::FlowBoxChild>(w.library().grid()))
          tiles.push_back(view_of(child));
        return tiles.size() == 2 && tiles[0].image->get_pixbuf() && tiles[1].image->get_pixbuf();
      },
      30s));
  Gtk::Settings::get_default()->property_gtk_enable_animations() = false;
  std::sort(tiles.begin(), tiles.end(), [](const TileView& x, const TileView& y) {
    return x.child->get_index() < y.child->get_index();
  });  // as shown

  // The rings of the tile's check box and button, as Tab reaches them.
  const auto never_focused = on_screen(*tiles[0].child);
  auto expect_ring = [&](Gtk::Button& control) {
    const auto unfocused = on_screen(control);
    keys({"Tab"});
    ASSERT_EQ(w.get_focus(), &control);
    EXPECT_GE(changed_pixels(unfocused, on_screen(control)),
              2 * (control.get_allocated_width() + control.get_allocated_height()))
        << control.get_accessible()->get_name();
  };
  tiles[0].child->grab_focus();
  const auto check_unfocused = on_screen(*tiles[0].check);
  expect_ring(*tiles[0].check);
  expect_ring(*tiles[0].upload);
  EXPECT_LT(changed_pixels(check_unfocused, on_screen(*tiles[0].check)), 20) << "a ring left";
  // No ring left behind once Tab takes the focus out of the tile.
  keys({"Tab"});
  ASSERT_FALSE(w.get_focus()->is_ancestor(*tiles[0].child));
  EXPECT_LT(changed_pixels(never_focused, on_screen(*tiles[0].child)), 20);

  // Space, then Enter, on each tile's button: both files are sent, none selected or opened.
  tiles[0].upload->grab_focus();
  keys({"space"});
  tiles[1].upload->grab_focus();
  keys({"Return"});
  for (const auto& name : names)
    EXPECT_TRUE(pump_until([&] { return fs::exists(dest / name); }, 20s)) << name;
  EXPECT_TRUE(w.library().selection().empty());
  EXPECT_FALSE(fs::exists(doubles.open_log()));

  // The tiles are made anew once the files are sent.
  for (auto* bar : all<Gtk::ProgressBar>(w.library().grid()))
    EXPECT_TRUE(bar->get_accessible()->get_name().raw().starts_with("Envio de Replay_"));
  std::string named;
  on_next_dialog([&named](Gtk::Dialog& d) {
    named = d.get_accessible()->get_name();
    d.response(Gtk::RESPONSE_CANCEL);
  });
  EXPECT_FALSE(ui::ask_delete_where(w, 2));
  EXPECT_EQ(named, "Apagar 2 arquivo(s)?");
}

// Enter in the destination field adds the destination, as the button beside it does.
TEST_F(UserWindow, EnterInTheDestinationFieldAddsIt) {
  AppProbe a = start();
  a.window().cloud().set_expanded(true);
  Gtk::Entry& field = *all<Gtk::Entry>(a.window().cloud()).front();  // before the limit field
  type_into(field, "dest:Rewindo");  // ends on Tab: nothing added yet
  EXPECT_EQ(field.get_text(), "dest:Rewindo");
  field.grab_focus();
  keys({"Return"});
  EXPECT_TRUE(notified("Destino adicionado", "dest:Rewindo"));
  EXPECT_EQ(field.get_text(), "");
  EXPECT_EQ(saved()["targets"],
            Json::parse(R"([{"remote": "dest:Rewindo", "enabled": true, "default": true}])"));
}

// The colour behind a widget: the background of the nearest widget that paints one.
Gdk::RGBA backdrop(Gtk::Widget& w) {
  for (Gtk::Widget* at = &w; at; at = at->get_parent()) {
    GdkRGBA* painted = nullptr;
    gtk_style_context_get(at->get_style_context()->gobj(),
                          static_cast<GtkStateFlags>(at->get_state_flags()), "background-color",
                          &painted, nullptr);
    const Gdk::RGBA colour(painted, false);
    if (colour.get_alpha() > 0.5) return colour;
  }
  return {};
}

// A dialog in the window's look: the window's background, every part of it dark (white text
// would read on it), and every text readable on what is behind it.
void expect_windows_look(Gtk::Window& dialog, Gtk::Window& window) {
  EXPECT_EQ(backdrop(dialog).to_string(), backdrop(window).to_string()) << dialog.get_title();
  const Gdk::RGBA white("#ffffff");
  for (auto* part : all<Gtk::Widget>(dialog)) {
    if (!part->get_mapped()) continue;
    EXPECT_GE(contrast(white, backdrop(*part)), 4.5)
        << dialog.get_title() << ": " << G_OBJECT_TYPE_NAME(part->gobj());
  }
  for (auto* text : all<Gtk::Label>(dialog)) {
    if (!text->get_mapped()) continue;
    const auto colour = text->get_style_context()->get_color(text->get_state_flags());
    EXPECT_GE(contrast(colour, backdrop(*text)), 4.5)
        << dialog.get_title() << ": " << text->get_text();
  }
}

// Every dialog of the program wears the window's dark look: the questions before deleting and
// before ending a session, the rule dialog, the link and login dialogs and the folder chooser.
TEST_F(UserWindow, EveryDialogHasTheWindowsDarkLook) {
  const fs::path clip = library() / "Clipes" / "Replay_2024-05-01_10-00-00.mp4";
  fs::create_directories(clip.parent_path());
  std::ofstream(clip) << "x";
  cfg["targets"] = Json::parse(R"([{"remote": "a:x"}])");
  AppProbe a = start();
  MainWindow& w = a.window();
  std::vector<std::string> seen;
  auto look_then_cancel = [&](Gtk::Dialog& d) {
    seen.push_back(d.get_title());
    expect_windows_look(d, w);
    d.response(Gtk::RESPONSE_CANCEL);
  };
  const std::vector<std::pair<std::string, std::function<void()>>> asking = {
      {"deleting one", [&] { a.commands().confirm_delete(clip.string(), DeleteMode::Local); }},
      {"deleting the selection",
       [&] {
         w.library().select_all();
         ASSERT_TRUE(pump_until([&] { return !w.library().selection().empty(); }));
         a.commands().delete_selected(w.library().selection());
       }},
      {"the rule",
       [&] {
         a.foreground().set_last_fs_app("Steam");
         a.commands().rule_for_current();
       }},
      {"ending the session",
       [&] {
         a.engine().session = true;
         a.commands().apply_settings();
         a.engine().session = false;
       }},
  };
  for (const auto& [what, ask] : asking) {
    seen.clear();
    on_next_dialog(look_then_cancel);
    ask();
    EXPECT_EQ(seen.size(), 1u) << what;
  }

  a.port().link_ready(clip.string(), "https://example.com/s/1", "a:x");
  a.port().show_login_link("https://example.com/auth");
  int shown = 0;
  for (auto* window : Gtk::Window::list_toplevels())
    if (auto* d = dynamic_cast<Gtk::Dialog*>(window); d && d->get_visible()) {
      ++shown;
      expect_windows_look(*d, w);
      d->response(Gtk::RESPONSE_CLOSE);
    }
  EXPECT_EQ(shown, 2);

  // The folder button opens the chooser.
  Gtk::FileChooserDialog* chooser = open_folder_chooser();
  ASSERT_TRUE(chooser);
  settle();
  expect_windows_look(*chooser, w);
  chooser->response(Gtk::RESPONSE_CANCEL);
}

// "Pasta" shows the library folder's name; its chooser, in Portuguese, picks another, which the
// settings take when applied. A cancelled chooser changes nothing.
TEST_F(UserWindow, TheFolderButtonChoosesTheLibraryFolder) {
  const fs::path other = state.path() / "Outra pasta";
  fs::create_directories(other);
  AppProbe a = start();
  a.window().settings().set_expanded(true);
  const Gtk::Label& name = *all<Gtk::Label>(setting<Gtk::Button>("Pasta")).front();
  EXPECT_EQ(name.get_text(), library().filename().string());

  Gtk::FileChooserDialog* chooser = open_folder_chooser();
  ASSERT_TRUE(chooser);
  EXPECT_EQ(chooser->get_title(), "Pasta dos clipes");
  EXPECT_EQ(chooser->get_action(), Gtk::FILE_CHOOSER_ACTION_SELECT_FOLDER);
  EXPECT_TRUE(chooser->get_modal());
  EXPECT_EQ(chooser->get_transient_for(), &a.window());
  EXPECT_NO_THROW(button(*chooser, "Cancelar"));
  chooser->set_current_folder(other.string());
  ASSERT_TRUE(pump_until([&] { return chooser->get_current_folder() == other.string(); }));
  button(*chooser, "Selecionar").clicked();
  EXPECT_EQ(name.get_text(), "Outra pasta");

  chooser = open_folder_chooser();
  ASSERT_TRUE(chooser);
  chooser->set_current_folder(library().string());
  ASSERT_TRUE(pump_until([&] { return chooser->get_current_folder() == library().string(); }));
  chooser->response(Gtk::RESPONSE_CANCEL);
  EXPECT_EQ(name.get_text(), "Outra pasta");

  button(a.window(), "Aplicar e reiniciar replay").clicked();
  EXPECT_EQ(saved()["base_dir"], other.string());
  EXPECT_TRUE(fs::is_directory(other / "Clipes"));
}

}  // namespace
}  // namespace rewindo::test
