// The screen size of the screenshot grab: xdpyinfo, else xrandr's outputs, else 1920x1080.
#include "recorder/screen.h"

#include <gtest/gtest.h>

#include "support/test_env.h"

namespace rewindo::test {
namespace {

// Checks the two parsers on plain text, then screen_size(), which runs the tools and picks between
// their answers. xdpyinfo_dimensions() returns no value when nothing fits, while xrandr_extent()
// returns 0x0. The later tests run screen_size() with scripts on a private PATH, and then with the
// real tools in an X session.
TEST(ScreenSize, XdpyinfoDimensions) {
  struct Case {
    std::string text;
    std::optional<ScreenSize> size;
  };
  const Case cases[] = {
      {"screen #0:\n  dimensions:    1280x720 pixels (325x183 millimeters)\n",
       ScreenSize{1280, 720}},
      {"dimensions:\t3840x2160\n  dimensions:    800x600 pixels\n", ScreenSize{3840, 2160}},
      {"dimensions:1280x720\n", std::nullopt},  // white space is required
      {"dimensions:    1280 x 720\n", std::nullopt},
      {"resolution:    96x96 dots per inch\n", std::nullopt},
      {"dimensions: 12x\ndimensions: 3x4\n", ScreenSize{3, 4}},
      // Long runs (a regular expression's matcher recursed once per character of them).
      {"dimensions:" + std::string(200000, ' ') + "5x6", ScreenSize{5, 6}},
      {"dimensions: " + std::string(200000, '7') + "x1", ScreenSize{2147483647, 1}},
      {"", std::nullopt},
  };
  // Some texts are 200000 characters long, so a failure prints only the first 40.
  for (const auto& c : cases)
    EXPECT_EQ(xdpyinfo_dimensions(c.text), c.size) << c.text.substr(0, 40);
}

TEST(ScreenSize, XrandrExtent) {
  struct Case {
    std::string text;
    ScreenSize size;
  };
  // The extent is the furthest right and bottom edge: 1920 + 2560 = 4480 wide, and 1440, the
  // larger of the two heights. A disconnected output that still has a geometry counts too, hence
  // 1024 + 1080 = 2104. The incomplete 12x3+4 is skipped for 1x2+3+4, which ends at 4x6.
  const Case cases[] = {
      {"DP-1 connected primary 1920x1080+0+0 (normal) 530mm x 300mm\n"
       "HDMI-1 connected 2560x1440+1920+0 600mm x 340mm\n",
       {4480, 1440}},
      {"DP-1 connected 1920x1080+0+0\nHDMI-1 disconnected 1280x1024+0+1080\n", {1920, 2104}},
      {"DP-1 connected (normal left inverted right)\n   1920x1080+0+0\n", {0, 0}},
      {"Screen 0: minimum 8 x 8, current 1920 x 1080\nVGA-1 disconnected\n", {0, 0}},
      {"DP-1 connected 99999999999x1+0+0\n", {2147483647, 1}},
      {"DP-1 connected 12x3+4 then 1x2+3+4\n", {4, 6}},
      {"DP-1 connected " + std::string(200000, '9') + "x1+0", {0, 0}},
      {"DP-1 connected " + std::string(200000, ' ') + "1x1+1+1\n", {2, 2}},
      {"", {0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(xrandr_extent(c.text), c.size) << c.text.substr(0, 40);
}

TEST(ScreenSize, FallsBackToXrandrThenToFullHd) {
  struct Case {
    const char* xdpyinfo;  // script body, or nullptr for none
    const char* xrandr;
    ScreenSize size;
  };
  // A tool that fails is ignored even if it printed a size: 1024x768 followed by exit 2 gives way
  // to xrandr, and as that fails too, to 1920x1080.
  const Case cases[] = {
      {"exit 1",
       "echo 'DP-1 connected 1920x1080+0+0'; echo 'HDMI-1 connected 2560x1440+1920+0'",
       {4480, 1440}},
      {"echo 'no display info here'", "echo 'DP-1 connected 1366x768+0+0'", {1366, 768}},
      {"echo '  dimensions:    1024x768 pixels'",
       "echo 'DP-1 connected 1920x1080+0+0'",
       {1024, 768}},
      {"echo '  dimensions:    1024x768 pixels'; exit 2", "exit 1", {1920, 1080}},
      {nullptr, nullptr, {1920, 1080}},
  };
  // A new sandbox each time keeps the scripts of one case out of the next; a tool given as nullptr
  // is then missing from the PATH.
  for (const auto& c : cases) {
    PathSandbox sandbox;
    if (c.xdpyinfo) sandbox.write_script("xdpyinfo", std::string("#!/bin/sh\n") + c.xdpyinfo);
    if (c.xrandr) sandbox.write_script("xrandr", std::string("#!/bin/sh\n") + c.xrandr);
    EXPECT_EQ(screen_size(), c.size) << (c.xdpyinfo ? c.xdpyinfo : "none");
  }
}

TEST(ScreenSize, RealToolsUnderXvfb) {
  // The size differs from the 1920x1080 fallback, so a match proves that a tool answered. Only one
  // of the two is linked at each check, which settles which one it was.
  XSession x(false, 800, 600);
  PathSandbox sandbox;
  sandbox.link_real("xrandr");
  EXPECT_EQ(screen_size(), (ScreenSize{800, 600})) << "through xrandr";
  sandbox.link_real("xdpyinfo");
  sandbox.remove("xrandr");
  EXPECT_EQ(screen_size(), (ScreenSize{800, 600})) << "through xdpyinfo";
}

}  // namespace
}  // namespace rewindo::test
