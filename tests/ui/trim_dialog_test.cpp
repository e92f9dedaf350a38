// "Cortar clipe" as a user meets it: opened from the tile menu by a real right click under Xvfb,
// driven by its scales and buttons, on videos made here with a known key-frame interval, with
// the real ffmpeg and ffprobe making its preview and the copy.
#include <charconv>
#include <csignal>
#include <fstream>
#include <iterator>

#include "library_grid.h"
#include "support/test_media.h"
#include "ui/trim_dialog.h"

namespace rewindo::test {
namespace {

using ui::TrimDialog;

std::string bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The trim dialogs on the screen.
std::vector<TrimDialog*> trim_dialogs() {
  std::vector<TrimDialog*> out;
  for (auto* window : Gtk::Window::list_toplevels())
    if (auto* dialog = dynamic_cast<TrimDialog*>(window); dialog && dialog->get_visible())
      out.push_back(dialog);
  return out;
}

// The dialog's control that accessibility tools (and its row label) name so.
Gtk::Scale& scale(Gtk::Widget& dialog, const std::string& name) {
  for (auto* s : all<Gtk::Scale>(dialog))
    if (s->get_accessible()->get_name() == name) return *s;
  throw std::runtime_error("no scale " + name);
}

bool shows(Gtk::Widget& dialog, const std::string& text) {
  const auto labels = all<Gtk::Label>(dialog);
  return std::any_of(labels.begin(), labels.end(),
                     [&](Gtk::Label* l) { return l->get_visible() && l->get_text() == text; });
}

Gtk::Image& preview(Gtk::Widget& dialog) { return *all<Gtk::Image>(dialog).front(); }

// Escape as the keyboard sends it: key bindings match the key's code, not only its symbol.
void press_escape(Gtk::Window& window) {
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  ASSERT_TRUE(gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()),
                                                GDK_KEY_Escape, &keys, &n));
  GdkEventKey key{};
  key.type = GDK_KEY_PRESS;
  key.window = window.get_window()->gobj();
  key.keyval = GDK_KEY_Escape;
  key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
  g_free(keys);
  window.event(reinterpret_cast<GdkEvent*>(&key));
}

// The toolkit's critical messages and warnings while it lives, in place of their printing.
class ToolkitComplaints {
 public:
  ToolkitComplaints() : previous_(g_log_set_default_handler(&ToolkitComplaints::heard, this)) {}
  ~ToolkitComplaints() { g_log_set_default_handler(previous_, nullptr); }
  ToolkitComplaints(const ToolkitComplaints&) = delete;
  ToolkitComplaints& operator=(const ToolkitComplaints&) = delete;

  // The critical ones, each as "domain: message".
  const std::vector<std::string>& criticals() const { return criticals_; }

 private:
  static void heard(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer self) {
    if (level & G_LOG_LEVEL_CRITICAL)
      static_cast<ToolkitComplaints*>(self)->criticals_.push_back(
          std::string(domain ? domain : "") + ": " + message);
    else
      g_log_default_handler(domain, level, message, nullptr);
  }

  GLogFunc previous_;
  std::vector<std::string> criticals_;
};

class TrimDialogTest : public LibraryGrid {
 protected:
  // On the desktop: openbox and the accessibility bridge, on a screen of 1280x720.
  explicit TrimDialogTest(bool desktop = false)
      : LibraryGrid(desktop ? 720 : 1000, desktop, desktop) {}

  // 8 s at 30 frames a second with a key frame every 2 s (0, 2, 4, 6); `extra`: more output
  // options for ffmpeg.
  fs::path video(const std::string& name, const Argv& extra = {}) const {
    const fs::path p = base / "Clipes" / name;
    fs::create_directories(p.parent_path());
    ProcessOptions o;
    o.timeout = std::chrono::seconds(60);
    Argv argv{"ffmpeg", "-nostdin", "-y", "-loglevel", "error"};
    const Argv shape = test_video_args({"320x240", 30, 8, 60, false, extra}, p.string());
    argv.insert(argv.end(), shape.begin(), shape.end());
    EXPECT_TRUE(run_process(argv, o).ok());
    return p;
  }

