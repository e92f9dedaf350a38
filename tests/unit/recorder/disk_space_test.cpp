// What each capture needs free, the refusal when it is not there, and the checks of a
// running session: the free space injected, then read from a real file system.
#include "recorder/disk_space.h"

#include <gtest/gtest.h>

#include <algorithm>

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
    EXPECT_EQ(space_needed(MediaKind::Screenshot, cfg), 64 * MIB);
    EXPECT_EQ(session_floor(cfg), c.floor);
  }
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
  const std::uintmax_t screenshot = 64 * MIB;
  free_bytes = screenshot;
  EXPECT_TRUE(guard.room_for(MediaKind::Screenshot));

  free_bytes = screenshot - 1;
  EXPECT_FALSE(guard.room_for(MediaKind::Screenshot));
  EXPECT_FALSE(guard.room_for(MediaKind::Clip));
  ASSERT_TRUE(wait_until([&] { return doubles.notifications().size() == 2; }));
  auto notes = doubles.notifications();  // each its own notify-send: in any order
  std::sort(notes.begin(), notes.end());
  const std::string title = "Pouco espaço em disco";
  EXPECT_EQ(notes, (std::vector<std::pair<std::string, std::string>>{
                       {title, "64.0 MB livres em /videos/Rewindo/Clipes"},
                       {title, "64.0 MB livres em /videos/Rewindo/Screenshots"}}));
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
