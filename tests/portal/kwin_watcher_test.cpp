// Full screen on KDE Plasma through KWin's scripting interface, against a real headless KWin and
// a KWin double, each on a private bus: the script loaded, started and unloaded; the readings
// its calls give; and the fall back to XWayland's windows, said once, when KWin's scripting is
// missing, refuses the script, the script stays silent or KWin goes. Apart from the plain tests:
// GLib's D-Bus threads are not built for ThreadSanitizer.
#include "fullscreen/kwin_watcher.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "core/json_file.h"
#include "fullscreen/kwin_script.h"
#include "support/fake_kwin.h"
#include "support/kwin_session.h"
#include "support/private_bus.h"
#include "support/test_env.h"

namespace rewindo::test {
namespace {

using namespace std::chrono_literals;

// The title of the notice that the watcher gives when it falls back, compared word for word.
constexpr const char* LIMITED = "Detecção de tela cheia limitada";

// XWayland's X server as the fallback reads it.
struct XWaylandReading : FullscreenSource {
  // No test makes KWin report this class, so seeing it proves that the reading came from the
  // fallback.
  ActiveWindowInfo active_info() override { return {true, "steam_app_70", "Half-Life", 7}; }
};

bool from_xwayland(const ActiveWindowInfo& info) { return info.cls == "steam_app_70"; }

// A watcher on the bus at `address`, its answers run on this thread.
class WatcherFixture : public ::testing::Test {
 protected:
  // Covers a test that an assertion ended early. A second stop() is harmless: the watcher and the
  // bus are null by then.
  ~WatcherFixture() override { stop(); }

  void start(const std::string& address, const fs::path& script,
             std::chrono::milliseconds timeout = 5s) {
    // A failed assertion leaves start() only, not the test that called it.
    bus = connect_to(address);
    ASSERT_NE(bus, nullptr);
    // The notice handler captures this fixture and keeps just the title, so the watcher must not
    // outlive the fixture.
    watcher = std::make_unique<KWinWatcher>(
        bus, KWinWatcher::Parts{
                 script, [] { return std::make_unique<XWaylandReading>(); },
                 [this](const std::string& title, const std::string&) { told.push_back(title); },
                 timeout});
  }
  void stop() {
    // The watcher goes first, while its connection still works, then late answers are run, and
    // only then is the connection released. Clearing the titles lets one test start a watcher
    // several times.
    watcher.reset();
    settle();
    if (bus) g_object_unref(bus);
    bus = nullptr;
    told.clear();
  }

  void settle() {
    // The condition never holds, so the bus runs for the whole 200 ms. This gives an unwanted
    // second notice the time to show up.
    run_bus_until([] { return false; }, 200ms);
  }
  bool fell_back() {
    // Both signs are needed: the notice alone doesn't show that the windows are read, nor the
    // reading that the user was told.
    return run_bus_until([&] { return !told.empty() && from_xwayland(watcher->active_info()); });
  }

  GDBusConnection* bus = nullptr;
  // In order and with repeats, so comparing with a list of one title checks that it was said once.
  std::vector<std::string> told;
  std::unique_ptr<KWinWatcher> watcher;
};

class KWinWatcherTest : public WatcherFixture {
 protected:
  // One bus serves the whole suite; each test puts its own KWin double on it and takes it away
  // again.
  static void SetUpTestSuite() { private_bus = new PrivateBus; }
  static void TearDownTestSuite() { delete private_bus; }

  void start(std::chrono::milliseconds timeout = 5s) {
    // Hides the base's start(), hence the qualified call.
    WatcherFixture::start(private_bus->address(), script(), timeout);
  }
  fs::path script() const { return dir.path() / "kwin-fullscreen.js"; }
  std::string load_call() const {
    return "loadScript " + script().string() + " rewindo-fullscreen";
  }
  bool started(FakeKWin& kwin) {
    // The bus has to run while waiting, because the watcher makes its next call from an answer
    // handled on this thread. The empty check comes first, as back() needs an element.
    return run_bus_until([&] {
      const auto calls = kwin.calls();
      return !calls.empty() && calls.back() == "start";
    });
  }