  // The dialog once it has read the video: its scales can move.
  static bool ready(TrimDialog& dialog) {
    return grid_wait([&] { return scale(dialog, "Fim").get_sensitive(); });
  }

  // The first video packet's digest: a frame's identity, whatever its time in another file.
  static std::string first_packet(const fs::path& p) {
    const ProcessResult r = run_process({"ffprobe", "-v", "error", "-select_streams", "v:0",
                                         "-read_intervals", "%+#1", "-show_data_hash", "md5",
                                         "-show_entries", "packet=data_hash", "-of", "csv=p=0",
                                         p.string()});
    return r.out;
  }

  static double probed_length(const fs::path& p) {
    const ProcessResult r = run_process({"ffprobe", "-v", "error", "-show_entries",
                                         "format=duration", "-of", "csv=p=0", p.string()});
    double value = -1;
    std::from_chars(r.out.data(), r.out.data() + r.out.size(), value);
    return value;
  }
};

TEST_F(TrimDialogTest, TheMenusCortarSavesTheChosenSpanFromTheKeyFrameBefore) {
  const fs::path clip = video("Replay_a.mp4");
  set_mtime(clip, 3000);
  media("Screenshots", "Screenshot_a.png", 2000);
  LibraryView& lib = make_library(false);
  lib.refresh();
  const auto shown = tiles();
  ASSERT_EQ(shown.size(), 2u);
  const std::string original = bytes_of(clip);

  // A screenshot cannot be cut.
  Gtk::Menu* menu = right_click(shown[1]);
  ASSERT_TRUE(menu);
  for (auto* item : all<Gtk::MenuItem>(*menu)) EXPECT_NE(item->get_label(), "Cortar…");
  menu->popdown();

  menu = right_click(shown[0]);
  ASSERT_TRUE(menu);
  Gtk::MenuItem* cortar = nullptr;
  for (auto* item : all<Gtk::MenuItem>(*menu))
    if (item->get_label() == "Cortar…") cortar = item;
  ASSERT_TRUE(cortar);
  menu->popdown();
  cortar->activate();
  ASSERT_EQ(trim_dialogs().size(), 1u);
  TrimDialog& dialog = *trim_dialogs()[0];
  EXPECT_EQ(dialog.get_title(), "Cortar clipe — Replay_a.mp4");
  EXPECT_EQ(dialog.get_transient_for(), &app->window());
  EXPECT_FALSE(dialog.get_modal());
  Gtk::Button& save = button(dialog, "Salvar cópia");
  EXPECT_FALSE(save.get_sensitive());  // until the video is read
  EXPECT_TRUE(shows(dialog, "Lendo o vídeo…"));

  ASSERT_TRUE(ready(dialog));
  EXPECT_TRUE(shows(dialog, "0:00 – 0:08 (0:08)"));
  EXPECT_TRUE(grid_wait([&] { return static_cast<bool>(preview(dialog).get_pixbuf()); }));
  const auto first_frame = preview(dialog).get_pixbuf();

  // Bad spans: no saving, and why.
  Gtk::Scale& start = scale(dialog, "Início");
  Gtk::Scale& end = scale(dialog, "Fim");
  end.set_value(7);
  start.set_value(7.5);
  EXPECT_FALSE(save.get_sensitive());
  EXPECT_TRUE(shows(dialog, "O início precisa vir antes do fim."));
  start.set_value(6.5);
  EXPECT_FALSE(save.get_sensitive());
  EXPECT_TRUE(shows(dialog, "O corte precisa ter pelo menos 1 segundo."));

  // 3 s begins on the key frame at 2 s, which the line and the picture show.
  start.set_value(3);
  EXPECT_TRUE(save.get_sensitive());
  EXPECT_TRUE(shows(dialog, "0:02 – 0:07 (0:05)"));
  EXPECT_TRUE(grid_wait([&] {
    const auto frame = preview(dialog).get_pixbuf();
    return static_cast<bool>(frame) && frame != first_frame;
  }));

  save.clicked();
  EXPECT_TRUE(grid_wait([] { return trim_dialogs().empty(); }));
  EXPECT_TRUE(grid_wait([&] { return doubles.notified("Corte salvo", "Replay_a_corte.mp4"); }));
  EXPECT_NEAR(probed_length(base / "Clipes" / "Replay_a_corte.mp4"), 5, 0.15);
  EXPECT_TRUE(bytes_of(clip) == original);
}

