// The recorder's command line, the output list and the presence check.
#include <gtest/gtest.h>

#include "core/json_file.h"
#include "core/paths.h"
#include "recorder/engine.h"
#include "recorder/monitors.h"
#include "support/test_env.h"

namespace rewindo::test {
namespace {

// Pins the command line that recorder_command() builds from a Config and a Dirs, then what
// monitors() and flatpak_ok() make of the tools on the PATH. One test compares the whole argument
// list; the others look only at what follows one flag, through tail_after(). Tests that set a
// monitor get that name back as it is, while those about finding outputs or flatpak put scripts or
// doubles in a PathSandbox before the call. The folders here are only compared as text: the second
// comes back after "-o", the third after "-ro".
const Dirs FOLDERS{"/lib", "/lib/Clipes", "/lib/Sessoes", "/lib/Screenshots"};

// Copies what follows the first argument equal to the flag. The result is empty when the flag is
// absent or last, so a caller that takes front() needs a flag that is there with a value.
Argv tail_after(const Argv& argv, const std::string& flag) {
  for (size_t i = 0; i < argv.size(); ++i)
    if (argv[i] == flag) return Argv(argv.begin() + static_cast<long>(i) + 1, argv.end());
  return {};
}

// Only the monitor is set, so the other values are the Config's defaults. Since the lists are
// compared whole, a changed default, a new flag or another order fails here.
TEST(RecorderCommand, ExactArgumentsForTheDefaults) {
  Config cfg;
  cfg.set(keys::MONITOR, "HDMI-1");
  const std::string sock = paths().gsr_sock.string();
  const Argv expected{"flatpak",
                      "run",
                      "--command=gpu-screen-recorder",
                      "com.dec05eba.gpu_screen_recorder",
                      "-w",
                      "HDMI-1",
                      "-f",
                      "60",
                      "-k",
                      "h264",
                      "-c",
                      "mp4",
                      "-r",
                      "30",
                      "-o",
                      "/lib/Clipes",
                      "-ro",
                      "/lib/Sessoes",
                      "-ipc",
                      sock,
                      "-bm",
                      "cbr",
                      "-q",
                      "20000",
                      "-cursor",
                      "no",
                      "-ac",
                      "aac",
                      "-a",
                      "default_output"};
  EXPECT_EQ(recorder_command(cfg, FOLDERS), expected);
}

// The rows run through all eight combinations of the three switches. Sources joined by "|" under
// one "-a" share a track, while a second "-a" opens another. The tail reaches to the end of the
// command, so an argument added after the audio would fail each row.
TEST(RecorderCommand, AudioSources) {
  struct Case {
    bool audio, mic, separate;
    Argv tail;  // what follows "-ac"
  };
  const Case cases[] = {
      {false, false, false, {"aac"}},
      {true, false, false, {"aac", "-a", "default_output"}},
      {false, true, false, {"aac", "-a", "default_input"}},
      {true, true, false, {"aac", "-a", "default_output|default_input"}},
      // Two tracks only with two sources.
      {true, true, true, {"aac", "-a", "default_output", "-a", "default_input"}},
      {true, false, true, {"aac", "-a", "default_output"}},
      {false, true, true, {"aac", "-a", "default_input"}},
      {false, false, true, {"aac"}},
  };
  for (const auto& c : cases) {
    Config cfg;
    cfg.set(keys::MONITOR, "DP-1");
    cfg.set(keys::AUDIO, c.audio);
    cfg.set(keys::MIC, c.mic);
    cfg.set(keys::MIC_SEPARATE, c.separate);
    EXPECT_EQ(tail_after(recorder_command(cfg, FOLDERS), "-ac"), c.tail)
        << "audio " << c.audio << " mic " << c.mic << " separate " << c.separate;
  }
}

// Numbers reach the recorder as whole decimal text, within the values the panel offers.
TEST(RecorderCommand, NumbersAreWholeDecimalTextWithinThePanelsOffer) {
  // In the first row 12.9 loses its fraction before it is multiplied by 1000, giving 12000 and not
  // 12900. In the second row the values out of range come back as 600, 5000 and 60.
  struct Case {
    Json buffer, bitrate, fps;
    std::string r, q, f;
  } const cases[] = {
      {90, 12.9, 30, "90", "12000", "30"},
      {100000, -5, 1000, "600", "5000", "60"},
  };
  for (const auto& c : cases) {
    Config cfg;
    cfg.set(keys::MONITOR, "DP-1");
    cfg.set(keys::CODEC, "hevc");
    test::store_raw(cfg, keys::BUFFER, c.buffer);
    test::store_raw(cfg, keys::BITRATE_MBPS, c.bitrate);
    test::store_raw(cfg, keys::FPS, c.fps);
    const Argv argv = recorder_command(cfg, FOLDERS);
    EXPECT_EQ(tail_after(argv, "-r").front(), c.r) << c.buffer;
    EXPECT_EQ(tail_after(argv, "-q").front(), c.q) << c.bitrate;
    EXPECT_EQ(tail_after(argv, "-f").front(), c.f) << c.fps;
    EXPECT_EQ(tail_after(argv, "-k").front(), "hevc");
  }
}

// A number out of range is replaced by an allowed one, but text in its place throws, so a caller
// of recorder_command() has to expect std::invalid_argument.
TEST(RecorderCommand, BitrateThatIsNoNumberIsAnError) {
  Config cfg;
  cfg.set(keys::MONITOR, "DP-1");
  test::store_raw(cfg, keys::BITRATE_MBPS, "fast");
  EXPECT_THROW(recorder_command(cfg, FOLDERS), std::invalid_argument);
}

// The monitor is left unset for both calls, so the output is looked up while the command is built:
// the same Config gives "screen" first and HDMI-2 once the script exists.
TEST(RecorderCommand, EmptyMonitorTakesTheFirstConnectedOutput) {
  PathSandbox sandbox;
  Config cfg;
  EXPECT_EQ(tail_after(recorder_command(cfg, FOLDERS), "-w").front(), "screen") << "without xrandr";
  // The disconnected eDP-1 comes first to show that it is passed over; HDMI-2 is the first line
  // that counts.
  sandbox.write_script("xrandr",
                       "#!/bin/sh\n"
                       "echo 'Screen 0: minimum 8 x 8, current 4480 x 1440'\n"
                       "echo 'eDP-1 disconnected (normal left inverted right x axis y axis)'\n"
                       "echo 'HDMI-2 connected primary 2560x1440+1920+0 600mm x 340mm'\n"
                       "echo 'DP-1 connected 1920x1080+0+0'\n");
  EXPECT_EQ(tail_after(recorder_command(cfg, FOLDERS), "-w").front(), "HDMI-2");
}

// A name counts only from the start of its line, followed by one space and the whole word
// "connected". With no such line the list is "screen" and not empty, so callers can take its first
// entry.
TEST(Monitors, ParsesConnectedLinesOnly) {
  struct Case {
    std::string output;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"Screen 0: minimum 8 x 8\nDP-1 connected 1920x1080+0+0\nHDMI-1 connected\n"
       "   1920x1080 60.00*\nVGA-1 disconnected\n",
       {"DP-1", "HDMI-1"}},
      {"eDP-1 disconnected\nDP-2 disconnected\n", {"screen"}},
      {" DP-1 connected 1920x1080+0+0\n", {"screen"}},  // no name at the line start
      {"DP-1  connected 1920x1080+0+0\n", {"screen"}},  // two spaces
      {"DP-1 connectedness\n", {"screen"}},             // not the word
      {"", {"screen"}},
  };
  for (const auto& c : cases) {
    PathSandbox sandbox;
    // The text sits between single quotes in the script, so a case must not contain one. Using
    // '%s' prints it unchanged and adds no line break at the end.
    sandbox.write_script("xrandr", "#!/bin/sh\nprintf '%s' '" + c.output + "'\n");
    EXPECT_EQ(monitors(), c.names) << c.output;
  }
}

// The script prints a valid line and then fails: the exit status decides, and the output is
// dropped.
TEST(Monitors, FailingXrandrGivesScreen) {
  PathSandbox sandbox;
  sandbox.write_script("xrandr", "#!/bin/sh\necho 'DP-1 connected 1920x1080+0+0'\nexit 1\n");
  EXPECT_EQ(monitors(), std::vector<std::string>{"screen"});
}

TEST(Monitors, RealXrandrUnderXvfb) {
  XSession x;
  PathSandbox sandbox;
  sandbox.link_real("xrandr");
  EXPECT_EQ(monitors(), std::vector<std::string>{"screen"});  // Xvfb's one output
}

TEST(FlatpakOk, FollowsTheInfoCheck) {
  PathSandbox sandbox;
  EXPECT_FALSE(flatpak_ok()) << "no flatpak on the PATH";
  sandbox.link_double("flatpak");
  TempDir state;
  ::setenv("FAKE_GSR_CONTROL", (state.path() / "control.json").c_str(), 1);
  // The control file does not exist yet, so the double answers by its defaults, under which the
  // recorder is installed.
  EXPECT_TRUE(flatpak_ok());
  write_file_atomic(state.path() / "control.json", R"({"app_missing": true})");
  EXPECT_FALSE(flatpak_ok());
}

}  // namespace
}  // namespace rewindo::test
