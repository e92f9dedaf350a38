// The capture workers: clip, session toggle and screenshot, with their notifications, the
// uploads they hand on and the tasks they post to the main loop.
#include "recorder/capture.h"

#include <fstream>
#include <optional>
#include <regex>
#include <thread>
#include <tuple>

#include "recorder_fixture.h"
#include "support/fake_window.h"

namespace rewindo::test {
namespace {

using Upload = std::tuple<std::optional<std::string>, MediaKind, AppName>;

// Keeps what the captures hand to the uploader, from their workers.
class UploadWindow : public FakeWindow {
 public:
  void recorded(const std::optional<std::string>& path, MediaKind kind,
                const AppName& app) override {
    std::lock_guard guard(mutex_);
    uploads_.emplace_back(path, kind, app);
  }
  std::vector<Upload> take_uploads() {
    std::lock_guard guard(mutex_);
    return std::exchange(uploads_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<Upload> uploads_;
};

class CaptureTest : public RecorderTest {
 protected:
  // "Salvando clipe…" only where a test asks for it: on a loaded machine any save may take a
  // second.
  CaptureTest() { make_actions(std::chrono::minutes(1)); }

  void make_actions(std::chrono::milliseconds slow_save) {
    actions = std::make_unique<CaptureActions>(engine, cfg, foreground, window, window, window,
                                               disk, notices, slow_save);
  }

  // Runs what was posted, as the main loop would, and names the window calls made.
  std::vector<std::string> drain() {
    window.forget_calls();
    window.run_pending();
    return window.calls();
  }

  std::vector<Upload> take_uploads() { return window.take_uploads(); }

  std::pair<std::string, std::string> last_notification(size_t count) const {
    const auto all = notifications(count);
    EXPECT_EQ(all.size(), count);
    return all.empty() ? std::pair<std::string, std::string>{} : all.back();
  }

  ForegroundState foreground;
  UploadWindow window;
  // The free space of the library's file system: the real one unless a test sets a figure.
  std::optional<std::uintmax_t> free_bytes;
  DiskGuard disk{cfg, [this](const fs::path& folder) {
                   return free_bytes ? free_bytes : statvfs_free(folder);
                 }};
  NotificationActions notices{window, [](FileAction, const std::string&) {}};
  std::unique_ptr<CaptureActions> actions;
};

using Notice = std::pair<std::string, std::string>;
const std::vector<std::string> REFRESH{"refresh_library"};

TEST_F(CaptureTest, ClipWhileNothingRunsThenAClip) {
  actions->save_clip();
  EXPECT_EQ(last_notification(1),
            Notice("Falha ao salvar clipe", "replay reiniciado; tente de novo em alguns segundos"));
  // The save started the recorder: from now on the replay is kept running.
  EXPECT_EQ(drain(), (std::vector<std::string>{"replay_started", "refresh_status"}));
  EXPECT_TRUE(take_uploads().empty());

  actions->save_clip();
  const auto notice = last_notification(2);
  EXPECT_EQ(notice.first, "Clipe salvo");
  const auto uploaded = take_uploads();
  ASSERT_EQ(uploaded.size(), 1u);
  const auto& [path, kind, app] = uploaded[0];
  ASSERT_TRUE(path);
  EXPECT_TRUE(fs::exists(*path));
  EXPECT_EQ(notice.second, fs::path(*path).filename().string());
  EXPECT_EQ(kind, MediaKind::Clip);
  EXPECT_FALSE(app);
  EXPECT_EQ(drain(), REFRESH);
}

TEST_F(CaptureTest, ClipWithoutAPathStillRefreshes) {
  ASSERT_TRUE(engine.start());
  request_knob("save-replay", Json::parse(R"({"no_path": true})"));
  actions->save_clip();
  EXPECT_EQ(last_notification(1), Notice("Clipe salvo", ""));
  const auto uploaded = take_uploads();
  ASSERT_EQ(uploaded.size(), 1u);
  EXPECT_FALSE(std::get<0>(uploaded[0]));
  EXPECT_EQ(drain(), REFRESH);
}

TEST_F(CaptureTest, ClipUsesTheBufferLength) {
  ASSERT_TRUE(engine.start());
  cfg.set(keys::BUFFER, 45);
  actions->save_clip();
  EXPECT_EQ(commands().back().back(), "45");
}

TEST_F(CaptureTest, SessionToggledTwiceBelongsToItsApplication) {
  foreground.set_last_fs_app("game");
  foreground.set_current_app("terminal");
  actions->toggle_session();
  EXPECT_EQ(last_notification(1), Notice("Sessão", "gravando sessão"));
  EXPECT_EQ(foreground.session_app(), AppName("game"));
  EXPECT_TRUE(engine.session);
  // The start found the recorder down and started it as well.
  EXPECT_EQ(drain(),
            (std::vector<std::string>{"replay_started", "refresh_library", "session_changed"}));

  foreground.set_last_fs_app("another game");
  actions->toggle_session();
  const auto uploaded = take_uploads();
  ASSERT_EQ(uploaded.size(), 1u);
  const auto& [path, kind, app] = uploaded[0];
  ASSERT_TRUE(path);
  EXPECT_EQ(fs::path(*path).parent_path(), folders().sessions);
  EXPECT_EQ(kind, MediaKind::Session);
  EXPECT_EQ(app, AppName("game"));
  EXPECT_EQ(last_notification(2), Notice("Sessão", fs::path(*path).filename().string()));
  EXPECT_FALSE(foreground.session_app());
  EXPECT_FALSE(engine.session);
  EXPECT_EQ(drain(), (std::vector<std::string>{"refresh_library", "session_changed"}));
}

// A capture without room for it is not started: F8 during a game never fails half-way.
TEST_F(CaptureTest, NoCaptureStartsWithoutRoomForIt) {
  ASSERT_TRUE(engine.start());
  free_bytes = 16 * 1024 * 1024 - 1;
  struct Case {
    void (CaptureActions::*capture)();
    const char* folder;
    const char* needed;  // a screenshot of the 1920x1080 screen assumed without screen tools
  };
  const Case captures[] = {{&CaptureActions::save_clip, "Clipes", "153.4 MB"},
                           {&CaptureActions::toggle_session, "Sessoes", "1.4 GB"},
                           {&CaptureActions::screenshot, "Screenshots", "24.9 MB"}};
  size_t sent = 0;
  for (const auto& [capture, folder, needed] : captures) {
    SCOPED_TRACE(folder);
    clear_commands();
    ((*actions).*capture)();
    EXPECT_EQ(
        last_notification(++sent),
        Notice("Pouco espaço em disco", "16.0 MB livres em " + (folders().base / folder).string() +
                                            "; são necessários " + needed));
    EXPECT_TRUE(commands().empty());
    EXPECT_TRUE(fs::is_empty(folders().base / folder));
  }
  EXPECT_FALSE(engine.session);
  EXPECT_TRUE(take_uploads().empty());
  EXPECT_TRUE(drain().empty());
}

// Under two minutes at the bit rate the session ends as the session key ends it: a whole,
// playable file, announced, uploaded and listed.
TEST_F(CaptureTest, ASessionStopsCleanlyWhenTheDiskRunsLow) {
  foreground.set_current_app("game");
  actions->toggle_session();
  drain();
  actions->end_session_if_disk_low();  // the real disk has room
  EXPECT_TRUE(engine.session);

  free_bytes = session_floor(cfg) - 1;
  actions->end_session_if_disk_low();
  EXPECT_FALSE(engine.session);
  const auto uploaded = take_uploads();
  ASSERT_EQ(uploaded.size(), 1u);
  const auto& [path, kind, app] = uploaded[0];
  ASSERT_TRUE(path);
  EXPECT_EQ(last_notification(2), Notice("Sessão parada: pouco espaço em disco",
                                         fs::path(*path).filename().string()));
  EXPECT_EQ(kind, MediaKind::Session);
  EXPECT_EQ(app, AppName("game"));
  const ProcessResult probe = run_process({"/usr/bin/ffprobe", "-v", "error", *path});
  EXPECT_TRUE(probe.ok()) << probe.err;
  EXPECT_EQ(drain(), (std::vector<std::string>{"refresh_library", "session_changed"}));

  actions->end_session_if_disk_low();  // none runs: nothing starts
  EXPECT_FALSE(engine.session);
}

// The disk check and the session key meet while one of them stops the session: the later one
// decides once the stop is done, so it neither stops nor starts a session, and nothing starts
// on the nearly full disk.
TEST_F(CaptureTest, AStopUnderWayLeavesNoSessionForTheNextDecision) {
  using namespace std::chrono_literals;
  using Worker = void (CaptureActions::*)();
  struct Case {
    const char* name;
    Worker first, second;
  };
  const Case cases[] = {
      {"the disk check, then the key", &CaptureActions::end_session_if_disk_low,
       &CaptureActions::toggle_session},
      {"the key, then the disk check", &CaptureActions::toggle_session,
       &CaptureActions::end_session_if_disk_low},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    free_bytes.reset();
    request_knob("stop-replay-recording", Json::object());
    actions->toggle_session();
    ASSERT_TRUE(engine.session);
    clear_commands();
    request_knob("stop-replay-recording", Json::parse(R"({"delay": 1})"));
    free_bytes = session_floor(cfg) - 1;
    std::thread first([&] { ((*actions).*c.first)(); });
    std::this_thread::sleep_for(300ms);  // the first one's stop is under way
    std::thread second([&] { ((*actions).*c.second)(); });
    first.join();
    second.join();
    EXPECT_FALSE(engine.session);
    EXPECT_EQ(requests(), std::vector<std::string>{"stop-replay-recording"});
    drain();
  }
}

// The question before applying the settings is about one session: ending "it" after that
// session is over stops none started since.
TEST_F(CaptureTest, EndingASessionEndsOnlyTheOneAskedAbout) {
  EXPECT_FALSE(engine.running_session());
  actions->toggle_session();
  const auto asked = engine.running_session();
  ASSERT_TRUE(asked);
  actions->toggle_session();
  actions->toggle_session();  // another session, started after the question
  const auto running = engine.running_session();
  ASSERT_TRUE(running);
  EXPECT_NE(running, asked);
  drain();
  clear_commands();

  actions->end_session(asked);
  EXPECT_TRUE(engine.session);
  EXPECT_TRUE(commands().empty());
  EXPECT_TRUE(drain().empty());

  actions->end_session(running);
  EXPECT_FALSE(engine.session);
  EXPECT_EQ(requests(), std::vector<std::string>{"stop-replay-recording"});
}

// The watch looks at the disk every ten seconds, and only while a session runs.
TEST_F(CaptureTest, TheSessionSpaceIsWatchedEveryTenSeconds) {
  using namespace std::chrono_literals;
  actions->watch_session_space();
  free_bytes = 0;
  window.pass_time(11s);  // a check with no session: nothing to stop
  window.settle();
  EXPECT_TRUE(notifications(0).empty());

  free_bytes.reset();
  foreground.set_current_app("game");
  actions->toggle_session();
  drain();
  window.forget_calls();
  free_bytes = session_floor(cfg) - 1;
  window.pass_time(5s);  // the next check comes ten seconds after the last
  EXPECT_TRUE(engine.session);
  window.pass_time(6s);
  ASSERT_TRUE(window.run_until([&] { return window.count("session_changed") > 0; }));
  EXPECT_FALSE(engine.session);
  EXPECT_EQ(last_notification(2).first, "Sessão parada: pouco espaço em disco");
  window.settle();  // the check's worker ends
}

// Ending a session (before the settings apply) does what the session key's stop does, and
// nothing when no session runs.
TEST_F(CaptureTest, EndingASessionIsTheSessionKeysStop) {
  actions->end_session();
  EXPECT_TRUE(notifications(0).empty());
  EXPECT_TRUE(commands().empty());
  EXPECT_TRUE(drain().empty());

  foreground.set_current_app("game");
  actions->toggle_session();
  drain();
  actions->end_session();
  const auto uploaded = take_uploads();
  ASSERT_EQ(uploaded.size(), 1u);
  const auto& [path, kind, app] = uploaded[0];
  ASSERT_TRUE(path);
  EXPECT_EQ(last_notification(2), Notice("Sessão", fs::path(*path).filename().string()));
  EXPECT_EQ(kind, MediaKind::Session);
  EXPECT_EQ(app, AppName("game"));
  EXPECT_FALSE(engine.session);
  EXPECT_EQ(drain(), (std::vector<std::string>{"refresh_library", "session_changed"}));
}

TEST_F(CaptureTest, SessionAppFallsBackToTheApplicationInFront) {
  struct Case {
    AppName last_fs, current, expected;
  };
  const Case cases[] = {
      {AppName(""), AppName("terminal"), AppName("terminal")},
      {std::nullopt, AppName("terminal"), AppName("terminal")},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    foreground.set_last_fs_app(c.last_fs);
    foreground.set_current_app(c.current);
    foreground.set_session_app(AppName("stale"));
    actions->toggle_session();
    EXPECT_EQ(foreground.session_app(), c.expected);
    actions->toggle_session();
  }
}

TEST_F(CaptureTest, FailedSessionStartKeepsTheSessionApp) {
  ASSERT_TRUE(engine.start());
  foreground.set_session_app(AppName("earlier"));
  request_knob("start-replay-recording", Json::parse(R"({"exit": 1})"));
  actions->toggle_session();
  EXPECT_EQ(last_notification(1), Notice("Sessão", "falha ao iniciar sessão: falha"));
  EXPECT_EQ(foreground.session_app(), AppName("earlier"));
  EXPECT_EQ(drain(), std::vector<std::string>{"session_changed"});
}

TEST_F(CaptureTest, FailedSessionStopKeepsTheSessionApp) {
  foreground.set_current_app("game");
  actions->toggle_session();
  // Notifications are not waited for: the first one lands before the second is sent.
  EXPECT_EQ(last_notification(1), Notice("Sessão", "gravando sessão"));
  request_knob("stop-replay-recording", Json::parse(R"({"exit": 1, "stderr": "encoder lost"})"));
  actions->toggle_session();
  EXPECT_EQ(last_notification(2), Notice("Sessão", "encoder lost"));
  EXPECT_EQ(foreground.session_app(), AppName("game"));
  EXPECT_TRUE(take_uploads().empty());
}

TEST_F(CaptureTest, SessionUiFollowsEvenWhenTheStartErrs) {
  sandbox.remove("flatpak");  // the recorder cannot be launched at all
  EXPECT_THROW(actions->toggle_session(), std::runtime_error);
  EXPECT_EQ(drain(), std::vector<std::string>{"session_changed"});
}

// With "Nomear pelo jogo" on, a clip or session saved with a full-screen application in front
// carries its name, renamed before it is told and uploaded; otherwise the recorder's own name.
TEST_F(CaptureTest, RecordingsCarryTheGameInFrontWhenAsked) {
  ASSERT_TRUE(engine.start());
  struct Case {
    bool setting, in_game;
    std::string suffix;
  };
  const Case cases[] = {{true, true, "_Hollow_Knight"}, {false, true, ""}, {true, false, ""}};
  const std::string stamp = R"(_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d)";
  size_t sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting ? (c.in_game ? "on, in game" : "on, no game") : "off");
    cfg.set(keys::NAME_BY_GAME, c.setting);
    foreground.set_fs_active(c.in_game);
    foreground.set_last_fs_app("Hollow Knight");
    foreground.set_current_app("Hollow Knight");
    actions->save_clip();
    actions->toggle_session();
    actions->toggle_session();
    sent += 3;
    const auto uploads = take_uploads();
    ASSERT_EQ(uploads.size(), 2u);
    const auto notices = notifications(sent);
    const std::pair<std::string, std::string> expected[] = {{"Replay", "Clipe salvo"},
                                                             {"Video", "Sessão"}};
    for (size_t i = 0; i < 2; ++i) {
      const fs::path file = std::get<0>(uploads[i]).value_or("");
      EXPECT_TRUE(fs::exists(file)) << file;
      EXPECT_TRUE(std::regex_match(file.filename().string(),
                                   std::regex(expected[i].first + stamp + c.suffix + "\\.mp4")))
          << file;
      EXPECT_TRUE(doubles.notified(expected[i].second, file.filename().string())) << file;
    }
    EXPECT_EQ(std::get<2>(uploads[1]), AppName("Hollow Knight"));
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the next second, the next names
  }
}

// A save that takes more than a second shows "Salvando clipe…" and the pill says so; the final
// notification replaces it.
TEST_F(CaptureTest, ASlowSaveIsShownWhileItRuns) {
  make_actions(std::chrono::seconds(1));
  ASSERT_TRUE(engine.start());
  request_knob("save-replay", Json::parse(R"({"delay": 1.6})"));
  std::thread save([&] { actions->save_clip(); });
  EXPECT_TRUE(wait_until([&] { return actions->saving(); }, std::chrono::seconds(5)));
  save.join();
  EXPECT_FALSE(actions->saving());
  notifications(2);  // the final one is sent from a thread of its own
  const auto commands = doubles.notification_commands();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0][commands[0].size() - 2], "Salvando clipe…");
  EXPECT_NE(std::find(commands[0].begin(), commands[0].end(), "--print-id"), commands[0].end());
  EXPECT_EQ(commands[1][commands[1].size() - 2], "Clipe salvo");
  const auto replace = std::find_if(commands[1].begin(), commands[1].end(), [](const auto& a) {
    return a.starts_with("--replace-id=");
  });
  ASSERT_NE(replace, commands[1].end());
  EXPECT_TRUE(std::regex_match(*replace, std::regex(R"(--replace-id=\d+)"))) << *replace;
  const auto calls = drain();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "refresh_status"), 2);
}