// A video whose times start at 5 s: the dialog offers its own 8 s from 0:00, and its first
// seconds are saved from its first frame.
TEST_F(TrimDialogTest, AVideoWhoseTimesStartLateIsOfferedFromItsFirstFrame) {
  const fs::path clip = video("Replay_a.mp4", {"-output_ts_offset", "5"});
  make_library(false);
  app->open_trim_dialog(clip.string());
  ASSERT_EQ(trim_dialogs().size(), 1u);
  TrimDialog& dialog = *trim_dialogs()[0];
  ASSERT_TRUE(ready(dialog));
  EXPECT_TRUE(shows(dialog, "0:00 – 0:08 (0:08)"));
  scale(dialog, "Fim").set_value(3);
  EXPECT_TRUE(shows(dialog, "0:00 – 0:03 (0:03)"));
  button(dialog, "Salvar cópia").clicked();
  EXPECT_TRUE(grid_wait([&] { return doubles.notified("Corte salvo", "Replay_a_corte.mp4"); }));
  const fs::path cut = base / "Clipes" / "Replay_a_corte.mp4";
  EXPECT_EQ(first_packet(cut), first_packet(clip));
  EXPECT_NEAR(probed_length(cut), 3, 0.05);
}

TEST_F(TrimDialogTest, OneDialogPerFileAndAClearWordForWhatCannotBeCut) {
  const fs::path a = video("Replay_a.mp4");
  const fs::path b = video("Replay_b.mp4");
  const fs::path picture = media("Screenshots", "Screenshot_a.png", 2000);
  make_library(false);
  app->open_trim_dialog(a.string());
  app->open_trim_dialog(a.string());
  ASSERT_EQ(trim_dialogs().size(), 1u);
  TrimDialog* first = trim_dialogs()[0];
  app->open_trim_dialog(b.string());
  EXPECT_EQ(trim_dialogs().size(), 2u);
  app->open_trim_dialog(a.string());
  EXPECT_EQ(trim_dialogs().size(), 2u);

  // Cancelled, it goes; "Cortar…" then opens a new one.
  button(*first, "Cancelar").clicked();
  EXPECT_TRUE(grid_wait([] { return trim_dialogs().size() == 1; }));
  app->open_trim_dialog(a.string());
  EXPECT_EQ(trim_dialogs().size(), 2u);

  struct Case {
    fs::path file;
    const char* message;
  };
  const fs::path text = base / "Clipes" / "text.mp4";
  std::ofstream(text) << "not a video\n";
  const Case cases[] = {{picture, "Este arquivo não é um vídeo."},
                        {text, "Este arquivo não é um vídeo."},
                        {base / "Clipes" / "gone.mp4", "O arquivo não existe mais."}};
  for (const auto& c : cases) {
    app->open_trim_dialog(c.file.string());
    TrimDialog* dialog = nullptr;
    for (auto* d : trim_dialogs())
      if (shows(*d, c.file.filename().string())) dialog = d;
    ASSERT_TRUE(dialog) << c.file;
    EXPECT_TRUE(grid_wait([&] { return shows(*dialog, c.message); })) << c.file;
    EXPECT_FALSE(button(*dialog, "Salvar cópia").get_sensitive());
    EXPECT_FALSE(scale(*dialog, "Início").get_sensitive());
  }
  for (const auto& e : fs::directory_iterator(base / "Clipes"))
    EXPECT_EQ(e.path().filename().string().find("_corte"), std::string::npos);
}

