/*
 * Checks the record that the active-window reader returns by putting real windows on an X session
 * and comparing each field. The window tests open an XSession first, then have the separate xwin
 * program create windows and mark one active, and then call active_info() on a FullscreenWatcher.
 * The session must come first, because a watcher made without a display is not ok() and gives only
 * neutral records. Many tests keep one watcher across their cases, so each reading must also be
 * independent of the one before. The last test reaches the same X reading through
 * make_fullscreen_source.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <thread>

#include "fullscreen/fullscreen_source.h"
#include "fullscreen/fullscreen_watcher.h"
#include "support/test_env.h"

namespace rewindo {
namespace {

using test::TempDir;
using test::XSession;

// Runs the window maker with the given commands; returns the ids of the windows it created.
std::vector<unsigned long> xwin(const std::vector<std::string>& commands) {
  Argv argv{(test::build_dir() / "tests" / "xwin").string()};
  argv.insert(argv.end(), commands.begin(), commands.end());
  ProcessOptions o;
  o.timeout = std::chrono::seconds(20);
  const ProcessResult r = run_process(argv, o);
  // ASSERT_TRUE cannot be used here because it returns without a value. After a failure the
  // function goes on with whatever ids were printed.
  EXPECT_TRUE(r.ok()) << r.err << r.error;
  std::vector<unsigned long> ids;
  std::istringstream out(r.out);
  // Reads decimal ids until the output ends or a word is not a number, so output without ids gives
  // an empty list.
  for (unsigned long id; out >> id;) ids.push_back(id);
  return ids;
}

// An active window of the given size and position with the extra commands applied.
unsigned long active_window(int w, int h, int x, int y, const std::vector<std::string>& extra) {
  std::vector<std::string> cmds{"create", std::to_string(w), std::to_string(h), std::to_string(x),
                                std::to_string(y)};
  cmds.insert(cmds.end(), extra.begin(), extra.end());
  // The activation goes last, so that the window already has its class, state and title when it
  // becomes the active one.
  cmds.push_back("active");
  const auto ids = xwin(cmds);
  return ids.empty() ? 0 : ids.front();
}

void expect_neutral(const ActiveWindowInfo& info) {
  EXPECT_FALSE(info.fs);
  EXPECT_EQ(info.cls, "");
  EXPECT_EQ(info.title, "");
  EXPECT_EQ(info.win, 0UL);
}

// The class wins over the title, and with both empty the result is nullopt, which differs from an
// empty name.
TEST(AppName, ClassElseTitleElseAbsent) {
  struct Case {
    std::string cls, title;
    AppName expected;
  } const cases[] = {
      {"Steam", "Jogo", "Steam"},
      {"", "Jogo", "Jogo"},
      {"", "", std::nullopt},
  };
  for (const auto& c : cases) {
    ActiveWindowInfo info;
    info.cls = c.cls;
    info.title = c.title;
    EXPECT_EQ(app_name(info), c.expected) << c.cls << "/" << c.title;
  }
}

TEST(FullscreenWatcher, WithoutLibraryOrDisplayEveryReadingIsNeutral) {
  XSession x;
  active_window(1280, 720, 0, 0, {"class", "game,Game", "state", "FULLSCREEN"});
  {
    // A control reading: the window is seen as full screen by a working watcher, so the neutral
    // records below come from the missing library or display and not from the window.
    FullscreenWatcher present;
    ASSERT_TRUE(present.ok());
    ASSERT_TRUE(present.active_info().fs);
  }
  // The first name cannot be loaded. The second loads but has no X11 functions, which covers a
  // failed symbol lookup as well.
  for (const char* library : {"libX11-missing.so.6", "libc.so.6"}) {
    FullscreenWatcher w(library);
    EXPECT_FALSE(w.ok()) << library;
    expect_neutral(w.active_info());
  }
  ::unsetenv("DISPLAY");
  FullscreenWatcher no_display;
  EXPECT_FALSE(no_display.ok());
  expect_neutral(no_display.active_info());
}

TEST(FullscreenWatcher, NoActiveWindowGivesTheNeutralRecord) {
  XSession x;
  // The window would count as full screen if it were active, so only the active-window property
  // can make the readings neutral.
  xwin({"create", "1280", "720", "0", "0", "class", "game,Game", "state", "FULLSCREEN"});
  FullscreenWatcher w;
  ASSERT_TRUE(w.ok());
  // Missing, zero, and an 8-bit property of the right type (which must not be read as longs).
  for (const std::vector<std::string>& cmds : std::vector<std::vector<std::string>>{
           {"no-active"}, {"active-id", "0"}, {"active-bytes", "abc"}}) {
    xwin(cmds);
    expect_neutral(w.active_info());
  }
}

// Commas separate the pieces of the class: "steam,Steam" gives the last piece, while in "steam,"
// the last piece is empty and the one before it is taken.
TEST(FullscreenWatcher, ClassIsTheLastNonEmptyPiece) {
  XSession x;
  FullscreenWatcher w;
  struct Case {
    std::vector<std::string> cmds;
    std::string cls;
  } const cases[] = {
      {{"class", "steam,Steam"}, "Steam"},
      {{"class", "solo"}, "solo"},
      {{"class", "steam,"}, "steam"},
      {{"class", ",Steam,"}, "Steam"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    auto cmds = c.cmds;
    // The title is set in every case, so an empty class comes from the class itself and not from a
    // window that could not be read.
    cmds.insert(cmds.end(), {"name-string", "Janela"});
    const unsigned long id = active_window(100, 100, 10, 10, cmds);
    const ActiveWindowInfo info = w.active_info();
    EXPECT_EQ(info.cls, c.cls);
    EXPECT_EQ(info.title, "Janela");
    EXPECT_EQ(info.win, id);
  }
}

TEST(FullscreenWatcher, OwnWindowIsNeverFullScreenButIsDescribed) {
  XSession x;
  // Size and state are those that make a game window full screen in the other tests. Only class
  // and title differ, so they must be what turns fs off.
  const unsigned long id =
      active_window(1280, 720, 0, 0,
                    {"class", "rewindo,Rewindo", "name-string", "Rewindo", "state", "FULLSCREEN"});
  FullscreenWatcher w;
  const ActiveWindowInfo info = w.active_info();
  EXPECT_FALSE(info.fs);
  EXPECT_EQ(info.cls, "Rewindo");
  EXPECT_EQ(info.title, "Rewindo");
  EXPECT_EQ(info.win, id);
}

// A screen-sized window in the full-screen state: only the type can keep it out.
TEST(FullscreenWatcher, WindowTypeDecidesBeforeStateAndGeometry) {
  XSession x;
  FullscreenWatcher w;
  // DOCK rules the window out before or after NORMAL, whereas DIALOG does so alone but not after
  // NORMAL. A missing or empty type leaves the decision to the later checks.
  struct Case {
    std::vector<std::string> type_cmds;
    bool fs;
  } const cases[] = {
      {{"type", "DIALOG"}, false},
      {{"type", "NORMAL,DIALOG"}, true},
      {{"type", "NORMAL,DOCK"}, false},
      {{"type", "DESKTOP"}, false},
      {{"type", "DOCK,NORMAL"}, false},
      {{"type", ""}, true},
      {{}, true},
  };
  for (const auto& c : cases) {
    auto cmds = c.type_cmds;
    cmds.insert(cmds.end(), {"class", "game,Game", "state", "FULLSCREEN"});
    active_window(1280, 720, 0, 0, cmds);
    // The index 1 is the type list, which exists only when the case has commands.
    EXPECT_EQ(w.active_info().fs, c.fs) << (c.type_cmds.empty() ? "no type" : c.type_cmds[1]);
  }
}

// HIDDEN cancels the state but not the geometry: with "FULLSCREEN,HIDDEN" a 100x100 window is not
// full screen, yet one of 1280x720 still is, by its size.
TEST(FullscreenWatcher, StateFullScreenUnlessHiddenThenGeometryDecides) {
  XSession x;
  FullscreenWatcher w;
  std::string many;  // 32 other states first: the read stops at 32 values
  // OTHER0 to OTHER31 fill the 32 values read, so FULLSCREEN is value 33 in the last case and goes
  // unseen, and 100x100 is too small for the geometry check.
  for (int i = 0; i < 32; ++i) many += "OTHER" + std::to_string(i) + ",";
  struct Case {
    int w, h;
    std::string state;
    bool fs;
  } const cases[] = {
      {100, 100, "FULLSCREEN", true},         {100, 100, "FULLSCREEN,HIDDEN", false},
      {1280, 720, "FULLSCREEN,HIDDEN", true}, {100, 100, "", false},
      {100, 100, "MAXIMIZED_VERT", false},    {100, 100, many + "FULLSCREEN", false},
  };
  for (const auto& c : cases) {
    active_window(c.w, c.h, 0, 0, {"class", "game,Game", "state", c.state});
    EXPECT_EQ(w.active_info().fs, c.fs) << c.w << "x" << c.h << " " << c.state;
  }
}

TEST(FullscreenWatcher, GeometryFallbackNeedsNinetyEightPercentFromTheCorner) {
  // On a 500x400 screen 98 percent is 490x392, so 489 or 391 is one pixel short. A corner at -5
  // still passes, but one at 1 fails even when the window is larger than the screen.
  XSession x(false, 500, 400);
  FullscreenWatcher w;
  struct Case {
    int x, y, w, h;
    bool fs;
  } const cases[] = {
      {0, 0, 490, 392, true},   {0, 0, 489, 400, false}, {0, 0, 500, 391, false},
      {-5, -5, 510, 410, true}, {1, 0, 600, 500, false}, {0, 1, 600, 500, false},
      {0, 0, 250, 400, false},  // one of two monitors side by side
  };
  for (const auto& c : cases) {
    // No state is set, so the geometry alone decides.
    active_window(c.w, c.h, c.x, c.y, {"class", "game,Game"});
    EXPECT_EQ(w.active_info().fs, c.fs) << c.w << "x" << c.h << "+" << c.x << "+" << c.y;
  }
}

// A title set as name-utf8 is not read at all. The Latin-1 "é" is a single byte that is not valid
// UTF-8 and is dropped, and 5000 letters are cut to 4096.
TEST(FullscreenWatcher, TitleIsReadOnlyAsStringAndSanitised) {
  XSession x;
  FullscreenWatcher w;
  struct Case {
    std::vector<std::string> cmds;
    std::string title;
  } const cases[] = {
      {{"name-utf8", "Jogo"}, ""},
      {{"name-latin1", "Café"}, "Caf"},
      {{"name-string", "Ação"}, "Ação"},
      {{"name-string", std::string(5000, 'a')}, std::string(4096, 'a')},
      {{}, ""},
  };
  for (const auto& c : cases) {
    auto cmds = c.cmds;
    cmds.insert(cmds.end(), {"class", "game,Game"});
    active_window(100, 100, 0, 0, cmds);
    const ActiveWindowInfo info = w.active_info();
    EXPECT_EQ(info.title, c.title);
    // Shows that the window was readable, so an empty title is a result of its own.
    EXPECT_EQ(info.cls, "Game");
  }
}

TEST(FullscreenWatcher, VanishedWindowCountsAsFailedReadsAndTheConnectionGoesOn) {
  XSession x;
  // One run creates, activates and destroys the window, which leaves the active-window property
  // naming an id that no longer exists.
  const auto ids = xwin({"create", "1280", "720", "0", "0", "class", "gone,Gone", "state",
                         "FULLSCREEN", "active", "destroy"});
  ASSERT_EQ(ids.size(), 1U);
  FullscreenWatcher w;
  const ActiveWindowInfo stale = w.active_info();
  // The id comes from the property, so it survives although every read from the window itself
  // fails.
  EXPECT_EQ(stale.win, ids[0]);
  EXPECT_FALSE(stale.fs);
  EXPECT_EQ(stale.cls, "");
  EXPECT_EQ(stale.title, "");

  // The same watcher is used again, to show that the failed reads did not spoil its connection.
  active_window(1280, 720, 0, 0, {"class", "game,Game"});
  const ActiveWindowInfo fresh = w.active_info();
  EXPECT_TRUE(fresh.fs);
  EXPECT_EQ(fresh.cls, "Game");
}

// A window can vanish between two requests of one reading. Xlib's default error handler would exit
// the process on the resulting BadWindow error.
TEST(FullscreenWatcher, WindowsDestroyedDuringCallsNeverEndTheProcess) {
  XSession x;
  FullscreenWatcher w;
  ProcessOptions o;
  o.output = Output::Discard;
  auto churn = spawn_process({(test::build_dir() / "tests" / "xwin").string(), "churn", "3000"}, o);
  int calls = 0;
  while (!churn->has_exited()) {
    const ActiveWindowInfo info = w.active_info();
    EXPECT_FALSE(info.fs);
    // An empty class is allowed, since the window may be gone by then, but a class that was read
    // must be whole.
    if (!info.cls.empty()) {
      EXPECT_EQ(info.cls, "Churn");
    }
    ++calls;
  }
  // Without this the test would also pass if the helper ended before the first reading.
  EXPECT_GT(calls, 0);
  active_window(1280, 720, 0, 0, {"class", "game,Game"});
  EXPECT_TRUE(w.active_info().fs);
}

TEST(FullscreenWatcher, CallsFromTwoThreadsAreSerialised) {
  XSession x;
  const unsigned long id =
      active_window(1280, 720, 0, 0, {"class", "game,Game", "name-string", "Jogo"});
  FullscreenWatcher w;
  // Both threads run this against one watcher, 300 readings each. Replies mixed up between them
  // would show as a wrong field.
  auto read_many = [&] {
    for (int i = 0; i < 300; ++i) {
      const ActiveWindowInfo info = w.active_info();
      ASSERT_TRUE(info.fs);
      ASSERT_EQ(info.cls, "Game");
      ASSERT_EQ(info.title, "Jogo");
      ASSERT_EQ(info.win, id);
    }
  };
  std::thread other(read_many);
  read_many();
  other.join();
}

// With a real window manager: an xterm made full screen through EWMH.
TEST(FullscreenWatcher, XtermMadeFullScreenByTheWindowManager) {
  XSession x(true);
  ProcessOptions quiet;
  quiet.output = Output::Discard;
  auto xterm = spawn_process({"/usr/bin/xterm", "-T", "fs-e2e", "-geometry", "40x10"}, quiet);
  ProcessOptions wait;
  wait.timeout = std::chrono::seconds(5);
  FullscreenWatcher w;
  // The activation is repeated on each try because the xterm may not have its window yet; a failed
  // wmctrl run is simply tried again.
  ASSERT_TRUE(test::wait_until([&] {
    run_process({"/usr/bin/wmctrl", "-a", "fs-e2e"}, wait);
    return w.active_info().cls == "XTerm";
  }));
  EXPECT_FALSE(w.active_info().fs);
  EXPECT_EQ(w.active_info().title, "fs-e2e");

  ASSERT_TRUE(run_process({"/usr/bin/wmctrl", "-r", "fs-e2e", "-b", "add,fullscreen"}, wait).ok());
  // The window manager acts on the request in its own time, so the state is polled.
  EXPECT_TRUE(test::wait_until([&] { return w.active_info().fs; }));
  xterm->terminate(std::chrono::seconds(2));
}

// A Wayland desktop whose compositor tells no window list (GNOME): XWayland's windows are read
// from its X server.
TEST(FullscreenSource, WithoutTheCompositorsWindowListXWaylandIsRead) {
  XSession x(false, 500, 400);
  const TempDir runtime;
  ::setenv("WAYLAND_DISPLAY", (runtime.path() / "wayland-9").c_str(), 1);
  // The temporary directory has no socket of that name, so no compositor answers. The variable is
  // needed only while the source is made.
  const auto source = make_fullscreen_source(DesktopSession::wayland);
  ::unsetenv("WAYLAND_DISPLAY");
  // The window has no state and fills the 500x400 screen, so it counts by geometry.
  active_window(500, 400, 0, 0, {"class", "game,Game"});
  const ActiveWindowInfo info = source->active_info();
  EXPECT_TRUE(info.fs);
  EXPECT_EQ(info.cls, "Game");
}

}  // namespace
}  // namespace rewindo
