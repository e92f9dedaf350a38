// Every dialog and menu of the window answered several times before the main loop handles the
// first answer (a busy loop, a fast double click): real clicks (xdotool) or closes by the frame
// queued at once, under Xvfb. Each is destroyed once and its answer acts once.
#include "library_grid.h"

namespace rewindo::test {
namespace {

const std::string LINK = "https://drive.example/file/abc?usp=sharing";

// Closes by the window frame, `times` in a row, queued as the window manager's requests are.
void close_by_frame(Gtk::Window& window, int times) {
  for (int i = 0; i < times; ++i) {
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    event->any.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
    gdk_event_put(event);
    gdk_event_free(event);
  }
}

// Toplevel windows alive: dialogs (the folder button's own among them) and the windows that hold
// popped-up menus.
size_t popups_alive() {
  size_t n = 0;
  for (auto* window : Gtk::Window::list_toplevels())
    if (dynamic_cast<Gtk::Dialog*>(window) || dynamic_cast<Gtk::Menu*>(window->get_child())) ++n;
  return n;
}

// Runs the main loop a while, so that every deferred destruction has run.
void settle() {
  pump_until([] { return false; }, std::chrono::milliseconds(600));
}

// A modal dialog runs its own loop: once it is on the screen, `answer` is given it from there.
void when_dialog_shows(std::function<void(Gtk::Dialog&)> answer) {
  Glib::signal_timeout().connect(
      [answer] {
        Gtk::Dialog* dialog = shown_dialog();
        if (!dialog || !dialog->get_mapped()) return true;
        answer(*dialog);
        return false;
      },
      20);
}

class Popups : public LibraryGrid {
 protected:
  Popups() : LibraryGrid(1000) {}

  // Lines of the rclone double's call log that hold `word`.
  size_t rclone_calls(const std::string& word) const {
    size_t n = 0;
    for (const auto& line : read_lines(state.path() / "rclone.log"))
      if (line.find(word) != std::string::npos) ++n;
    return n;
  }

  size_t notifications(const std::string& title) const {
    size_t n = 0;
    for (const auto& [t, body] : doubles.notifications()) n += t == title ? 1 : 0;
    return n;
  }
  // Once the first notification with this title has come, and the time for more has passed.
  size_t notified_once_settled(const std::string& title) {
    EXPECT_TRUE(grid_wait([&] { return notifications(title) > 0; }));
    settle();
    return notifications(title);
  }

  // The Drive double as rclone, answering "link" and "link --unlink"; a recording stamped for
  // its remote, the only enabled destination.
  fs::path with_drive() {
    sandbox.remove("rclone");
    fs::create_symlink(doubles_dir() / "rclone-drive", sandbox.dir() / "rclone");
    write_file_atomic(state.path() / "drive.json",
                      dump_json({{"link", {{"out", LINK + "\n"}}}, {"unlink", Json::object()}}));
    ::setenv("FAKE_DRIVE_KNOBS", (state.path() / "drive.json").c_str(), 1);
    ::setenv("FAKE_DRIVE_LOG", (state.path() / "rclone.log").c_str(), 1);
    const fs::path clip = dummy("Clipes", "Replay_a.mp4", 2000);
    stamp(clip, {"gd:Rewindo"});
    set_targets(Json::array({{{"remote", "gd:Rewindo"}, {"enabled", true}}}));
    return clip;
  }

  // The application, and the popups alive once it is up.
  void start(bool minimized = true) {
    make_library(minimized);
    before = popups_alive();
  }
  bool all_released() const { return popups_alive() == before; }

  // "Link compartilhável" of a recording, on the screen.
  Gtk::Dialog& link_dialog() {
    const fs::path clip = with_drive();
    start();
    app->on_hotkey("link:" + clip.string());
    EXPECT_TRUE(grid_wait([] { return shown_dialog() && shown_dialog()->get_mapped(); }));
    return *shown_dialog();
  }