  static PrivateBus* private_bus;
  TempDir dir;
};
PrivateBus* KWinWatcherTest::private_bus = nullptr;

TEST_F(KWinWatcherTest, ScriptLoadedStartedAndUnloadedAtTheEnd) {
  FakeKWin kwin(private_bus->address(), {});
  start();
  ASSERT_TRUE(started(kwin));
  // A script a crashed run left behind goes first.
  EXPECT_EQ(kwin.calls(),
            (std::vector<std::string>{"unloadScript rewindo-fullscreen", load_call(), "start"}));
  // The script carries this connection's unique name, which is how its calls find the watcher.
  EXPECT_EQ(read_text_file(script()), kwin_script(g_dbus_connection_get_unique_name(bus)));
  watcher.reset();
  EXPECT_TRUE(wait_until([&] { return kwin.calls().back() == "unloadScript rewindo-fullscreen"; }));
  // An ordinary end is not a fallback, so nothing is said.
  EXPECT_TRUE(told.empty());
}

TEST_F(KWinWatcherTest, ReadingsFollowTheScriptsCalls) {
  FakeKWin kwin(private_bus->address(), {});
  start();
  ASSERT_TRUE(started(kwin));
  // Neighbouring rows differ in class or title. Two alike in both would let the wait below pass on
  // the reading of the row before.
  const struct {
    bool fullscreen;
    const char* resource_class;
    const char* caption;
    bool fs;
  } cases[] = {
      {true, "steam_app_1091500", "Cyberpunk 2077", true},
      {false, "steam_app_1091500", "Cyberpunk 2077 (janela)", false},
      {true, "org.kde.dolphin", "Início — Dolphin", true},
      {true, "app.rewindo.rewindo", "Rewindo", false},  // our own window never counts
      {true, "rewindo", "Rewindo", false},
      {false, "", "", false},  // no window active
  };
  for (const auto& c : cases) {
    kwin.activate(c.fullscreen, c.resource_class, c.caption);
    ASSERT_TRUE(run_bus_until([&] {
      // One copy for both fields, so they belong to the same reading. Full screen is left out of
      // the wait and checked after it, so a wrong value fails at once rather than by running out
      // of time.
      const ActiveWindowInfo info = watcher->active_info();
      return info.cls == c.resource_class && info.title == c.caption;
    })) << c.resource_class;
    EXPECT_EQ(watcher->active_info().fs, c.fs) << c.resource_class << " " << c.fullscreen;
  }
  EXPECT_TRUE(told.empty());
}

TEST_F(KWinWatcherTest, WithoutKWinsReadingsXWaylandsWindowsAreReadAndSaidOnce) {
  const struct {
    const char* fault;
    FakeKWin::Behaviour behaviour;
  } cases[] = {
      {"scripting missing", {.scripting = false}},
      {"script refused", {.script_id = -1}},
      {"script silent", {.script_calls = false}},
  };
  for (const auto& c : cases) {
    FakeKWin kwin(private_bus->address(), c.behaviour);
    // The silent script is noticed only by the time limit, so 300 ms replaces the usual 5 s.
    start(300ms);
    EXPECT_TRUE(fell_back()) << c.fault;
    settle();
    EXPECT_EQ(told, std::vector<std::string>{LIMITED}) << c.fault;
    // Before the double goes at the end of the round: a watcher still alive would see KWin leave,
    // and its title would carry over into the next case.
    stop();
  }
}

TEST_F(KWinWatcherTest, KWinGoneFallsBackAndKWinBackLoadsTheScriptAgain) {
  // Held by pointer so that the test can make KWin leave the bus and come back.
  auto kwin = std::make_unique<FakeKWin>(private_bus->address(), FakeKWin::Behaviour{});
  start();
  ASSERT_TRUE(started(*kwin));
  kwin->activate(true, "steam_app_1091500", "Cyberpunk 2077");
  // A good reading first, so that the fallback below is a change and not the state from the start.
  ASSERT_TRUE(run_bus_until([&] { return watcher->active_info().fs; }));

  kwin.reset();
  ASSERT_TRUE(fell_back());

  kwin = std::make_unique<FakeKWin>(private_bus->address(), FakeKWin::Behaviour{});
  ASSERT_TRUE(started(*kwin));
  // The new double starts with an empty list, so these calls all belong to the second loading.
  EXPECT_EQ(kwin->calls(),
            (std::vector<std::string>{"unloadScript rewindo-fullscreen", load_call(), "start"}));
  kwin->activate(true, "org.kde.kate", "Kate");
  EXPECT_TRUE(run_bus_until([&] { return watcher->active_info().cls == "org.kde.kate"; }));

  kwin.reset();
  // Only the reading is waited for: the title from the first fall is still in the list, and no
  // second one may join it.
  ASSERT_TRUE(run_bus_until([&] { return from_xwayland(watcher->active_info()); }));
  settle();
  EXPECT_EQ(told, std::vector<std::string>{LIMITED});
}

TEST_F(KWinWatcherTest, OnlyKWinTells) {
  FakeKWin kwin(private_bus->address(), {});
  start();
  ASSERT_TRUE(started(kwin));
  // A second connection has a unique name of its own, so the watcher can tell its calls from
  // KWin's.
  GDBusConnection* other = connect_to(private_bus->address());
  struct Answer {
    bool came = false;
    std::string error;
  } answer;
  // Asynchronous, because the watcher answers on this same thread: a blocking call would keep it
  // from ever doing so.
  g_dbus_connection_call(
      other, g_dbus_connection_get_unique_name(bus), KWIN_RECEIVER_PATH, KWIN_RECEIVER_INTERFACE,
      KWIN_RECEIVER_METHOD, g_variant_new("(bss)", TRUE, "intruder", "x"), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto& a = *static_cast<Answer*>(data);
        GError* error = nullptr;
        // On failure the reply is null and the error is set, so just one of the two needs freeing.
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply) g_variant_unref(reply);
        if (error) {
          // Null for an error that no peer sent, such as a timeout; the message then shows in the
          // failed comparison. The name is a copy to free, and the text is stored before the error
          // is.
          gchar* name = g_dbus_error_get_remote_error(error);
          a.error = name ? name : error->message;
          g_free(name);
          g_error_free(error);
        }
        a.came = true;
      },
      &answer);
  ASSERT_TRUE(run_bus_until([&] { return answer.came; }));
  g_object_unref(other);
  EXPECT_EQ(answer.error, "org.freedesktop.DBus.Error.AccessDenied");
  // The refusal alone isn't enough: the refused call must leave no trace in the reading either.
  EXPECT_NE(watcher->active_info().cls, "intruder");
}

