// The main window built in-process under Xvfb: its widget tree, the settings panel's round
// trip, the status setters and the cloud panel's rows, driven through the panels.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <sstream>
#include <set>

#include "core/config.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"
#include "library/size_keeper.h"
#include "support/app_window.h"
#include "support/tray_hosts.h"

namespace rewindo::test {
namespace {

using ui::CloudPanel;
using namespace std::chrono_literals;

// Reads the window back for the tests. The static helpers walk the widget tree and give plain
// lists, maps and Json, so that an expectation compares whole values and a failure prints what was
// really there.
class AppWindow : public AppWindowTest {
 protected:
  // Once the monitor list has arrived from its worker: a combo shows the stored monitor.
  AppProbe make_ready_app() {
    AppProbe a = make_app();
    // EXPECT, since ASSERT needs a function that returns void; after a timeout the test goes on
    // with the monitor not settled.
    EXPECT_TRUE(pump_until([&] {
      const std::string monitor = a.config().get(keys::MONITOR);
      // An empty stored monitor is no match: a combo with nothing chosen also gives an empty text,
      // which would end the wait before the list has arrived.
      for (auto* combo : all<Gtk::ComboBoxText>(a.window().settings()))
        if (!monitor.empty() && combo->get_active_text() == monitor) return true;
      return false;
    }));
    return a;
  }

  // The settings as the panels would write them, read into a scratch copy.
  static Json panel_values(const AppProbe& a) {
    // Both panels write into the same copy, so the result can be compared with a whole snapshot of
    // the configuration while the app's own stays as it is.
    Config scratch(a.config().snapshot());
    a.window().settings().apply_to(scratch);
    a.window().cloud().apply_to(scratch);
    return scratch.snapshot();
  }

  // Our own style classes of a widget (GTK adds some of its own, such as "text-button").
  static std::vector<std::string> classes(const Gtk::Widget& w) {
    static const std::set<std::string> ours = {"pill",    "online",    "offline", "waiting",
                                               "primary", "secondary", "ghost",   "badge",
                                               "card",    "dim",       "caption", "section-title"};
    std::vector<std::string> out;
    for (const auto& c : w.get_style_context()->list_classes())
      if (ours.count(c)) out.push_back(c);
    // Sorted, so that expectations list the classes alphabetically, whatever order the style
    // context gives them in.
    std::sort(out.begin(), out.end());
    return out;
  }

  // A grid's children row by row, left to right; other containers' in their own order.
  static std::vector<Gtk::Widget*> in_reading_order(Gtk::Container& c) {
    // A grid hands out its children by how they were attached, not by where they sit. They are
    // sorted by (row, column), so a label in cell (0, 1) comes before one in (1, 0).
    auto children = c.get_children();
    if (auto* grid = dynamic_cast<Gtk::Grid*>(&c)) {
      auto cell = [grid](Gtk::Widget* w) {
        int top = 0, left = 0;
        gtk_container_child_get(GTK_CONTAINER(grid->gobj()), w->gobj(), "top-attach", &top,
                                "left-attach", &left, nullptr);
        return std::pair(top, left);
      };
      std::sort(children.begin(), children.end(),
                [&](Gtk::Widget* a, Gtk::Widget* b) { return cell(a) < cell(b); });
    }
    return {children.begin(), children.end()};
  }

  // Labels and button texts in tree order, the way a reader scans the window.
  static void texts(Gtk::Widget& w, std::vector<std::string>& out) {
    // Stops at a button with a label, whose text sits in a label widget of its own and would be
    // listed twice. A button without one goes on to its children. Check buttons are buttons too,
    // so they also show in brackets.
    if (auto* b = dynamic_cast<Gtk::Button*>(&w); b && !b->get_label().empty()) {
      out.push_back("[" + b->get_label() + "]");
      return;
    }
    if (auto* l = dynamic_cast<Gtk::Label*>(&w)) out.push_back(l->get_text());
    if (auto* combo = dynamic_cast<Gtk::ComboBoxText*>(&w)) out.push_back(combo->get_active_text());
    if (auto* e = dynamic_cast<Gtk::Expander*>(&w)) out.push_back("> " + e->get_label());
    if (auto* c = dynamic_cast<Gtk::Container*>(&w))
      for (auto* child : in_reading_order(*c)) texts(*child, out);
  }

  // Button label -> tooltip, for every button that has one.
  static void tooltips(Gtk::Widget& w, std::map<std::string, std::string>& out) {
    // Buttons that share a label share one entry, and the last one visited wins; a button without
    // a label lands under the empty key.
    if (auto* b = dynamic_cast<Gtk::Button*>(&w); b && b->get_has_tooltip())
      out[b->get_label()] = b->get_tooltip_text();
    if (auto* c = dynamic_cast<Gtk::Container*>(&w))
      for (auto* child : c->get_children()) tooltips(*child, out);
  }