// The width and height of a PNG file, from its header.
std::pair<uint32_t, uint32_t> png_size(const fs::path& file) {
  const std::string bytes = read_text_file(file).value_or("");
  if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {0, 0};
  auto be32 = [&](size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  return {be32(16), be32(20)};
}

// Sized from the screen: a 640x480 one needs less than 18 MiB free.
TEST_F(CaptureTest, ScreenshotOfTheXScreen) {
  XSession x(false, 640, 480);
  sandbox.link_real("ffmpeg");
  sandbox.link_real("xdpyinfo");
  free_bytes = 18 * 1024 * 1024;
  actions->screenshot();
  const auto notice = last_notification(1);
  EXPECT_EQ(notice.first, "Screenshot salvo");
  EXPECT_TRUE(std::regex_match(notice.second,
                               std::regex(R"(Screenshot_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.png)")))
      << notice.second;
  const fs::path file = folders().screenshots / notice.second;
  EXPECT_EQ(png_size(file), (std::pair<uint32_t, uint32_t>{640, 480}));
  EXPECT_EQ(take_uploads(), (std::vector<Upload>{{file.string(), MediaKind::Screenshot, {}}}));
  EXPECT_EQ(drain(), REFRESH);
}

// An ffmpeg that notes its arguments and writes a small file at its last one.
constexpr const char* FFMPEG_DOUBLE =
    "#!/bin/sh\n"
    "PATH=/usr/bin:/bin\n"
    "printf '%s\\n' \"$@\" >> \"$FAKE_FFMPEG_ARGS\"\n"
    "for last; do :; done\n"
    "sleep 0.3\n"
    "echo png > \"$last\"\n";

TEST_F(CaptureTest, ScreenshotArgumentsWithoutDisplayOrScreenTools) {
  ::unsetenv("DISPLAY");
  ::setenv("FAKE_FFMPEG_ARGS", (state.path() / "ffmpeg.args").c_str(), 1);
  sandbox.write_script("ffmpeg", FFMPEG_DOUBLE);
  actions->screenshot();
  const auto notice = last_notification(1);
  ASSERT_EQ(notice.first, "Screenshot salvo");
  const std::vector<std::string> expected{
      "-y",      "-loglevel",   "error",     "-f",
      "x11grab", "-video_size", "1920x1080", "-i",
      ":0",      "-frames:v",   "1",         (folders().screenshots / notice.second).string()};
  EXPECT_EQ(read_lines(state.path() / "ffmpeg.args"), expected);
}

// A Wayland session whose desktop cannot be asked (no session bus): the failure is told with
// its reason, and no file nor grab is left.
TEST_F(CaptureTest, ScreenshotOnWaylandWithoutPortal) {
  const std::string no_bus = "unix:path=" + (state.path() / "no-bus").string();
  const std::pair<const char*, std::string> session[] = {{"WAYLAND_DISPLAY", "wayland-test"},
                                                         {"DBUS_SESSION_BUS_ADDRESS", no_bus}};
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const auto& [name, value] : session) {
    const char* old = std::getenv(name);
    saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name, value.c_str(), 1);
  }
  ::setenv("FAKE_FFMPEG_ARGS", (state.path() / "ffmpeg.args").c_str(), 1);
  sandbox.write_script("ffmpeg", FFMPEG_DOUBLE);
  make_actions(std::chrono::minutes(1));
  actions->screenshot();
  for (const auto& [name, value] : saved)
    value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
  const auto notice = last_notification(1);
  EXPECT_EQ(notice.first, "Falha ao capturar tela");
  EXPECT_FALSE(notice.second.empty());
  EXPECT_TRUE(fs::is_empty(folders().screenshots));
  EXPECT_FALSE(fs::exists(state.path() / "ffmpeg.args")) << "X11's grab ran";
  EXPECT_TRUE(take_uploads().empty());
}

