// Rewindo on a Wayland desktop (headless sway with XWayland and the real portals): the real
// program started as the desktop's user, and the window built in-process as its client.
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <optional>
#include <regex>

#include "core/json_file.h"
#include "core/paths.h"
#include "media/duration.h"
#include "support/app_probe.h"
#include "support/doubles.h"
#include "support/shortcuts_portal.h"
#include "support/wayland_bed.h"
#include "support/widget_tree.h"

namespace rewindo::test {
namespace {

using namespace std::chrono_literals;
using Names = std::vector<std::string>;

// The desktop entry's id: the desktop finds the name and icon of a window by its app id there.
constexpr const char* APP_ID = "app.rewindo.rewindo";

// The app ids of sway's windows, in tree order.
void collect_app_ids(const Json& node, Names& out) {
  if (const auto id = node.find("app_id"); id != node.end() && id->is_string())
    out.push_back(id->get<std::string>());
  for (const char* children : {"nodes", "floating_nodes"})
    if (const auto list = node.find(children); list != node.end() && list->is_array())
      for (const auto& child : *list) collect_app_ids(child, out);
}

bool asked_capture_options(const Doubles& doubles) {
  for (const auto& argv : doubles.recorder_commands())
    if (!argv.empty() && argv.back() == "--list-capture-options") return true;
  return false;
}

class WaylandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = WaylandBed::unavailable(); !why.empty()) GTEST_SKIP() << why;
    bed.emplace(shortcuts);
    ASSERT_TRUE(bed->up()) << bed->failure();
    cfg["base_dir"] = (state.path() / "Rewindo").string();
    fs::create_directories(paths().cfg_dir);
    write_file_atomic(paths().cfg_file, dump_json(cfg));
  }

  Names app_ids() const {
    Names ids;
    if (const auto tree = parse_json(bed->swaymsg({"-r", "-t", "get_tree"}).out))
      collect_app_ids(*tree, ids);
    return ids;
  }

  // What the fixtures below change before the desktop and the settings are made.
  WaylandBed::Shortcuts shortcuts = WaylandBed::Shortcuts::None;
  Json cfg = Json::object();

  std::optional<WaylandBed> bed;
  TempDir state;
  PathSandbox sandbox;
  Doubles doubles{sandbox, state.path()};
};

// The real program, as the desktop's user, with what a desktop has on its PATH.
class WaylandStart : public WaylandTest {
 protected:
  void SetUp() override {
    WaylandTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* real : {"xbindkeys", "ffmpeg", "ffprobe"}) sandbox.link_real(real);
    for (const fs::path& folder : {home(), sandbox.dir(), state.path()}) bed->hand_over(folder);
  }

  void TearDown() override {
    if (app) app->terminate(5s);
  }

  std::string output() const { return read_text_file(state.path() / "app.out").value_or(""); }

  // The program, up once its window shows under the desktop entry's id.
  void start_app() {
    ProcessOptions o;
    o.output = Output::AppendToFile;
    o.output_file = state.path() / "app.out";
    app = spawn_process(bed->as_user({(build_dir() / "rewindo").string()}), o);
    ASSERT_TRUE(wait_until(
        [&] {
          const Names ids = app_ids();
          return app->has_exited() || std::find(ids.begin(), ids.end(), APP_ID) != ids.end();
        },
        30s, 100ms))
        << output();
    ASSERT_FALSE(app->has_exited()) << output();
  }

  fs::path library(const char* folder) const { return state.path() / "Rewindo" / folder; }
  fs::path screenshots() const { return library("Screenshots"); }

  std::unique_ptr<ChildProcess> app;
};

TEST_F(WaylandStart, ShowsItsWindowAndPrintsNoWarning) {
  ASSERT_TRUE(fs::exists(fs::path(REWINDO_TESTS_DIR) / ".." / "data" / "desktop" /
                         (std::string(APP_ID) + ".desktop")));
  // The window shows, and the monitor list was asked of the recorder: everything the start
  // does has run.
  ASSERT_NO_FATAL_FAILURE(start_app());
  EXPECT_TRUE(wait_until([&] { return asked_capture_options(doubles); }, 20s)) << output();
  std::this_thread::sleep_for(2s);  // the tray's and the key daemon's first moments
  app->send_signal(SIGTERM);
  EXPECT_TRUE(app->wait_for(10s));
  EXPECT_EQ(app->exit_code(), 0);
  EXPECT_EQ(output(), "");
}

// F7 on Wayland: the real Screenshot portal (xdg-desktop-portal-wlr with grim) takes the
// picture, which lands in Screenshots under the usual name.
TEST_F(WaylandStart, ScreenshotThroughThePortal) {
  ASSERT_NO_FATAL_FAILURE(start_app());
  const ProcessResult action =
      run_process(bed->as_user({(build_dir() / "rewindo").string(), "--action", "screenshot"}));
  ASSERT_EQ(action.exit_code, 0) << action.out;
  // The screenshot's notice, beside the global keys' own.
  std::pair<std::string, std::string> shot;
  ASSERT_TRUE(wait_until(
      [&] {
        for (const auto& notice : doubles.notifications())
          if (notice.first.find("Screenshot") == 0 || notice.first == "Falha ao capturar tela")
            shot = notice;
        return !shot.first.empty();
      },
      30s))
      << output();
  const auto [title, name] = shot;
  ASSERT_EQ(title, "Screenshot salvo") << name << "\n" << output();
  EXPECT_TRUE(
      std::regex_match(name, std::regex(R"(Screenshot_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.png)")));
  const auto png = read_text_file(screenshots() / name);
  ASSERT_TRUE(png);
  EXPECT_EQ(png->substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(screenshots()), {}), 1);
}

