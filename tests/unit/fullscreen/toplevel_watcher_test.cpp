#include "fullscreen/toplevel_watcher.h"

#include <gtest/gtest.h>

#include <optional>

#include "core/paths.h"
#include "support/test_env.h"
#include "support/wayland_bed.h"

namespace rewindo {
namespace {

using test::wait_until;
using test::WaylandBed;

// A headless sway with XWayland that this process is a client of, as the watcher's own desktop.
class ToplevelWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = WaylandBed::unavailable(); !why.empty()) GTEST_SKIP() << why;
    bed.emplace();
    ASSERT_TRUE(bed->up()) << bed->failure();
    bed->join();
  }

  bool sway(const std::string& command) const { return bed->swaymsg({command}).ok(); }

  std::optional<WaylandBed> bed;
};

// Waits until the reading is what the test expects; the last one for the failure message.
testing::AssertionResult reads(ToplevelWatcher& w, const std::string& cls, bool fs,
                               const std::string& title = "") {
  ActiveWindowInfo info;
  const bool seen = wait_until([&] {
    info = w.active_info();
    return info.cls == cls && info.fs == fs && (title.empty() || info.title == title);
  });
  if (seen) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << "read cls '" << info.cls << "' fs " << info.fs << " title '" << info.title << "'";
}

Argv foot(const std::string& app_id) {
  return {test::real("foot"), "-a", app_id, "-T", app_id + " title", "cat"};
}

// A native Wayland client and an XWayland xterm, each made full screen by the compositor.
TEST_F(ToplevelWatcherTest, NativeAndXWaylandWindowsFollowTheCompositor) {
  ToplevelWatcher w;
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(w.active_info().win, 0UL);

  bed->start_client(foot("foot-e2e"));
  ASSERT_TRUE(reads(w, "foot-e2e", false, "foot-e2e title"));
  ASSERT_TRUE(sway("[app_id=foot-e2e] fullscreen enable"));
  EXPECT_TRUE(reads(w, "foot-e2e", true));
  ASSERT_TRUE(sway("[app_id=foot-e2e] fullscreen disable"));
  EXPECT_TRUE(reads(w, "foot-e2e", false));

  bed->start_client({test::real("xterm"), "-class", "XtermE2e", "-T", "xterm-e2e", "-e", "cat"});
  ASSERT_TRUE(reads(w, "XtermE2e", false, "xterm-e2e"));
  ASSERT_TRUE(sway("[class=XtermE2e] fullscreen enable"));
  EXPECT_TRUE(reads(w, "XtermE2e", true));

  // Closed: the window left in front is read.
  ASSERT_TRUE(sway("[class=XtermE2e] kill"));
  EXPECT_TRUE(reads(w, "foot-e2e", false));
}

TEST_F(ToplevelWatcherTest, OurOwnWindowFullScreenNeverCounts) {
  ToplevelWatcher w;
  bed->start_client(foot("rewindo"));
  ASSERT_TRUE(reads(w, "rewindo", false));
  ASSERT_TRUE(sway("[app_id=rewindo] fullscreen enable"));
  ASSERT_TRUE(wait_until([&] {
    return bed->swaymsg({"-t", "get_tree"}).out.find("\"fullscreen_mode\": 1") != std::string::npos;
  }));
  EXPECT_TRUE(reads(w, "rewindo", false));
}

// The compositor dies: not full screen from then on, one log line, and the watcher ends cleanly.
TEST_F(ToplevelWatcherTest, ACompositorThatDiesLeavesNoFullScreen) {
  fs::create_directories(paths().app_log.parent_path());
  ToplevelWatcher w;
  bed->start_client(foot("game"));
  ASSERT_TRUE(reads(w, "game", false));
  ASSERT_TRUE(sway("[app_id=game] fullscreen enable"));
  ASSERT_TRUE(reads(w, "game", true));

  bed->crash_compositor();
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