  // Waits instead of looking once, as a notification may be recorded after the call that caused it
  // has returned.
  bool notified(const std::string& title, const std::string& body) {
    return wait_until([&] { return doubles.notified(title, body); });
  }
};

TEST_F(AppWindow, LaysOutTheWindowInOrder) {
  AppProbe a = make_app();
  std::vector<std::string> seen;
  texts(a.window(), seen);
  const std::vector<std::string> expected_prefix = {
      "Rewindo",       "replay e clipes — port nativo (NVENC)", "[Comunidade]", "iniciando",
      "Replay buffer",
  };
  // Ends the test on a short list: std::equal below reads as many entries of `seen` as the prefix
  // has.
  ASSERT_GE(seen.size(), expected_prefix.size());
  EXPECT_TRUE(std::equal(expected_prefix.begin(), expected_prefix.end(), seen.begin()))
      << ::testing::PrintToString(seen);
  // The first place of a text, or seen.size() when it is absent. Brackets keep the "[Clipes]"
  // check button apart from the "Clipes" heading further down.
  auto pos = [&](const std::string& t) {
    return std::find(seen.begin(), seen.end(), t) - seen.begin();
  };
  // A relative order: other texts may stand between two neighbours here, so a new control does not
  // break the test unless it shows one of these texts earlier in the window.
  const std::vector<std::string> in_order = {
      "[Salvar clipe   F8]",
      "[Iniciar sessão   F9]",
      "[Screenshot   F7]",
      "[Abrir pasta]",
      "F8 salva o clipe • F7 screenshot • F9 grava/para sessão • feche a janela para a bandeja",
      "> Configurações",
      "Buffer (s)",
      "FPS",
      "Codec",
      "Bitrate (Mbps)",
      "Monitor",
      "Áudio",
      "Pasta",
      "Tela cheia",
      "Sessão auto",
      "Limite da biblioteca (GB)",
      "Nomes",
      "Atalhos extras",
      "[Adicionar atalho]",
      "[Aplicar e reiniciar replay]",
      "> Nuvem (Google Drive, Dropbox, OneDrive…)",
      "Login:",
      "[Entrar com link]",
      "[Enviar automaticamente]",
      "Destinos",
      "[Adicionar destino]",
      "Regras por jogo/programa",
      "[Regra para o app em tela cheia]",
      "[Clipes]",
      "[Sessões]",
      "[Screenshots]",
      "[Apagar local após enviar]",
      "[Salvar nuvem]",
      "[Testar remoto]",
      "[Sincronizar nuvem]",
      "[Enviar já gravados]",
      "[Configurar provedor (rclone config)]",
      "Espaço: —",
      "[Atualizar espaço]",
      "Clipes",
      "0 selecionados",
      "[Enviar selecionados]",
      "[Apagar selecionados]",
      "[Limpar seleção]"};
  for (size_t i = 0; i < in_order.size(); ++i) {
    // Presence is checked first, as an absent text has the position seen.size(), which is greater
    // than that of any text found and would pass the order check below.
    ASSERT_LT(pos(in_order[i]), static_cast<long>(seen.size())) << in_order[i];
    if (i) {
      EXPECT_LT(pos(in_order[i - 1]), pos(in_order[i])) << in_order[i];
    }
  }
  EXPECT_EQ(classes(a.window().header().pill()), (std::vector<std::string>{"offline", "pill"}));
  EXPECT_EQ(classes(button(a.window(), "Salvar clipe   F8")),
            (std::vector<std::string>{"primary"}));
  EXPECT_EQ(classes(button(a.window(), "Iniciar sessão   F9")),
            (std::vector<std::string>{"secondary"}));
  std::vector<std::string> badges;
  for (auto* l : all<Gtk::Label>(a.window().library()))
    if (classes(*l) == std::vector<std::string>{"badge"}) badges.push_back(l->get_text());
  // Comparing the whole list also proves that the library has exactly one such label, and that it
  // is blank while nothing is recorded.
  EXPECT_EQ(badges, std::vector<std::string>{""});
  EXPECT_FALSE(button(a.window(), "Enviar selecionados").get_sensitive());
  EXPECT_FALSE(button(a.window(), "Apagar selecionados").get_sensitive());
  EXPECT_TRUE(button(a.window(), "Limpar seleção").get_sensitive());
  EXPECT_EQ(a.window().get_title(), "Rewindo");
  std::map<std::string, std::string> tips;
  tooltips(a.window(), tips);
  // The map is compared whole, so a button that gains or loses a tooltip anywhere in the window
  // has to be entered here.
  EXPECT_EQ(tips,
            (std::map<std::string, std::string>{
                {"Comunidade", "Abrir Rewindo Chat (servidores, voz, tela)"},
                {"Sincronizar nuvem", "Lista o Drive e mostra arquivos que só estão na nuvem"},
                {"Enviar já gravados", "Envia todos os clipes, sessões e screenshots existentes"},
                {"Enviar todos", "Enviar todos os arquivos existentes para a nuvem"},
                {"Nomear pelo jogo", "Clipes e sessões gravados com um jogo/programa em tela "
                                     "cheia levam o nome dele no arquivo"},
                {"Adicionar atalho",
                 "Uma tecla (como shift + F8) que salva um clipe dos últimos segundos"},
                {"Copiar link após enviar", "Cria o link compartilhável de cada clipe novo "
                                            "enviado ao destino padrão e o copia"}}));
  for (const auto& [text, tip] : tips) EXPECT_TRUE(button(a.window(), text).get_sensitive()) << text;
}

TEST_F(AppWindow, SettingsPanelClampsAndFallsBack) {
  Json cfg = *read_json_file(paths().cfg_file);
  // Each value is one the panel cannot hold. Numbers go to the nearest end of their range (3
  // becomes 5, 100 becomes 80, -3 becomes 0), while a choice that is not offered falls back to
  // another: 90 to 60 fps, "av1" to "h264", "HDMI-9" to the output that exists.
  cfg["buffer"] = 3;
  cfg["bitrate_mbps"] = 100;
  cfg["fps"] = 90;
  cfg["codec"] = "av1";
  cfg["monitor"] = "HDMI-9";
  cfg["audio"] = false;
  cfg["mic"] = true;
  cfg["library_limit_gb"] = -3;
  write_settings(cfg);
  // The ready app is needed here: the stored monitor is replaced when the list arrives, so an
  // earlier look would not yet find "screen".
  AppProbe a = make_ready_app();
  const Json shown = panel_values(a);
  EXPECT_EQ(shown["library_limit_gb"], 0);  // no limit
  EXPECT_EQ(shown["buffer"], 5);
  EXPECT_EQ(shown["bitrate_mbps"], 80);
  EXPECT_EQ(shown["fps"], 60);
  EXPECT_EQ(shown["codec"], "h264");
  EXPECT_EQ(shown["monitor"], "screen");  // Xvfb's only output
  // The combos are read as text too, to show that the fallback is what the user sees and not just
  // what the panel would store.
  std::vector<std::string> seen;
  texts(a.window().settings(), seen);
  for (const char* text : {"60 fps", "H.264", "screen"})
    EXPECT_NE(std::find(seen.begin(), seen.end(), text), seen.end()) << text;
  EXPECT_EQ(a.config().get(keys::MONITOR), "screen");
  EXPECT_EQ(saved()["monitor"], "HDMI-9");  // in memory only until the next save
  EXPECT_EQ(shown["audio"], false);
  EXPECT_EQ(shown["mic"], true);
  EXPECT_EQ(shown["auto_replay"], true);
  EXPECT_EQ(shown["cloud_enabled"], false);
  EXPECT_EQ(shown["cloud_clips"], true);
  EXPECT_EQ(shown["cloud_screens"], false);
}

// xrandr answers on a worker, after the window is up.
TEST_F(AppWindow, TheMonitorListArrivesAfterTheWindow) {
  // Removed before the script is written under the same name, so that the write cannot go through
  // the link.
  sandbox.remove("xrandr");  // the fixture's link to the real one
  // The two seconds of sleep keep the answer back while the window is built, which lets the test
  // see the monitor empty first and filled in later.
  sandbox.write_script("xrandr",
                       "#!/bin/sh\n/bin/sleep 2\necho 'DP-7 connected primary 1920x1080+0+0'\n");
  AppProbe a = make_app();
  EXPECT_TRUE(a.window().get_visible());
  EXPECT_EQ(a.config().get(keys::MONITOR), "");  // not listed while the window was built
  EXPECT_TRUE(pump_until([&] { return a.config().get(keys::MONITOR) == "DP-7"; }));
  std::vector<std::string> seen;
  texts(a.window().settings(), seen);
  EXPECT_NE(std::find(seen.begin(), seen.end(), "DP-7"), seen.end());
}

TEST_F(AppWindow, ApplyingStoresTheSettingsAndTurnsTheSwitchOff) {
  AppProbe a = make_ready_app();
  // Switched on first, so that finding it off after the click shows that applying did it.
  a.window().replay().set_switch(true);
  Config wanted(a.config().snapshot());
  wanted.set(keys::BUFFER, 900);
  wanted.set(keys::FPS, 144);
  wanted.set(keys::CODEC, "hevc");
  wanted.set(keys::BITRATE_MBPS, 35);
  wanted.set(keys::AUDIO, false);
  wanted.set(keys::AUTO_SESSION, true);
  wanted.set(keys::NAME_BY_GAME, true);
  // Fills the widgets as a user would by hand; nothing is stored until the button is clicked.
  a.window().settings().load_from(wanted);
  button(a.window(), "Aplicar e reiniciar replay").clicked();
  const Json s = saved();
  EXPECT_EQ(s["name_by_game"], true);
  // 900 was asked for, and the field ends at 600; the other values are within reach and come back
  // as they were set.
  EXPECT_EQ(s["buffer"], 600);
  EXPECT_EQ(s["fps"], 144);
  EXPECT_EQ(s["codec"], "hevc");
  EXPECT_EQ(s["bitrate_mbps"], 35);
  EXPECT_EQ(s["monitor"], "screen");
  EXPECT_EQ(s["audio"], false);
  EXPECT_EQ(s["auto_session"], true);
  EXPECT_EQ(s["base_dir"], (state.path() / "Rewindo").string());
  EXPECT_FALSE(a.window().replay().switch_on());
  EXPECT_TRUE(notified("Configurações aplicadas", "replay atualizado"));
}

// A limit applied from the panel is kept at once; here nothing is in the cloud to leave.
TEST_F(AppWindow, ALibraryLimitAppliedFromThePanelIsKept) {
  AppProbe a = make_ready_app();
  const fs::path session = library() / "Sessoes" / "Video_1.mkv";
  // An empty file is grown to twice LIMIT_GB_BYTES, so a limit of 1 is exceeded and the message
  // below reads "2,0 GB de 1,0 GB".
  std::ofstream(session.string()).close();
  fs::resize_file(session, 2 * LIMIT_GB_BYTES);  // sparse
  Config wanted(a.config().snapshot());
  wanted.set(keys::LIBRARY_LIMIT_GB, 1);
  a.window().settings().load_from(wanted);
  button(a.window(), "Aplicar e reiniciar replay").clicked();
  EXPECT_EQ(saved()["library_limit_gb"], 1);
  EXPECT_TRUE(pump_until([&] {
    return doubles.notified(
        "Biblioteca acima do limite",
        "2,0 GB de 1,0 GB; só saem arquivos com mais de 24 h já em todos os destinos");
  }));
  EXPECT_TRUE(fs::exists(session));
}

TEST_F(AppWindow, PillAndSessionButtonSwitchTheirLook) {
  AppProbe a = make_app();
  const Gtk::Label& pill = a.window().header().pill();
  // The class lists are compared whole, so each new state must also take away the class of the one
  // before: "waiting" may not remain beside "online".
  a.port().set_pill(PillState::Waiting, "aguardando tela cheia");
  EXPECT_EQ(classes(pill), (std::vector<std::string>{"pill", "waiting"}));
  a.port().set_pill(PillState::Online, "replay ativo");
  EXPECT_EQ(classes(pill), (std::vector<std::string>{"online", "pill"}));
  EXPECT_EQ(pill.get_text(), "replay ativo");

  // The reference is kept, since the label changes below and a new search for the old text would
  // throw.
  Gtk::Button& session = button(a.window(), "Iniciar sessão   F9");
  // Setting the flag changes nothing on the screen; the window reads it when session_changed() is
  // called, so the two go together.
  a.engine().session = true;
  a.port().session_changed();
  EXPECT_EQ(session.get_label(), "Parar sessão   F9");
  EXPECT_EQ(classes(session), (std::vector<std::string>{"primary"}));
  a.engine().session = false;
  a.port().session_changed();
  EXPECT_EQ(session.get_label(), "Iniciar sessão   F9");
  EXPECT_EQ(classes(session), (std::vector<std::string>{"secondary"}));
}

TEST_F(AppWindow, StatusRedrawBeforeAnyProbeShowsTheWaitingState) {
  AppProbe a = make_app();
  // On before the redraw, so that the check at the end shows the redraw itself turned the switch
  // off.
  a.window().replay().set_switch(true);
  a.render_status(std::nullopt);
  EXPECT_EQ(a.window().header().pill().get_text(), "aguardando tela cheia");
  EXPECT_EQ(a.window().replay().detail(), "inicia com jogo/programa em tela cheia • F8 força");
  EXPECT_FALSE(a.window().replay().switch_on());
}

TEST_F(AppWindow, CloudPanelRowsFollowTheSettings) {
  Json cfg = *read_json_file(paths().cfg_file);
  // The blank remote gets no row, so three entries give two rows. The disabled destination keeps
  // its row, because it can be enabled again there.
  cfg["targets"] = Json::parse(R"([{"remote": "gdrive:Rewindo"}, {"remote": "  "},
                                   {"remote": "dropbox:R", "enabled": false, "default": true}])");
  cfg["rules"] = Json::parse(R"({"Steam": ["gdrive:Rewindo", "dropbox:R"], "xterm": []})");
  write_settings(cfg);
  AppProbe a = make_app();
  CloudPanel& cloud = a.window().cloud();
  Gtk::Entry& remote = *all<Gtk::Entry>(cloud).at(0);
  Gtk::Button& add = button(cloud, "Adicionar destino");
  std::vector<std::string> rows;
  texts(cloud.target_rows(), rows);
  EXPECT_EQ(rows, (std::vector<std::string>{"gdrive:Rewindo", "[Ativo]", "[Padrão]", "[Remover]",
                                            "dropbox:R", "[Ativo]", "[Padrão]", "[Remover]"}));
  rows.clear();
  texts(cloud.rule_rows(), rows);
  // An empty list is a rule of its own, "do not send", and differs from an application without a
  // rule, which has no row at all.
  EXPECT_EQ(rows, (std::vector<std::string>{"Steam → gdrive:Rewindo, dropbox:R", "[Remover]",
                                            "xterm → não enviar", "[Remover]"}));