TEST_F(CaptureTest, TwoScreenshotsInOneSecondKeepBoth) {
  ::setenv("FAKE_FFMPEG_ARGS", (state.path() / "ffmpeg.args").c_str(), 1);
  sandbox.write_script("ffmpeg", FFMPEG_DOUBLE);
  std::thread other([&] { actions->screenshot(); });
  actions->screenshot();
  other.join();
  const auto notices = notifications(2);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_NE(notices[0].second, notices[1].second);
  EXPECT_EQ(std::distance(fs::directory_iterator(folders().screenshots), {}), 2);
}

TEST(ScreenshotNames, NextFreeNameWithinOneSecond) {
  TempDir folder;
  ScreenshotNames names;
  const std::time_t when = std::time(nullptr);
  std::tm local{};
  localtime_r(&when, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "Screenshot_%Y-%m-%d_%H-%M-%S", &local);
  const std::string stem = stamp;

  const fs::path first = names.reserve(folder.path(), when);
  EXPECT_EQ(first, folder.path() / (stem + ".png"));
  EXPECT_EQ(names.reserve(folder.path(), when), folder.path() / (stem + "_2.png"))
      << "the first grab still runs";
  std::ofstream(first) << "png";
  names.release(first);
  EXPECT_EQ(names.reserve(folder.path(), when), folder.path() / (stem + "_3.png"))
      << "the first file now exists, the second is still reserved";
}

