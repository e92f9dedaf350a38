#include "fullscreen/toplevel_watcher.h"

#include <gtest/gtest.h>

#include "core/paths.h"
#include "support/sway_session.h"
#include "support/test_env.h"

namespace rewindo {
namespace {

using test::SwaySession;
using test::wait_until;

// Waits until the reading is what the test expects; the last one for the failure message.
testing::AssertionResult reads(ToplevelWatcher& w, const std::string& cls, bool fs,
                               const std::string& title = "") {
  ActiveWindowInfo info;
  const bool seen = wait_until([&] {
    info = w.active_info();
    return info.cls == cls && info.fs == fs && (title.empty() || info.title == title);
  });
  if (seen) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "read cls '" << info.cls << "' fs " << info.fs
                                     << " title '" << info.title << "'";
}

Argv foot(const std::string& app_id) {
  return {test::real("foot"), "-a", app_id, "-T", app_id + " title", "cat"};
}

// A native Wayland client and an XWayland xterm, each made full screen by the compositor.
TEST(ToplevelWatcher, NativeAndXWaylandWindowsFollowTheCompositor) {
  SwaySession sway;
  ASSERT_TRUE(sway.ready());
  ToplevelWatcher w;
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(w.active_info().win, 0UL);

  sway.start_client(foot("foot-e2e"));
  ASSERT_TRUE(reads(w, "foot-e2e", false, "foot-e2e title"));
  ASSERT_TRUE(sway.msg({"[app_id=foot-e2e] fullscreen enable"}).ok());
  EXPECT_TRUE(reads(w, "foot-e2e", true));
  ASSERT_TRUE(sway.msg({"[app_id=foot-e2e] fullscreen disable"}).ok());
  EXPECT_TRUE(reads(w, "foot-e2e", false));

  sway.start_client({test::real("xterm"), "-class", "XtermE2e", "-T", "xterm-e2e", "-e", "cat"},
                    true);
  ASSERT_TRUE(reads(w, "XtermE2e", false, "xterm-e2e"));
  ASSERT_TRUE(sway.msg({"[class=XtermE2e] fullscreen enable"}).ok());
  EXPECT_TRUE(reads(w, "XtermE2e", true));

  // Closed: the window left in front is read.
  ASSERT_TRUE(sway.msg({"[class=XtermE2e] kill"}).ok());
  EXPECT_TRUE(reads(w, "foot-e2e", false));
}

TEST(ToplevelWatcher, OurOwnWindowFullScreenNeverCounts) {
  SwaySession sway;
  ASSERT_TRUE(sway.ready());
  ToplevelWatcher w;
  sway.start_client(foot("rewindo"));
  ASSERT_TRUE(reads(w, "rewindo", false));
  ASSERT_TRUE(sway.msg({"[app_id=rewindo] fullscreen enable"}).ok());
  ASSERT_TRUE(wait_until([&] {
    return sway.msg({"-t", "get_tree"}).out.find("\"fullscreen_mode\": 1") != std::string::npos;
  }));
  EXPECT_TRUE(reads(w, "rewindo", false));
}

// The compositor dies: not full screen from then on, one log line, and the watcher ends cleanly.
TEST(ToplevelWatcher, ACompositorThatDiesLeavesNoFullScreen) {
  fs::create_directories(paths().app_log.parent_path());
  SwaySession sway;
  ASSERT_TRUE(sway.ready());
  ToplevelWatcher w;
  sway.start_client(foot("game"));
  ASSERT_TRUE(reads(w, "game", false));
  ASSERT_TRUE(sway.msg({"[app_id=game] fullscreen enable"}).ok());
  ASSERT_TRUE(reads(w, "game", true));

  sway.crash();
  EXPECT_TRUE(reads(w, "", false));
  EXPECT_EQ(w.active_info().win, 0UL);
  int lost = 0;
  for (const auto& line : test::read_lines(paths().app_log))
    lost += line.find("lost the connection to the compositor") != std::string::npos;
  EXPECT_EQ(lost, 1);
}

TEST(ToplevelWatcher, WithoutACompositorNothingIsSeen) {
  const test::TempDir runtime;
  ::setenv("WAYLAND_DISPLAY", (runtime.path() / "wayland-9").c_str(), 1);
  ToplevelWatcher w;
  ::unsetenv("WAYLAND_DISPLAY");
  EXPECT_FALSE(w.ok());
  EXPECT_EQ(w.active_info().win, 0UL);
  EXPECT_FALSE(w.active_info().fs);
}

}  // namespace
}  // namespace rewindo