  // Spaces around the name are trimmed before it is stored, and the entry is emptied once the
  // destination has been added.
  remote.set_text("  onedrive:Clips ");
  add.clicked();
  EXPECT_EQ(remote.get_text(), "");
  EXPECT_EQ(saved()["targets"].back().dump(),
            R"({"remote":"onedrive:Clips","enabled":true,"default":false})");
  EXPECT_TRUE(notified("Destino adicionado", "onedrive:Clips"));
  // A name already in the list is refused, and the entry keeps its text so that it can be
  // corrected.
  remote.set_text("gdrive:Rewindo");
  add.clicked();
  EXPECT_EQ(remote.get_text(), "gdrive:Rewindo");
  EXPECT_TRUE(notified("Destinos", "já existe ou vazio"));

  // The row's own check buttons store their flag without rebuilding anything.
  auto* first_row = dynamic_cast<Gtk::Box*>(cloud.target_rows().get_children()[0]);
  // The children of a row are its label, "Ativo", "Padrão" and "Remover" in that order, so 1 and 2
  // are the check buttons. A change in the row's layout has to be followed here.
  dynamic_cast<Gtk::CheckButton*>(first_row->get_children()[1])->set_active(false);
  dynamic_cast<Gtk::CheckButton*>(first_row->get_children()[2])->set_active(true);
  EXPECT_EQ(saved()["targets"][0].dump(),
            R"({"remote":"gdrive:Rewindo","enabled":false,"default":true})");
  // The same pointer as before the clicks: a rebuilt row would be another widget.
  EXPECT_EQ(cloud.target_rows().get_children()[0], first_row);