// Escape closes the dialog while ffmpeg still makes its preview; the frame that comes after
// finds no dialog and is dropped, and nothing is written.
TEST_F(TrimDialogTest, EscapeWhileThePreviewIsMadeIsSafe) {
  const fs::path clip = video("Replay_a.mp4");
  sandbox.remove("ffmpeg");
  // Previews (a frame piped out) take a second longer; thumbnails do not.
  sandbox.write_script("ffmpeg",
                       "#!/bin/sh\ncase \"$*\" in *image2pipe*) sleep 1 ;; esac\n"
                       "exec /usr/bin/ffmpeg \"$@\"\n");
  make_library(false);
  app->open_trim_dialog(clip.string());
  ASSERT_EQ(trim_dialogs().size(), 1u);
  TrimDialog& dialog = *trim_dialogs()[0];
  ASSERT_TRUE(ready(dialog));  // its first preview is asked for now
  scale(dialog, "Início").set_value(5);  // and one more waits
  press_escape(dialog);
  EXPECT_TRUE(pump_until([] { return trim_dialogs().empty(); }));
  pump_until([] { return false; }, std::chrono::seconds(3));  // both would have come back
  EXPECT_TRUE(trim_dialogs().empty());
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(base / "Clipes")) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"Replay_a.mp4"});
}

// A read that fails for another reason than the file's content says so, with ffprobe's word,
// and a later dialog reads the file again.
TEST_F(TrimDialogTest, AFailedReadIsNoVerdictOnTheFile) {
  const fs::path clip = video("Replay_a.mp4");
  sandbox.remove("ffprobe");
  sandbox.write_script("ffprobe", "#!/bin/sh\necho 'Permission denied' >&2\nexit 1\n");
  make_library(false);
  app->open_trim_dialog(clip.string());
  ASSERT_EQ(trim_dialogs().size(), 1u);
  TrimDialog* dialog = trim_dialogs()[0];
  EXPECT_TRUE(grid_wait([&] { return shows(*dialog, "Não foi possível ler o vídeo."); }));
  EXPECT_TRUE(shows(*dialog, "Permission denied"));
  EXPECT_FALSE(button(*dialog, "Salvar cópia").get_sensitive());
  button(*dialog, "Cancelar").clicked();
  ASSERT_TRUE(grid_wait([] { return trim_dialogs().empty(); }));

  sandbox.remove("ffprobe");
  sandbox.link_real("ffprobe");
  app->open_trim_dialog(clip.string());
  ASSERT_EQ(trim_dialogs().size(), 1u);
  EXPECT_TRUE(ready(*trim_dialogs()[0]));
}

// A long video is read for as long as its dialog stays open, and no longer.
TEST_F(TrimDialogTest, TheReadEndsWithTheDialog) {
  const fs::path clip = video("Replay_a.mp4");
  const fs::path pid_file = state.path() / "ffprobe.pid";
  sandbox.remove("ffprobe");
  // The read of every packet (the key frames') never ends by itself; the other reads, of
  // chosen intervals or of no packets, are real.
  sandbox.write_script("ffprobe", "#!/bin/sh\ncase \"$*\" in *-read_intervals*) ;; *packet=*) echo $$ > '" +
                                      pid_file.string() +
                                      "'; exec /bin/sleep 600 ;; esac\nexec /usr/bin/ffprobe \"$@\"\n");
  make_library(false);
  app->open_trim_dialog(clip.string());
  ASSERT_EQ(trim_dialogs().size(), 1u);
  TrimDialog& dialog = *trim_dialogs()[0];
  ASSERT_TRUE(grid_wait([&] { return fs::exists(pid_file) && fs::file_size(pid_file) > 0; }));
  const pid_t reader = std::stoi(bytes_of(pid_file));
  EXPECT_TRUE(shows(dialog, "Lendo o vídeo…"));
  EXPECT_EQ(::kill(reader, 0), 0);
  button(dialog, "Cancelar").clicked();
  EXPECT_TRUE(grid_wait([&] { return ::kill(reader, 0) != 0; }));
}

class TrimDialogOnDesktop : public TrimDialogTest {
 protected:
  TrimDialogOnDesktop() : TrimDialogTest(true) {}
  ~TrimDialogOnDesktop() override {
    if (screen_reader_) screen_reader_->terminate(std::chrono::seconds(2));
  }

  // A screen reader that reads every object the window's events name, once it listens.
  void start_screen_reader() {
    ProcessOptions o;
    o.output = Output::Stream;
    screen_reader_ = spawn_process({(build_dir() / "tests" / "screen_reader").string()}, o);
    // Its output merges the accessibility libraries' own messages.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string line;
    while (line != "listening\n")
      ASSERT_EQ(screen_reader_->read_line(line, deadline), ChildProcess::Read::Line) << line;
    pump_until([] { return false; }, std::chrono::milliseconds(500));  // the bridge hears of it
  }

