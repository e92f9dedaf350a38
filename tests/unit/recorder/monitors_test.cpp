// The monitor list of a Wayland session: the recorder's own capture options.
#include <gtest/gtest.h>

#include "recorder/monitors.h"
#include "support/doubles.h"
#include "support/test_env.h"

namespace rewindo::test {
namespace {

using Names = std::vector<std::string>;

TEST(CaptureOptions, MonitorsAndPortalInTheirOrder) {
  struct Case {
    std::string text;
    Names names;
  };
  const Case cases[] = {
      {"HEADLESS-1|1280x720\nregion\nportal\n", {"HEADLESS-1", "portal"}},
      {"window\nfocused\nDP-1|1920x1080\nHDMI-A-1|2560x1440\nregion\n", {"DP-1", "HDMI-A-1"}},
      {"portal\nDP-2|1080x1920\n", {"portal", "DP-2"}},
      {"DP-1|2560x1440@0x0\n", {"DP-1"}},                  // more after the size
      {"DP-1|1920x1080\r\nportal\r\n", {"DP-1", "portal"}},  // CRLF
      {"DP-1|1920x1080", {"DP-1"}},                         // no final line break
      {"DP-1|1920x1080\nDP-1|1920x1080\nportal\nportal\n", {"DP-1", "portal"}},
      {"/dev/video0|1280x720\neDP-1|2880x1800\n", {"eDP-1"}},  // a camera is no monitor
      // Lines of any other form.
      {"|1920x1080\nDP-1|\nDP-1|axb\nDP-1|1920x\nDP-1|x1080\nDP-1 1920x1080\n", {}},
      {"DP 1|1920x1080\nDP\x01|1920x1080\nportals\n portal\nPortal\n", {}},
      {"gpu-screen-recorder: failed to connect to the display\n", {}},
      {"", {}},
      {"\n\n\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(capture_option_monitors(c.text), c.names) << c.text;
}

// The recorder double on a private PATH, answering as its knobs say.
class RecorderMonitors : public ::testing::Test {
 protected:
  TempDir state;
  PathSandbox sandbox;
  Doubles doubles{sandbox, state.path()};
};

TEST_F(RecorderMonitors, AsksTheRecorderInItsFlatpak) {
  doubles.knobs({{"capture_options", {{"stdout", "window\nDP-3|1920x1080\nregion\nportal\n"}}}});
  EXPECT_EQ(recorder_monitors(), (Names{"DP-3", "portal"}));
  const Argv asked{"flatpak", "run", "--command=gpu-screen-recorder",
                   "com.dec05eba.gpu_screen_recorder", "--list-capture-options"};
  EXPECT_EQ(doubles.recorder_commands(), std::vector<Argv>{asked});
}

TEST_F(RecorderMonitors, NothingUsableGivesTheNeutralScreen) {
  struct Case {
    std::string stdout_text;
    int exit;
  };
  const Case cases[] = {
      {"", 0},                                  // an empty list
      {"window\nfocused\nregion\n", 0},         // no monitor among them
      {"junk \x01 |\n|\n", 0},                 // junk
      {"DP-1|1920x1080\nportal\n", 1},          // a failure, whatever it printed first
  };
  for (const auto& c : cases) {
    doubles.knobs({{"capture_options", {{"stdout", c.stdout_text}, {"exit", c.exit}}}});
    EXPECT_EQ(recorder_monitors(), Names{"screen"}) << c.stdout_text << " exit " << c.exit;
  }
  sandbox.remove("flatpak");
  EXPECT_EQ(recorder_monitors(), Names{"screen"}) << "no flatpak at all";
}

}  // namespace
}  // namespace rewindo::test