  // Removed by its row's own button, on the next turn of the main loop.
  button(*cloud.target_rows().get_children()[1], "Remover").clicked();
  // Three rows at this point, with "onedrive:Clips" added above. The second, "dropbox:R", was
  // removed, which leaves two.
  ASSERT_TRUE(pump_until([&] { return cloud.target_rows().get_children().size() == 2; }));
  rows.clear();
  texts(cloud.rule_rows(), rows);
  // The removed destination also leaves the Steam rule, and the xterm rule, whose list was empty,
  // is gone as well.
  EXPECT_EQ(rows, (std::vector<std::string>{"Steam → gdrive:Rewindo", "[Remover]"}));
}

TEST_F(AppWindow, SavingTheCloudPanelStoresItsOptions) {
  AppProbe a = make_app();
  CloudPanel& cloud = a.window().cloud();
  for (const char* option : {"Enviar automaticamente", "Screenshots", "Apagar local após enviar",
                             "Copiar link após enviar", "Pausar envios durante jogos"})
    button<Gtk::CheckButton>(cloud, option).set_active(true);
  Gtk::SpinButton& limit = *all<Gtk::SpinButton>(cloud).at(0);  // "Limite de envio (KB/s)"
  // set_text() changes what is shown; update() then turns the text into the field's value, as
  // leaving the field would.
  limit.set_text("750");
  limit.update();
  Gtk::Entry& remote = *all<Gtk::Entry>(cloud).at(0);
  // Typed but not added with its own button: saving the panel takes it in as well, and as the
  // first destination it becomes the default.
  remote.set_text("gdrive:Rewindo");
  button(cloud, "Salvar nuvem").clicked();
  const Json s = saved();
  EXPECT_EQ(s["cloud_enabled"], true);
  EXPECT_EQ(s["cloud_screens"], true);
  EXPECT_EQ(s["cloud_delete"], true);
  EXPECT_EQ(s["cloud_copy_link"], true);
  EXPECT_EQ(s["cloud_pause_in_games"], true);
  EXPECT_EQ(s["cloud_bwlimit_kbps"], 750);
  EXPECT_EQ(s["targets"][0]["default"], true);
  EXPECT_EQ(remote.get_text(), "");
  EXPECT_TRUE(notified("Nuvem", "configuração salva"));
}

// The settings file replaced by a folder that is not empty: no one, not even root, can save.
void break_settings_file() {
  // The file must go first, because a folder cannot be created where a file of that name stands.
  fs::remove(paths().cfg_file);
  fs::create_directories(paths().cfg_file / "held");
}

// Whether a "Rewindo" notification came whose body starts with `start` and holds `part`.
bool refusal_notified(const Doubles& doubles, const std::string& start, const std::string& part) {
  // rfind with position 0 tests for a prefix without searching the rest of the body.
  return wait_until([&] {
    for (const auto& [title, body] : doubles.notifications())
      if (title == "Rewindo" && body.rfind(start, 0) == 0 && body.find(part) != std::string::npos)
        return true;
    return false;
  });
}

// A settings change that cannot be applied: the folder the panel offers (under the test's
// state folder), whether the settings file is made unwritable, and what the message says.
struct Refusal {
  // Becomes the last part of the test's name, so it has to be made of letters and digits.
  const char* name;
  std::string folder;
  bool unwritable_file;
  std::string start;
  // Named in the message: "<cfg>" the settings file, else this path under the state folder with
  // the bytes that are not UTF-8 dropped.
  std::string part;
};

// gtest finds this by its name and type; without it a failure would print the struct as raw bytes.
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

// Runs one test body over several refusals. Whatever the reason, the outcome must be the same:
// memory, file and panel keep the old settings, and the recorder is left alone.
class RefusedApply : public AppWindow, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedApply, LeavesMemoryFileAndPanelOnTheOldSettings) {
  const Refusal& c = GetParam();
  // A plain file, so no folder can be created beneath it, not even by root, which ignores
  // permission bits.
  write_file_atomic(state.path() / "blocker", "");
  // The lone byte 0xE9 is "é" in Latin-1 but not valid UTF-8. The folder already exists, so it is
  // the name that gets refused and not its creation.
  fs::create_directories(state.path() / "Caf\xe9");
  AppProbe a = make_ready_app();
  a.window().replay().set_switch(true);
  // Taken once the monitor has settled. Otherwise the fallback from the worker's list could change
  // the configuration later and look like a trace of the refused change.
  const Json before = a.config().snapshot();
  const auto file_before = read_text_file(paths().cfg_file);
  Config wanted(before);
  wanted.set(keys::BUFFER, 120);
  wanted.set(keys::BASE_DIR, (state.path() / c.folder).string());
  // Guards the test itself: if 120 were already the stored buffer, the comparisons below could not
  // tell a refused change from one that was applied.
  ASSERT_NE(before["buffer"], 120);
  a.window().settings().load_from(wanted);
  // Broken as late as possible, since the app and `file_before` still had to read the file.
  if (c.unwritable_file) break_settings_file();
  button(a.window(), "Aplicar e reiniciar replay").clicked();
  // A notification carries UTF-8 text, so the expected path drops the same byte that the message
  // does: "Caf\xe9" is looked for as "Caf".
  const std::string part = c.part == "<cfg>" ? paths().cfg_file.string()
                                             : utf8_sanitize((state.path() / c.part).string());
  EXPECT_TRUE(refusal_notified(doubles, c.start, part))
      << ::testing::PrintToString(doubles.notifications());
  EXPECT_EQ(a.config().snapshot(), before);
  // The panel must be drawn back too: with the refused values left in its fields, the next apply
  // would send them again.
  EXPECT_EQ(panel_values(a), before);
  // In the other case the path is now a folder, so there is no text to compare.
  if (!c.unwritable_file) {
    EXPECT_EQ(read_text_file(paths().cfg_file), file_before);
  }
  EXPECT_TRUE(a.window().replay().switch_on());  // the recorder was not restarted
  // No wait is needed for the absence, as the refusal that came instead has already been seen.
  EXPECT_FALSE(doubles.notified("Configurações aplicadas", "replay atualizado"));
}

