// What each capture needs free, the refusal when it is not there, and the checks of a
// running session: the free space injected, then read from a real file system.
#include "recorder/disk_space.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>

#include "core/process.h"
#include "support/doubles.h"
#include "support/locale_guard.h"
#include "support/test_env.h"

namespace rewindo::test {
namespace {

using namespace std::chrono_literals;

constexpr std::uintmax_t MIB = 1024 * 1024;

TEST(DiskSpaceTest, WhatEachCaptureNeedsAtTheBitRate) {
  struct Case {
    long long buffer, mbps;
    std::uintmax_t clip, session, floor;
  };
  const Case cases[] = {
      // 30 s at 2.5 MB/s with a quarter more, plus 64 MiB; ten minutes; two minutes.
      {30, 20, 93'750'000 + 64 * MIB, 1'500'000'000, 300'000'000},
      {600, 80, 7'500'000'000 + 64 * MIB, 6'000'000'000, 1'200'000'000},
      {5, 5, 3'906'250 + 64 * MIB, 375'000'000, 75'000'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mbps);
    Config cfg;
    cfg.set(keys::BUFFER, c.buffer);
    cfg.set(keys::BITRATE_MBPS, c.mbps);
    EXPECT_EQ(space_needed(MediaKind::Clip, cfg), c.clip);
    EXPECT_EQ(space_needed(MediaKind::Session, cfg), c.session);
    EXPECT_EQ(session_floor(cfg), c.floor);
  }
}

// Four bytes a pixel with an eighth more, plus 16 MiB, whatever the bit rate.
TEST(DiskSpaceTest, AScreenshotNeedsWhatItsScreenHolds) {
  const std::pair<ScreenSize, std::uintmax_t> cases[] = {
      {{1920, 1080}, 9'331'200 + 16 * MIB},
      {{3840, 2160}, 37'324'800 + 16 * MIB},
      {{640, 480}, 1'382'400 + 16 * MIB},
      {{0, 0}, 16 * MIB},
      {{-5, 100}, 16 * MIB},
  };
  for (const long long mbps : {5, 80}) {
    Config cfg;
    cfg.set(keys::BITRATE_MBPS, mbps);
    for (const auto& [screen, needed] : cases)
      EXPECT_EQ(space_needed(MediaKind::Screenshot, cfg, screen), needed)
          << screen.first << "x" << screen.second;
  }
}

// The worst screenshot there is, noise in every channel, fits in the bound without its margin.
TEST(DiskSpaceTest, APngOfNoiseFitsInTheScreenshotBound) {
  TempDir dir;
  const ScreenSize screen{320, 240};
  std::mt19937 random(7);
  std::string pixels(static_cast<size_t>(screen.first) * screen.second * 4, '\0');
  for (char& byte : pixels) byte = static_cast<char>(random());
  std::ofstream(dir.path() / "noise.rgba", std::ios::binary) << pixels;
  const fs::path png = dir.path() / "noise.png";
  const ProcessResult r = run_process(
      {"ffmpeg", "-nostdin", "-v", "error", "-f", "rawvideo", "-pix_fmt", "rgba", "-s", "320x240",
       "-i", (dir.path() / "noise.rgba").string(), "-frames:v", "1", png.string()});
  ASSERT_TRUE(r.ok()) << r.err;
  EXPECT_GE(fs::file_size(png), pixels.size());  // nothing to compress
  EXPECT_LE(fs::file_size(png), space_needed(MediaKind::Screenshot, Config{}, screen) - 16 * MIB);
}

class DiskGuardTest : public ::testing::Test {
 protected:
  DiskGuardTest() { cfg.set(keys::BASE_DIR, "/videos/Rewindo"); }

  PathSandbox sandbox;
  TempDir state;
  Doubles doubles{sandbox, state.path()};
  Config cfg;
  std::optional<std::uintmax_t> free_bytes;
  std::vector<std::filesystem::path> asked;
  DiskGuard guard{cfg, [this](const std::filesystem::path& folder) {
                    asked.push_back(folder);
                    return free_bytes;
                  }};
};

TEST_F(DiskGuardTest, ACaptureStartsOnlyWithRoomForIt) {
  PtBrLocale locale;  // the figure reads the same under the users' locale
  const ScreenSize screen{640, 480};
  const std::uintmax_t screenshot = space_needed(MediaKind::Screenshot, cfg, screen);
  free_bytes = screenshot;
  EXPECT_TRUE(guard.room_for_screenshot(screen));

  free_bytes = screenshot - 1;
  EXPECT_FALSE(guard.room_for_screenshot(screen));
  free_bytes = 10 * MIB;
  EXPECT_FALSE(guard.room_for(MediaKind::Clip));
  ASSERT_TRUE(wait_until([&] { return doubles.notifications().size() == 2; }));
  auto notes = doubles.notifications();  // each its own notify-send: in any order
  std::sort(notes.begin(), notes.end());
  const std::string title = "Pouco espaço em disco";
  EXPECT_EQ(
      notes,
      (std::vector<std::pair<std::string, std::string>>{
          {title, "10.0 MB livres em /videos/Rewindo/Clipes; são necessários 153.4 MB"},
          {title, "17.3 MB livres em /videos/Rewindo/Screenshots; são necessários 17.3 MB"}}));
  EXPECT_EQ(asked.back(), "/videos/Rewindo/Clipes");

  free_bytes = std::nullopt;  // a file system that cannot be read never blocks a capture
  EXPECT_TRUE(guard.room_for(MediaKind::Session));
  EXPECT_EQ(doubles.notifications().size(), 2u);
}

TEST_F(DiskGuardTest, ARunningSessionStopsUnderTwoMinutesAtTheBitRate) {
  const std::uintmax_t floor = session_floor(cfg);
  for (const auto& [free, stops] : {std::pair<std::optional<std::uintmax_t>, bool>{floor, false},
                                    {floor - 1, true},
                                    {std::nullopt, false}}) {
    free_bytes = free;
    EXPECT_EQ(guard.session_must_stop(), stops);
    EXPECT_EQ(asked.back(), "/videos/Rewindo/Sessoes");
  }
}

TEST(DiskSpaceTest, StatvfsReadsTheFreeSpaceOfARealFolder) {
  TempDir dir;
  const auto free = statvfs_free(dir.path());
  ASSERT_TRUE(free);
  EXPECT_GT(*free, 0u);
  EXPECT_FALSE(statvfs_free(dir.path() / "missing"));
}

}  // namespace
}  // namespace rewindo::test