  size_t before = 0;
};

TEST_F(Popups, TheLinkDialogClosedThreeTimesAtOnce) {
  Gtk::Dialog& dialog = link_dialog();
  real_click(button(dialog, "Fechar"), 1, 3);
  settle();
  EXPECT_TRUE(all_released());
}

TEST_F(Popups, TheLinkDialogClosedByItsFrameThreeTimesAtOnce) {
  close_by_frame(link_dialog(), 3);
  settle();
  EXPECT_TRUE(all_released());
}

TEST_F(Popups, TheLinkDialogsRevokeClickedThreeTimesRevokesOnce) {
  Gtk::Dialog& dialog = link_dialog();
  real_click(button(dialog, "Revogar link"), 1, 3);
  settle();
  EXPECT_TRUE(all_released());
  EXPECT_EQ(notified_once_settled("Link revogado"), 1u);
  EXPECT_EQ(rclone_calls("--unlink"), 1u);
}

TEST_F(Popups, TheLoginDialogCancelledThreeTimesAtOnce) {
  sandbox.remove("rclone");
  fs::create_symlink(doubles_dir() / "rclone-token", sandbox.dir() / "rclone");
  ::setenv("RCLONE_CONFIG", (state.path() / "rclone.conf").c_str(), 1);
  ::setenv("FAKE_RCLONE_AUTHORIZE", "wait", 1);
  start();
  app->on_hotkey("oauth:drive");
  ASSERT_TRUE(grid_wait([] { return shown_dialog() && shown_dialog()->get_mapped(); }));
  real_click(button(*shown_dialog(), "Cancelar login"), 1, 3);
  settle();
  EXPECT_TRUE(all_released());
  EXPECT_TRUE(grid_wait([&] { return app->window().cloud().login_status() == "cancelado"; }));
  // The prompt has forgotten its dialog: the next login shows one again.
  app->on_hotkey("oauth:drive");
  EXPECT_TRUE(grid_wait([] { return shown_dialog() != nullptr; }));
}

TEST_F(Popups, TheRuleDialogSavedThreeTimesAtOnce) {
  set_targets(Json::array({{{"remote", "loc:A"}, {"enabled", true}}}));
  start();
  app->foreground().set_last_fs_app("xterm");
  when_dialog_shows([](Gtk::Dialog& d) { real_click(button(d, "Salvar"), 1, 3); });
  button(app->window().cloud(), "Regra para o app em tela cheia").clicked();
  settle();
  EXPECT_TRUE(all_released());
  EXPECT_EQ(notified_once_settled("Regra salva"), 1u);
}

TEST_F(Popups, TheSelectionsDeleteQuestionAnsweredThreeTimesAtOnce) {
  for (const char* name : {"Replay_a.mp4", "Replay_b.mp4"}) dummy("Clipes", name, 2000);
  start(false);
  app->window().library().refresh();
  for (const auto& t : tiles()) t.check->set_active(true);
  when_dialog_shows([](Gtk::Dialog& d) { real_click(button(d, "Só local"), 1, 3); });
  button(app->window(), "Apagar selecionados").clicked();
  settle();
  EXPECT_TRUE(all_released());
  EXPECT_EQ(notified_once_settled("Apagar"), 1u);
}

// The menu closes before its item runs; the item's question then runs a loop of its own, in
// which the closed menu is released.
TEST_F(Popups, ATileMenusDeletionConfirmedThreeTimesAtOnce) {
  const fs::path clip = dummy("Clipes", "Replay_a.mp4", 2000);
  start(false);
  app->window().library().refresh();
  Gtk::Menu* menu = right_click(tiles()[0]);
  ASSERT_TRUE(menu);
  when_dialog_shows([](Gtk::Dialog& d) { real_click(button(d, "Apagar só local"), 1, 3); });
  real_click(button<Gtk::MenuItem>(*menu, "Apagar local"), 1);
  EXPECT_EQ(notified_once_settled("Apagado"), 1u);
  EXPECT_TRUE(all_released());
  EXPECT_FALSE(fs::exists(clip));
}

TEST_F(Popups, TheTrayMenusItemClickedThreeTimesAtOnce) {
  start();
  ASSERT_TRUE(app->tray().icon());
  // Away from the hidden window, so that the clicks after the first land on the bare screen.
  ASSERT_TRUE(run_process({"xdotool", "mousemove", "--sync", "1200", "900"}).ok());
  g_signal_emit_by_name(app->tray().icon()->gobj(), "popup-menu", 3u, GDK_CURRENT_TIME);
  ASSERT_TRUE(grid_wait([] { return shown_menu() && shown_menu()->get_mapped(); }));
  real_click(button<Gtk::MenuItem>(*shown_menu(), "Mostrar Rewindo"), 1, 3);
  settle();
  EXPECT_TRUE(app->window().get_visible());
  EXPECT_TRUE(all_released());
}

}  // namespace
}  // namespace rewindo::test