INSTANTIATE_TEST_SUITE_P(Panel, RefusedApply,
                         ::testing::Values(Refusal{"FolderUnderAFile", "blocker/Rewindo", false,
                                                   "falha ao criar as pastas: ", "blocker"},
                                           Refusal{"FolderNotUtf8", "Caf\xe9", false,
                                                   "nome inválido (não é UTF-8): ", "Caf\xe9"},
                                           Refusal{"SettingsFileUnwritable", "Novo", true,
                                                   "falha ao salvar configurações: ", "<cfg>"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppWindow, ACloudChangeTheFileRefusesLeavesNoTrace) {
  Json cfg = *read_json_file(paths().cfg_file);
  cfg["targets"] = Json::parse(R"([{"remote": "a:x"}])");
  write_settings(cfg);
  // Waits for the monitor list, so that `before` already holds the monitor that the panel will
  // give back.
  AppProbe a = make_ready_app();
  CloudPanel& cloud = a.window().cloud();
  const Json before = a.config().snapshot();
  break_settings_file();
  // Two changes are pending when the panel is saved, a ticked option and a typed destination; a
  // refusal has to undo the first in the panel and leave the second out of the list.
  button<Gtk::CheckButton>(cloud, "Enviar automaticamente").set_active(true);
  Gtk::Entry& remote = *all<Gtk::Entry>(cloud).at(0);
  remote.set_text("gdrive:Rewindo");
  button(cloud, "Salvar nuvem").clicked();
  EXPECT_TRUE(
      refusal_notified(doubles, "falha ao salvar configurações: ", paths().cfg_file.string()));
  EXPECT_EQ(a.config().snapshot(), before);
  EXPECT_EQ(panel_values(a), before);

  // Adding the destination alone: its save fails too, and no row shows it.
  button(cloud, "Adicionar destino").clicked();
  EXPECT_EQ(a.config().snapshot(), before);
  std::vector<std::string> rows;
  texts(cloud.target_rows(), rows);
  EXPECT_EQ(rows, (std::vector<std::string>{"a:x", "[Ativo]", "[Padrão]", "[Remover]"}));
  // The typed name survives both refusals, so the user can try again without retyping it.
  EXPECT_EQ(remote.get_text(), "gdrive:Rewindo");

  // A refused flag: the rows are drawn again from memory, where it is still set.
  button<Gtk::CheckButton>(cloud.target_rows(), "Ativo").set_active(false);
  EXPECT_EQ(a.config().snapshot(), before);
  // The button is looked up on each turn, because the rows are rebuilt from the main loop and a
  // reference to the old one would not last.
  EXPECT_TRUE(pump_until(
      [&] { return button<Gtk::CheckButton>(cloud.target_rows(), "Ativo").get_active(); }));
}

}  // namespace
}  // namespace rewindo::test