  // The dialog of the video, opened and read.
  TrimDialog& open_read(const fs::path& clip) {
    app->open_trim_dialog(clip.string());
    EXPECT_EQ(trim_dialogs().size(), 1u);
    TrimDialog& dialog = *trim_dialogs().at(0);
    EXPECT_TRUE(ready(dialog));
    // Placed by the window manager and given the keyboard: real clicks and keys reach it.
    EXPECT_TRUE(grid_wait([&] { return dialog.is_active(); }));
    return dialog;
  }

  // A real key press on the dialog.
  static void key(const std::string& name) {
    EXPECT_TRUE(run_process({"/usr/bin/xdotool", "key", name}).ok());
  }

  // The main loop until the closed dialog is gone and a moment more.
  static void let_it_go() {
    EXPECT_TRUE(grid_wait([] { return trim_dialogs().empty(); }));
    pump_until([] { return false; }, std::chrono::milliseconds(500));
  }

 private:
  std::unique_ptr<ChildProcess> screen_reader_;
};

// With the accessibility bridge reading the window, as on a desktop, a dialog closed by any way
// leaves no widget used after its end.
TEST_F(TrimDialogOnDesktop, ClosingTheDialogUsesNoWidgetAfterItsEnd) {
  const fs::path clip = video("Replay_a.mp4");
  make_library(false);
  start_screen_reader();
  ToolkitComplaints complaints;

  open_read(clip);
  key("Escape");
  let_it_go();
  real_click(button(open_read(clip), "Cancelar"), 1);
  let_it_go();
  open_read(clip).close();  // as the window manager's close button does
  let_it_go();
  TrimDialog& dialog = open_read(clip);
  scale(dialog, "Início").set_value(3);
  real_click(button(dialog, "Salvar cópia"), 1);
  let_it_go();
  EXPECT_TRUE(grid_wait([&] { return doubles.notified("Corte salvo", "Replay_a_corte.mp4"); }));

  EXPECT_EQ(complaints.criticals(), std::vector<std::string>{});
}

// Enter saves; the buttons keep the content's margin from the edges; a file deleted while the
// dialog is open is told without a try to save it.
TEST_F(TrimDialogOnDesktop, EnterSavesAndTheFileIsWatched) {
  const fs::path clip = video("Replay_a.mp4");
  const fs::path other = video("Replay_b.mp4");
  make_library(false);
  TrimDialog& dialog = open_read(clip);
  EXPECT_EQ(dialog.get_title(), "Cortar clipe — Replay_a.mp4");
  if (const char* shot = std::getenv("REWINDO_SHOT")) {
    grid_wait([&] { return static_cast<bool>(preview(dialog).get_pixbuf()); });
    pump_until([] { return false; }, std::chrono::milliseconds(300));  // drawn
    run_process({"/usr/bin/import", "-window", "root", shot});
  }

  Gtk::Widget& content = *all<Gtk::Grid>(dialog).front();
  Gtk::Button& save = button(dialog, "Salvar cópia");
  int content_x = 0, content_y = 0, save_x = 0, save_y = 0;
  content.translate_coordinates(dialog, 0, 0, content_x, content_y);
  save.translate_coordinates(dialog, 0, 0, save_x, save_y);
  EXPECT_EQ(dialog.get_allocated_width() - save_x - save.get_allocated_width(), content_x);
  EXPECT_EQ(dialog.get_allocated_height() - save_y - save.get_allocated_height(), content_x);

  scale(dialog, "Início").set_value(3);
  key("Return");
  EXPECT_TRUE(grid_wait([] { return trim_dialogs().empty(); }));
  EXPECT_TRUE(grid_wait([&] { return doubles.notified("Corte salvo", "Replay_a_corte.mp4"); }));

  TrimDialog& watching = open_read(other);
  fs::remove(other);
  EXPECT_TRUE(grid_wait([&] { return shows(watching, "O arquivo não existe mais."); }));
  EXPECT_FALSE(button(watching, "Salvar cópia").get_sensitive());
}

}  // namespace
}  // namespace rewindo::test