// A window of each kind made full screen by the compositor starts the replay, which waits for
// it ("auto_replay"); leaving full screen stops nothing, as on X11.
struct FullScreenClient {
  const char* name;
  Argv argv;
  std::string criteria;  // sway's for that window
};

void PrintTo(const FullScreenClient& c, std::ostream* out) { *out << c.name; }

class WaylandFullScreen : public WaylandStart,
                          public ::testing::WithParamInterface<FullScreenClient> {
 protected:
  bool sway(const std::string& command) const {
    return bed->swaymsg({GetParam().criteria + " " + command}).ok();
  }
  bool stop_requested() const {
    const auto requests = doubles.recorder_requests();
    return std::find(requests.begin(), requests.end(), "stop") != requests.end();
  }
};

TEST_P(WaylandFullScreen, StartsTheReplayWhichOutlivesIt) {
  ASSERT_NO_FATAL_FAILURE(start_app());
  bed->start_client(GetParam().argv);
  ASSERT_TRUE(wait_until([&] { return sway("focus"); }, 20s)) << "the window did not show";
  // Two full-screen checks with the window in front, not full screen: nothing starts.
  std::this_thread::sleep_for(4500ms);
  ASSERT_EQ(doubles.launches(), 0);

  ASSERT_TRUE(sway("fullscreen enable"));
  ASSERT_TRUE(wait_until([&] { return doubles.launches() == 1; }, 20s)) << output();
  ASSERT_TRUE(sway("fullscreen disable"));
  std::this_thread::sleep_for(4500ms);
  EXPECT_FALSE(stop_requested());
  ASSERT_TRUE(sway("fullscreen enable"));
  std::this_thread::sleep_for(4500ms);
  EXPECT_EQ(doubles.launches(), 1) << "the running replay was started again";
  EXPECT_FALSE(stop_requested());
}

INSTANTIATE_TEST_SUITE_P(
    Clients, WaylandFullScreen,
    ::testing::Values(FullScreenClient{"NativeFoot",
                                       {"/usr/bin/foot", "-a", "game-native", "/usr/bin/cat"},
                                       "[app_id=game-native]"},
                      FullScreenClient{"XWaylandXterm",
                                       {"/usr/bin/xterm", "-class", "GameX", "-e", "/usr/bin/cat"},
                                       "[class=GameX]"}),
    [](const auto& info) { return std::string(info.param.name); });

// The desktop's own key presses through the GlobalShortcuts portal (our backend on the bed's
// real frontend), with GTK on Wayland: "clip" and an extra clip key each save a clip.
class WaylandKeys : public WaylandStart {
 protected:
  WaylandKeys() {
    shortcuts = WaylandBed::Shortcuts::TestBackend;
    cfg["auto_replay"] = false;  // the recorder starts at once
    cfg["extra_hotkeys"] = Json::parse(R"([{"key": "shift + F8", "seconds": 10}])");
    doubles.knobs({{"replay_seconds", 14}});  // before the state goes to the desktop's user
  }

  // Saved and, for the extra key, cut to its length.
  long clips_saved() const {
    const auto notices = doubles.notifications();
    return std::count_if(notices.begin(), notices.end(),
                         [](const auto& notice) { return notice.first == "Clipe salvo"; });
  }
};

TEST_F(WaylandKeys, TheDesktopsKeyPressesSaveClips) {
  ASSERT_NO_FATAL_FAILURE(start_app());
  ShortcutsControl desktop(bed->env().at("DBUS_SESSION_BUS_ADDRESS"));
  ASSERT_TRUE(wait_until([&] { return desktop.binds().size() == 1; }, 20s)) << output();
  ASSERT_TRUE(wait_until([&] { return fs::exists(paths().gsr_sock); }, 20s)) << output();

  desktop.activate("clip");
  ASSERT_TRUE(wait_until([&] { return clips_saved() == 1; }, 30s)) << output();
  desktop.activate("extra-1");
  ASSERT_TRUE(wait_until([&] { return clips_saved() == 2; }, 30s)) << output();
  // The buffer holds 14 s: "clip" keeps all of it, the extra key its last 10 s.
  std::vector<long> lengths;
  for (const auto& clip : fs::directory_iterator(library("Clipes")))
    lengths.push_back(std::lround(read_duration(clip.path(), 20s).value_or(-1)));
  std::sort(lengths.begin(), lengths.end());
  EXPECT_EQ(lengths, (std::vector<long>{10, 14}));
}

// The window in this process, as a client of the desktop.
class WaylandWindow : public WaylandTest {
 protected:
  void SetUp() override {
    WaylandTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    bed->join();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    Gtk::Main::init_gtkmm_internals();
  }
};

Names entries(Gtk::ComboBoxText& combo) {
  Names out;
  for (const auto& row : combo.get_model()->children()) {
    Glib::ustring text;
    row.get_value(0, text);
    out.push_back(text);
  }
  return out;
}

TEST_F(WaylandWindow, MonitorListIsTheRecordersCaptureOptions) {
  ui::AppProbe a(*new ui::App(false));  // never destroyed, as in the window tests
  Gtk::ComboBoxText* monitors = nullptr;
  ASSERT_TRUE(pump_until(
      [&] {
        for (auto* combo : all<Gtk::ComboBoxText>(a.window().settings()))
          if (entries(*combo) == Names{"HEADLESS-1", "portal"}) monitors = combo;
        return monitors != nullptr;
      },
      20s));
  EXPECT_EQ(monitors->get_active_text(), "HEADLESS-1");
  EXPECT_TRUE(asked_capture_options(doubles));
  EXPECT_EQ(a.tray().kind(), ui::TrayIcon::Kind::None) << "no StatusNotifier host, no XEmbed";
}

}  // namespace
}  // namespace rewindo::test