namespace rewindo::test {
namespace {

// Answers the modal rule dialog from the main loop once it is up.
void answer_dialog(Gtk::ResponseType answer, std::function<void(Gtk::Dialog&)> before = {}) {
  // Has to be called before the dialog opens, as the call that opens it does not return until it
  // is answered. The timer looks every 20 ms and runs inside the dialog's own loop. `before` is
  // captured by copy because the timer outlives this function, but what it refers to must live
  // until the dialog closes.
  Glib::signal_timeout().connect(
      [answer, before] {
        for (auto* w : Gtk::Window::list_toplevels()) {
          auto* d = dynamic_cast<Gtk::Dialog*>(w);
          if (!d || !d->get_visible()) continue;
          // Runs ahead of the answer, while the dialog still waits and its boxes can be read and
          // changed.
          if (before) before(*d);
          d->response(answer);
          // False removes the timer, so a later dialog needs a call of its own; true below keeps
          // it looking.
          return false;
        }
        return true;
      },
      20);
}

std::vector<Gtk::CheckButton*> dialog_boxes(Gtk::Dialog& d) {
  std::vector<Gtk::CheckButton*> out;
  // Looks at the direct children alone: a box placed inside another container would not be found.
  for (auto* child : d.get_content_area()->get_children())
    if (auto* c = dynamic_cast<Gtk::CheckButton*>(child)) out.push_back(c);
  return out;
}

class RuleDialog : public AppWindow {
 protected:
  // Writes the file in the constructor, so the destinations are there before a test calls
  // make_app(). Two are enabled and one is not, which lets the tests see which of them the dialog
  // offers.
  RuleDialog() {
    Json cfg = *read_json_file(paths().cfg_file);
    cfg["targets"] = Json::parse(R"([{"remote": "a:x"}, {"remote": "b:y"},
                                     {"remote": "c:z", "enabled": false}])");
    write_settings(cfg);
  }

  // The cloud panel's button that opens the rule dialog; the click returns once it has closed.
  static void ask_rule(const AppProbe& a) {
    button(a.window().cloud(), "Regra para o app em tela cheia").clicked();
  }
};

TEST_F(RuleDialog, SavingStoresTheTickedDestinations) {
  AppProbe a = make_app();
  a.foreground().set_last_fs_app("Steam");
  std::vector<std::string> labels;
  // Capturing `labels` by reference works here because ask_rule() returns after the dialog has
  // closed, while this function is still running.
  answer_dialog(Gtk::RESPONSE_ACCEPT, [&](Gtk::Dialog& d) {
    EXPECT_EQ(d.get_title(), "Regra por app");
    for (auto* box : dialog_boxes(d)) {
      labels.push_back(box->get_label());
      EXPECT_TRUE(box->get_active());  // no rule yet: every box starts ticked
    }
    // With "a:x" unticked, "b:y" is the one left, and the rule holds just that.
    dialog_boxes(d)[0]->set_active(false);
  });
  ask_rule(a);
  EXPECT_EQ(labels, (std::vector<std::string>{"a:x", "b:y"}));  // the disabled one is not offered
  EXPECT_EQ(saved()["rules"].dump(), R"({"Steam":["b:y"]})");
  EXPECT_TRUE(notified("Regra salva", "Steam → b:y"));
  std::vector<std::string> rows;
  texts(a.window().cloud().rule_rows(), rows);
  EXPECT_EQ(rows, (std::vector<std::string>{"Steam → b:y", "[Remover]"}));
}

TEST_F(RuleDialog, QuittingClosesTheOpenDialogAndEndsTheLoop) {
  AppProbe a = make_app();
  bool returned = false, stuck = false;
  sigc::connection rescue;
  // Named right before the dialog: a first decision that comes before the idle call (as on a
  // loaded machine) reads the application in front anew.
  Glib::signal_idle().connect_once([&] {
    a.foreground().set_last_fs_app("xterm");
    ask_rule(a);
    // Reached once the dialog's loop has ended, so it tells whether quitting closed the dialog.
    returned = true;
  });
  // Quits from inside the dialog's own loop, as the signal handler would.
  Glib::signal_timeout().connect(
      [&] {
        for (auto* w : Gtk::Window::list_toplevels()) {
          auto* d = dynamic_cast<Gtk::Dialog*>(w);
          if (!d || !d->get_visible()) continue;
          a.quit_app();
          // Answers a dialog that the quit left open, so that the test ends.
          rescue = Glib::signal_timeout().connect(
              [&stuck, d] {
                // Five seconds after the quit, a dialog that is still open is cancelled. The test
                // then fails on `stuck` instead of hanging.
                stuck = true;
                d->response(Gtk::RESPONSE_CANCEL);
                return false;
              },
              5000);
          return false;
        }
        return true;
      },
      20);
  // Returns when quit_app() has ended the main loop as well as the dialog's loop nested inside it.
  gtk_main();
  // The timer holds a pointer to the dialog and a reference to a local variable, so it must not
  // fire once they are gone.
  rescue.disconnect();
  EXPECT_TRUE(returned);
  EXPECT_FALSE(stuck);
  EXPECT_FALSE(fs::exists(paths().control_sock));
  // The file is checked first, as saved() needs one to read; having no file also means that no
  // rule was stored.
  EXPECT_FALSE(fs::exists(paths().cfg_file) && saved().contains("rules"));
}

TEST_F(RuleDialog, CancellingOrClosingChangesNothing) {
  AppProbe a = make_app();
  a.foreground().set_last_fs_app("xterm");
  // Cancel and the window's close button give different responses, and neither may store the rule.
  for (auto answer : {Gtk::RESPONSE_CANCEL, Gtk::RESPONSE_DELETE_EVENT}) {
    // Unticks a box first, so that a dialog which saved in spite of the answer would leave a rule
    // to be found.
    answer_dialog(answer, [](Gtk::Dialog& d) { dialog_boxes(d)[1]->set_active(false); });
    ask_rule(a);
  }
  EXPECT_FALSE(fs::exists(paths().cfg_file) && saved().contains("rules") &&
               !saved()["rules"].empty());
}

TEST_F(RuleDialog, NeedsAnApplicationAndAnEnabledDestination) {
  AppProbe a = make_app();
  // No answer is prepared, because no dialog may open: with no application known, the click has to
  // come back with a notification. The same holds for the second call.
  ask_rule(a);
  EXPECT_TRUE(notified("Regras", "entre em um jogo/programa em tela cheia primeiro"));
  a.foreground().set_last_fs_app("xterm");
  // The third destination is disabled in the file, so unticking the first two leaves none to
  // offer.
  for (int row : {0, 1})
    button<Gtk::CheckButton>(*a.window().cloud().target_rows().get_children()[row], "Ativo")
        .set_active(false);
  ask_rule(a);
  EXPECT_TRUE(notified("Regras", "adicione um destino primeiro"));
}

class FullScreenPolicy : public AppWindowTest {
 protected:
  FullScreenPolicy() : AppWindowTest(true) {}
};

// A real full-screen window in front starts the recorder, and the pill follows it.
TEST_F(FullScreenPolicy, AFullScreenXtermStartsTheReplay) {
  AppProbe a = make_app();

  const Gtk::Label& pill = a.window().header().pill();
  // Waits for the first decision without a full-screen window, so that the later "replay ativo" is
  // a change that xterm brought about.
  EXPECT_TRUE(pump_until([&] { return pill.get_text() == "aguardando tela cheia"; }, 5s));

  ProcessOptions quiet;
  quiet.output = Output::Discard;
  // The class given here is what wmctrl looks for with -x, and the name the app must later report
  // for the window in front.
  auto xterm = spawn_process({"/usr/bin/xterm", "-class", "GameWindow"}, quiet);
  // Repeated because wmctrl fails until the window is on the screen. It asks the window manager
  // for the full-screen state, as a game would.
  ASSERT_TRUE(wait_until([] {
    return run_process({"/usr/bin/wmctrl", "-x", "-r", "GameWindow", "-b", "add,fullscreen"}).ok();
  }));
  EXPECT_TRUE(pump_until([&] { return pill.get_text() == "replay ativo"; }, 20s))
      << pill.get_text().raw();
  EXPECT_TRUE(a.window().replay().switch_on());
  EXPECT_EQ(a.foreground().last_fs_app(), "GameWindow");
  a.engine().stop();
  xterm->terminate(2s);
}

}  // namespace
}  // namespace rewindo::test