TEST_F(CaptureTest, ScreenshotFailures) {
  struct Case {
    const char* ffmpeg;  // script body, or nullptr for no ffmpeg
    std::string body;    // expected notification body, "" for the error text
  };
  const Case cases[] = {
      {"exit 1", "falhou"},
      {"exit 0", "falhou"},  // no file written
      {"for last; do :; done; echo x > \"$last\"; exit 1", "falhou"},
      {nullptr, ""},
  };
  size_t count = 0;
  for (const auto& c : cases) {
    sandbox.remove("ffmpeg");
    if (c.ffmpeg) sandbox.write_script("ffmpeg", std::string("#!/bin/sh\n") + c.ffmpeg);
    actions->screenshot();
    const auto notice = last_notification(++count);
    EXPECT_EQ(notice.first, "Screenshot");
    if (c.body.empty())
      EXPECT_NE(notice.second.find("ffmpeg"), std::string::npos) << notice.second;
    else
      EXPECT_EQ(notice.second, c.body) << (c.ffmpeg ? c.ffmpeg : "");
  }
  EXPECT_TRUE(take_uploads().empty());
  EXPECT_TRUE(drain().empty());
}

TEST_F(CaptureTest, ScreenshotWithoutALibraryFolderEndsTheWorker) {
  std::ofstream(state.path() / "file") << "x";
  cfg.set(keys::BASE_DIR, (state.path() / "file" / "Rewindo").string());
  EXPECT_THROW(actions->screenshot(), fs::filesystem_error);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(read_lines(state.path() / "notify.log").empty());
}

}  // namespace
}  // namespace rewindo::test
