// Reading rclone's statistics lines and the texts the tiles and the tray show of them.
#include "cloud/upload_progress.h"

#include <gtest/gtest.h>

#include <clocale>

namespace rewindo {
namespace {

using namespace std::chrono_literals;

// A line as rclone 1.60 prints it with --use-json-log and --stats-log-level NOTICE.
constexpr const char* REAL_LINE =
    R"({"level":"warning","msg":"\nTransferred:   \t   20.152 MiB / 28.610 MiB, 70%, 10.175 MiB/s, ETA 0s\n","source":"accounting/stats.go:482","stats":{"bytes":21131264,"checks":0,"elapsedTime":2.11,"errors":0,"eta":3,"speed":10669542.76,"totalBytes":30000000,"transferring":[{"bytes":21131264,"name":"a.mp4","percentage":70,"size":30000000}],"transfers":0},"time":"2026-12-17T00:26:05.60223+00:00"})";

TEST(RcloneStats, ReadsBytesTotalSpeedAndTimeLeftOrNothing) {
  struct Case {
    const char* line;
    std::optional<RcloneStats> expected;
  };
  const Case cases[] = {
      {REAL_LINE, RcloneStats{21131264, 30000000, 10669542.76, 3}},
      {R"({"stats":{"bytes":0,"totalBytes":0,"speed":0,"eta":null}})", RcloneStats{0, 0, 0, {}}},
      {R"({"stats":{"bytes":5,"totalBytes":10}})", RcloneStats{5, 10, 0, {}}},
      {R"({"stats":{"bytes":5,"totalBytes":10,"speed":-3,"eta":"soon"}})", RcloneStats{5, 10, 0, {}}},
      {"2026/12/17 00:26:05 NOTICE: plain text line", std::nullopt},
      {R"({"level":"error","msg":"Failed to copy: permission denied"})", std::nullopt},
      {R"({"stats":"none"})", std::nullopt},
      {R"({"stats":{"bytes":"5","totalBytes":10}})", std::nullopt},
      {R"({"stats":{"bytes":-1,"totalBytes":10}})", std::nullopt},
      {R"({"stats":{"bytes":1e300,"totalBytes":10}})", std::nullopt},
      {R"({"stats":{"bytes":5})", std::nullopt},
      {"[1,2,3]", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rclone_stats(c.line), c.expected) << c.line;
}

TEST(RcloneStats, ProgressTextIsTheSameInEveryLocale) {
  struct Case {
    RcloneStats stats;
    const char* text;
  };
  const Case cases[] = {
      {{450, 1000, 3355443, {}}, "45% • 3,2 MB/s"},
      {{999, 1000, 0, {}}, "99% • 0 B/s"},  // never rounded up to a finished look
      {{1000, 1000, 1536, {}}, "100% • 1,5 KB/s"},
      {{0, 0, 0, {}}, "0% • 0 B/s"},  // a total of zero
      {{20, 10, 0, {}}, "100% • 0 B/s"},
  };
  for (const char* locale : {"C", "pt_BR.UTF-8"}) {
    ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr) << locale;
    for (const auto& c : cases) EXPECT_EQ(progress_text(c.stats), c.text) << locale;
  }
  std::setlocale(LC_ALL, "C");
}

TEST(UploadsView, TileStatesAndTrayTooltip) {
  UploadsView idle;
  EXPECT_EQ(upload_state(idle, "/v/a.mp4"), UploadState::Idle);
  EXPECT_EQ(upload_state(idle, ""), UploadState::Idle);
  EXPECT_EQ(tray_tooltip(idle, DAEMON_KEYS), "Rewindo — F8 salva clipe");
  // The desktop's own clip key, or none.
  EXPECT_EQ(tray_tooltip(idle, {"Ctrl+Alt+1", "", ""}), "Rewindo — Ctrl+Alt+1 salva clipe");
  EXPECT_EQ(tray_tooltip(idle, {"", "F9", "F7"}), "Rewindo");

  UploadsView running{"/v/Clipes/a.mp4", RcloneStats{45, 100, 0, {}}, {"/v/b.mp4", "/v/c.mp4"}};
  EXPECT_EQ(upload_state(running, "/v/Clipes/a.mp4"), UploadState::Uploading);
  EXPECT_EQ(upload_state(running, "/v/c.mp4"), UploadState::Queued);
  EXPECT_EQ(tray_tooltip(running, DAEMON_KEYS), "Rewindo — enviando a.mp4: 45% (2 na fila)");
  running.stats.reset();  // no statistics yet
  EXPECT_EQ(tray_tooltip(running, DAEMON_KEYS), "Rewindo — enviando a.mp4: 0% (2 na fila)");

  const UploadsView waiting{"", std::nullopt, {"/v/b.mp4"}, true};
  EXPECT_EQ(tray_tooltip(waiting, DAEMON_KEYS), "Rewindo — envios pausados (1 na fila)");
  EXPECT_EQ(tray_tooltip({"", std::nullopt, {}, true}, DAEMON_KEYS), "Rewindo — F8 salva clipe");
}

// One update goes at once; changes within the next quarter second ride on one later update,
// none is dropped for good.
TEST(UpdateGate, AtMostOneUpdateAQuarterSecondAndTheLastChangeAlwaysGoes) {
  UpdateGate gate;
  const auto t0 = UpdateGate::Clock::now();
  EXPECT_EQ(gate.offer(t0), 0ms);
  EXPECT_EQ(gate.offer(t0 + 10ms), std::nullopt);  // the first is on its way
  gate.delivered(t0 + 20ms);
  EXPECT_EQ(gate.offer(t0 + 100ms), 170ms);  // 250 ms after the last delivery
  EXPECT_EQ(gate.offer(t0 + 200ms), std::nullopt);
  gate.delivered(t0 + 270ms);
  EXPECT_EQ(gate.offer(t0 + 600ms), 0ms);  // a quiet while: at once
}

}  // namespace
}  // namespace rewindo