namespace rewindo::test {
namespace {

using ui::TrayIcon;

// The order counts: the test below activates the item at index 4, "Mostrar Rewindo".
const std::vector<std::string> TRAY_LABELS = {"Salvar clipe (F8)", "Iniciar/parar sessão (F9)",
                                              "Screenshot (F7)",   "Abrir Rewindo Chat",
                                              "Mostrar Rewindo",   "Sair"};

// The cast gives null for a child that is no menu item, and the callers use each entry unchecked,
// so the menus read here must hold menu items alone. A separator is one too and would show as an
// empty label.
std::vector<Gtk::MenuItem*> menu_items(Gtk::Menu& menu) {
  std::vector<Gtk::MenuItem*> items;
  for (auto* child : menu.get_children()) items.push_back(dynamic_cast<Gtk::MenuItem*>(child));
  return items;
}

std::vector<std::string> labels(Gtk::Menu& menu) {
  std::vector<std::string> out;
  for (auto* item : menu_items(menu)) out.push_back(item->get_label());
  return out;
}

// The menu that is popped up on the screen, if any.
Gtk::Menu* shown_menu() {
  // A menu pops up as the child of a toplevel window of its own, which is why those are searched.
  // That window may outlast the popup, so being mapped is what counts.
  for (auto* window : Gtk::Window::list_toplevels())
    if (auto* menu = dynamic_cast<Gtk::Menu*>(window->get_child()); menu && menu->get_mapped())
      return menu;
  return nullptr;
}

// Sizes and lengths are compared first, since std::equal reads `b` for the full length of `a`. A
// missing pixbuf equals nothing, not even another missing one.
bool same_pixels(const Glib::RefPtr<Gdk::Pixbuf>& a, const Glib::RefPtr<Gdk::Pixbuf>& b) {
  return a && b && a->get_width() == b->get_width() && a->get_height() == b->get_height() &&
         a->get_byte_length() == b->get_byte_length() &&
         std::equal(a->get_pixels(), a->get_pixels() + a->get_byte_length(), b->get_pixels());
}

// The menus' windows take the window's light text colour: the menus need a dark background.
TEST_F(AppWindow, MenusAreReadableInTheWindowsLook) {
  // Loads the style sheet from the build for the whole screen before the app exists, so the menu
  // is styled with the rules the program ships.
  auto provider = Gtk::CssProvider::create();
  provider->load_from_path((build_dir() / "rewindo.css").string());
  Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), provider,
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  AppProbe a = make_app(true);
  Gtk::Menu* menu = a.tray().menu();
  GdkRGBA* background = nullptr;
  gtk_style_context_get(menu->get_style_context()->gobj(), GTK_STATE_FLAG_NORMAL,
                        "background-color", &background, nullptr);
  ASSERT_TRUE(background);
  const Gdk::RGBA back(background, true);
  for (auto* item : menu_items(*menu)) {
    const auto text = item->get_child()->get_style_context()->get_color(Gtk::STATE_FLAG_NORMAL);
    // 4.5 is the least contrast WCAG's level AA accepts for text of normal size. The text colour
    // comes from the item's child, the label that draws it.
    EXPECT_GE(contrast(text, back), 4.5) << item->get_label();
  }
  // The menu belongs to the test that asked for it, so it is deleted here.
  delete menu;
}

// Gtk::StatusIcon is deprecated in GTK 3; the warnings stay off up to the matching END, around the
// tests that name its members.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

// A press of `button` in the middle of the status icon, as the user's pointer makes it.
void click(const Glib::RefPtr<Gtk::StatusIcon>& icon, int button) {
  Glib::RefPtr<Gdk::Screen> screen;
  Gdk::Rectangle area;
  Gtk::Orientation orientation;
  // A failed ASSERT leaves this helper but not the test that called it; the wait after the click
  // then fails as well.
  ASSERT_TRUE(icon->get_geometry(screen, area, orientation));
  const int x = area.get_x() + area.get_width() / 2, y = area.get_y() + area.get_height() / 2;
  // A separate process sends the click through the X server, so the app sees it when the main loop
  // next runs. The tests therefore pump after each click.
  ASSERT_TRUE(run_process({"/usr/bin/xdotool", "mousemove", std::to_string(x), std::to_string(y),
                           "click", std::to_string(button)})
                  .ok());
}

// Whether X window `id` sits somewhere inside one of trayer's windows.
bool inside_trayer(unsigned long id) {
  char hex[32];
  // The space after the number is part of the search: without it 0x1a0 would also match the start
  // of 0x1a0005.
  std::snprintf(hex, sizeof hex, "0x%lx ", id);
  const auto trayers = run_process({"/usr/bin/xdotool", "search", "--class", "trayer"});
  std::istringstream in(trayers.out);
  for (std::string win; in >> win;)
    if (run_process({"/usr/bin/xwininfo", "-tree", "-id", win}).out.find(hex) != std::string::npos)
      return true;
  return false;
}

TEST_F(AppWindow, WithoutATrayHostTheStatusIconOffersTheActionsAndTheWindow) {
  AppProbe a = make_app(true);
  ASSERT_EQ(a.tray().kind(), TrayIcon::Kind::StatusIcon);
  EXPECT_EQ(a.tray().icon()->get_tooltip_text(), "Rewindo — F8 salva clipe");
  Gtk::Menu* menu = a.tray().menu();
  EXPECT_EQ(labels(*menu), TRAY_LABELS);
  // Started for the tray, the app keeps its window hidden, so seeing it after the menu item was
  // used shows that the item works.
  EXPECT_FALSE(a.window().get_visible());
  menu_items(*menu)[4]->activate();
  EXPECT_TRUE(a.window().get_visible());
  delete menu;
}

TEST_F(AppWindow, WithoutAnIconFileTheStatusIconShowsTheThemeIcon) {
  // The condition the test rests on: with an icon file present, the theme's icon would not be the
  // one expected.
  ASSERT_FALSE(icon_path());
  AppProbe a = make_app(true);
  ASSERT_EQ(a.tray().kind(), TrayIcon::Kind::StatusIcon);
  // Loaded at a forced 64 pixels, because the comparison below fails for any difference in size.
  const auto theme = Gtk::IconTheme::get_default()->load_icon("media-playback-start", 64,
                                                              Gtk::ICON_LOOKUP_FORCE_SIZE);
  EXPECT_TRUE(same_pixels(a.tray().icon()->get_pixbuf(), theme));
}

TEST_F(AppWindow, StatusIconEmbedsInTrayerWhereClicksShowTheWindowAndTheMenu) {
  // Declared before the app, so it is destroyed after it and the tray is there for as long as the
  // icon is.
  XembedTray trayer;
  AppProbe a = make_app(true);
  ASSERT_EQ(a.tray().kind(), TrayIcon::Kind::StatusIcon);
  const auto icon = a.tray().icon();
  // Embedding is a talk between the icon and the tray over X events, so the main loop has to run
  // for it. Until it is done there is no place to click.
  ASSERT_TRUE(pump_until([&] { return icon->is_embedded(); }));
  EXPECT_TRUE(inside_trayer(icon->get_x11_window_id()));

  click(icon, 1);
  EXPECT_TRUE(pump_until([&] { return a.window().get_visible(); }));
  // Hidden again, so that the last check can tell that the right button brought up the menu
  // without the window.
  a.window().hide();

  click(icon, 3);
  ASSERT_TRUE(pump_until([] { return shown_menu() != nullptr; }));
  Gtk::Menu* menu = shown_menu();
  EXPECT_EQ(labels(*menu), TRAY_LABELS);
  // Closed, the menu leaves the screen; the window stays hidden.
  menu->popdown();
  EXPECT_TRUE(pump_until([] { return shown_menu() == nullptr; }));
  EXPECT_FALSE(a.window().get_visible());
}

G_GNUC_END_IGNORE_DEPRECATIONS

TEST_F(AppWindow, ATrayHostThatComesLaterGetsTheIndicatorInsteadOfTheStatusIcon) {
  AppProbe a = make_app(true);
  ASSERT_EQ(a.tray().kind(), TrayIcon::Kind::StatusIcon);
  StatusNotifierHost host;
  // The app started without a host, so this has to happen while it runs, on the main loop that
  // pump_until turns.
  EXPECT_TRUE(pump_until([&] { return a.tray().kind() == TrayIcon::Kind::Indicator; }));
  EXPECT_FALSE(a.tray().icon());
  // The item answers the host over the bus, which this thread serves: ask from another one.
  auto registered = std::async(std::launch::async,
                               [&] { return wait_until([&] { return !host.items().empty(); }); });
  // The pump allows 15 s for the worker's own wait to end. A future from std::async waits for its
  // task when destroyed, so the thread never outlives `host`, even if this fails.
  ASSERT_TRUE(
      pump_until([&] { return registered.wait_for(0s) == std::future_status::ready; }, 15s));
  EXPECT_TRUE(registered.get());
}

TEST_F(AppWindow, WithoutAnIconFileTheIndicatorShowsTheThemeIcon) {
  // In place before the app starts, so the tray is an indicator from the beginning and no change
  // has to be awaited.
  StatusNotifierHost host;
  AppProbe a = make_app(true);
  ASSERT_EQ(a.tray().kind(), TrayIcon::Kind::Indicator);
  auto icon_name = std::async(std::launch::async, [&] {
    std::optional<std::string> name;
    // Tried again until the property can be read, as an item may be registered before it answers.
    // If that never happens the result stays empty and the last comparison fails.
    wait_until([&] {
      const auto items = host.items();
      if (items.empty()) return false;
      name = bus_property(items[0].bus, items[0].path, "org.kde.StatusNotifierItem", "IconName");
      return name.has_value();
    });
    return name;
  });
  // The app answers the property call on this thread, so the loop must turn while the worker asks;
  // calling get() straight away would block the answer it waits for.
  ASSERT_TRUE(pump_until([&] { return icon_name.wait_for(0s) == std::future_status::ready; }, 15s));
  // The inner quotes belong to the value, which arrives as GVariant text.
  EXPECT_EQ(icon_name.get(), "'media-playback-start'");
}

}  // namespace
}  // namespace rewindo::test