// The same against a real KWin, headless, where this machine runs one.
class KWinDesktop : public WatcherFixture {
 protected:
  void SetUp() override {
    // A skip leaves SetUp() here, but TearDown() still runs, and stop() copes with nothing
    // started.
    if (const std::string why = KWinSession::unavailable(); !why.empty()) GTEST_SKIP() << why;
    kwin = std::make_unique<KWinSession>();
    ASSERT_TRUE(kwin->ready());
    // Written in place, the script keeps the bits of the file there: KWin runs as another user.
    const fs::path script = kwin->folder() / "kwin-fullscreen.js";
    write_file_atomic(script, "");
    fs::permissions(script, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read);
    start(kwin->bus_address(), script, 10s);
    // Tests open windows only once KWin itself says that the script is loaded.
    ASSERT_TRUE(run_bus_until([&] { return kwin->script_loaded(KWIN_SCRIPT_NAME); }));
  }
  // The session is a member of this class and is destroyed before the base's destructor runs.
  // Without this stop(), KWin would end under a live watcher.
  void TearDown() override { stop(); }

  // An X11 window (KWin's resource class is the class in lower case).
  void open(const std::string& cls, bool fullscreen) {
    // The title is made from the class in the form that reads() expects: "jogo" gives "jogo
    // title".
    Argv argv{"/usr/bin/xterm", "-class", cls, "-T", cls + " title"};
    if (fullscreen) argv.emplace_back("-fullscreen");
    // Has to come last, as xterm takes all that follows -e as the command. cat waits for input,
    // which keeps the window open.
    argv.insert(argv.end(), {"-e", "cat"});
    kwin->start_client(argv);
  }
  bool reads(const std::string& cls, bool fs) {
    return run_bus_until(
        [&] {
          const ActiveWindowInfo info = watcher->active_info();
          return info.cls == cls && info.title == cls + " title" && info.fs == fs;
        },
        20s);
  }

  std::unique_ptr<KWinSession> kwin;
};

TEST_F(KWinDesktop, ActiveWindowsAsKWinTellsAndTheScriptUnloadedAtTheEnd) {
  // Classes are in lower case so that they equal what KWin reports. The last row is our own
  // window, full screen but not counted.
  const struct {
    const char* cls;
    bool fullscreen;
    bool fs;
  } cases[] = {
      {"jogo", true, true},
      {"editor", false, false},
      {"rewindo", true, false},
  };
  for (const auto& c : cases) {
    // Earlier windows stay open, so each row also checks that the reading moves to the newly
    // active one.
    open(c.cls, c.fullscreen);
    EXPECT_TRUE(reads(c.cls, c.fs)) << c.cls;
  }
  // The active window leaves full screen.
  open("outro-jogo", true);
  ASSERT_TRUE(reads("outro-jogo", true));
  // KWin's scripting API names the active window differently between major versions; the
  // expression takes whichever exists.
  ASSERT_TRUE(
      kwin->run_script("(workspace.activeWindow || workspace.activeClient).fullScreen = false;"));
  EXPECT_TRUE(reads("outro-jogo", false));

  watcher.reset();
  // KWin itself is asked, since the watcher that unloads the script is already gone.
  EXPECT_TRUE(wait_until([&] { return !kwin->script_loaded(KWIN_SCRIPT_NAME); }));
  EXPECT_TRUE(told.empty());
}

TEST_F(KWinDesktop, KWinCrashingFallsBackToXWaylandAndSaysSoOnce) {
  open("jogo", true);
  // Makes sure KWin's readings were arriving before the crash, so the fallback can only come from
  // it.
  ASSERT_TRUE(reads("jogo", true));
  kwin->crash();
  EXPECT_TRUE(fell_back());
  settle();
  EXPECT_EQ(told, std::vector<std::string>{LIMITED});
}

}  // namespace
}  // namespace rewindo::test
