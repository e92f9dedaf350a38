// Exports for a chat's size limit: the plan (rate, height, refusal) as a table, the names and
// ffmpeg's progress lines, and real two-pass encodes of the reference video by ffmpeg, with their
// failures and a cancel; then the verb and its notifications through the exporter.
#include "media/chat_export.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <thread>

#include "media/chat_exporter.h"
#include "media_fixture.h"
#include "support/doubles.h"
#include "support/fake_window.h"

namespace rewindo {
namespace {

using test::names_in;

TEST(ExportPlan, TheRateFillsTheSizeAndThePictureShrinksWhenItIsLow) {
  struct Case {
    ExportSource source;
    int megabytes;
    double share;
    int video_kbps, height;
  };
  const Case cases[] = {
      {{30, 1080, 1}, 10, 1.0, 2517, 0},  // 10 MB x 8000 x 0.98 / 30 s - 96
      {{60, 1080, 1}, 10, 1.0, 1210, 720},
      {{90, 1080, 1}, 10, 1.0, 775, 480},   // too low for 720 lines too
      {{30, 1080, 2}, 10, 1.0, 2421, 720},  // each audio track takes its 96 kbit/s
      {{30, 1080, 1}, 10, 0.9, 2256, 720},  // the second try, at 90%
      {{30, 480, 0}, 10, 1.0, 2613, 0},     // no audio; a small picture stays as it is
      {{60, 2160, 1}, 500, 1.0, 65237, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.source.seconds) + " s, " + std::to_string(c.source.height));
    const ExportPlan plan = plan_export(c.source, c.megabytes, c.share);
    EXPECT_EQ(plan.refusal, "");
    EXPECT_EQ(plan.video_kbps, c.video_kbps);
    EXPECT_EQ(plan.height, c.height);
  }
  EXPECT_EQ(plan_export({500, 1080, 1}, 10).refusal,
            "Longo demais para 10 MB: corte o clipe primeiro");
  EXPECT_EQ(plan_export({2000, 1080, 1}, 25).refusal,
            "Longo demais para 25 MB: corte o clipe primeiro");
}

TEST(ExportName, SizeInTheNameAndNumberedFromTheSecond) {
  EXPECT_EQ(export_name("/v/Replay_1.mp4", 10, 1), fs::path("/v/Replay_1_10MB.mp4"));
  EXPECT_EQ(export_name("/v/Replay_1.mp4", 10, 2), fs::path("/v/Replay_1_10MB_2.mp4"));
  EXPECT_EQ(export_name("/v/Sessão.mkv", 500, 1), fs::path("/v/Sessão_500MB.mp4"));
}

TEST(ExportProgress, OnlyTheOutputTimeCounts) {
  EXPECT_EQ(progress_seconds("out_time_us=4500000\n"), 4.5);
  EXPECT_EQ(progress_seconds("out_time_us=0"), 0.0);
  for (const char* other : {"out_time_us=N/A", "out_time_us=-5", "frame=12", "progress=end",
                            "out_time=00:00:04.500000", ""})
    EXPECT_EQ(progress_seconds(other), std::nullopt) << other;
}

TEST(ExportSource, ReadFromFfprobe) {
  const auto source = parse_export_source(R"({"streams": [
      {"codec_type": "video", "height": 1080}, {"codec_type": "audio"}, {"codec_type": "audio"}],
      "format": {"duration": "30.250000"}})");
  ASSERT_TRUE(source);
  EXPECT_EQ(source->seconds, 30.25);
  EXPECT_EQ(source->height, 1080);
  EXPECT_EQ(source->audio_tracks, 2);
  for (const char* none : {R"({"streams": [{"codec_type": "audio"}], "format": {"duration": "3"}})",
                           R"({"streams": [{"codec_type": "video", "height": 240}], "format": {}})",
                           R"({"streams": [{"codec_type": "video", "height": 240}],
                               "format": {"duration": "N/A"}})",
                           "", "not json"})
    EXPECT_EQ(parse_export_source(none), std::nullopt) << none;
}

class ExportTest : public test::MediaTest {
 protected:
  // The reference video with a second audio track, as a recording with the microphone apart.
  fs::path two_tracks() {
    const fs::path one = mp4("one.mp4");
    const fs::path video = dir.path() / "Replay.mp4";
    ProcessOptions o;
    o.timeout = std::chrono::seconds(120);
    EXPECT_TRUE(
        run_process(
            {"ffmpeg",     "-nostdin", "-loglevel", "error",     "-i",
             one.string(), "-f",       "lavfi",     "-i",        "sine=frequency=880:duration=12",
             "-map",       "0",        "-map",      "1:a",       "-c:v",
             "copy",       "-c:a",     "aac",       "-shortest", video.string()},
            o)
            .ok());
    fs::remove(one);
    return video;
  }
};

// 12 s with two audio tracks into 1 MB: a copy under the size with every track, its progress
// told as it goes; a second export takes the next name; nothing else is left in the folder.
TEST_F(ExportTest, ACopyFitsUnderTheSizeWithEveryAudioTrack) {
  const fs::path video = two_tracks();
  const std::string before = test::file_bytes(video);
  std::vector<double> told;
  const ExportResult result = export_for_chat(
      video, 1, [&](double done) { told.push_back(done); }, nullptr);
  ASSERT_TRUE(result.output) << result.error;
  EXPECT_EQ(*result.output, dir.path() / "Replay_1MB.mp4");
  EXPECT_LE(fs::file_size(*result.output), 1000000u);
  EXPECT_EQ(test::stream_codecs(*result.output), "h264\naac\naac\n");
  EXPECT_NEAR(test::probed_duration(*result.output), 12, 0.2);
  ASSERT_FALSE(told.empty());
  EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
  EXPECT_GT(told.back(), 0.9);
  EXPECT_LE(told.back(), 1.0);

  const ExportResult again = export_for_chat(video, 1, {}, nullptr);
  ASSERT_TRUE(again.output) << again.error;
  EXPECT_EQ(*again.output, dir.path() / "Replay_1MB_2.mp4");
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{"Replay.mp4", "Replay_1MB.mp4", "Replay_1MB_2.mp4"}));
  EXPECT_TRUE(test::file_bytes(video) == before);
}

TEST_F(ExportTest, AVideoWithoutSoundIsExportedWithout) {
  const fs::path video = dir.path() / "Silent.mkv";
  ProcessOptions o;
  o.timeout = std::chrono::seconds(120);
  Argv argv{"ffmpeg", "-nostdin", "-y", "-loglevel", "error"};
  const Argv shape = test::test_video_args({"320x240", 30, 4, 30, false}, video.string());
  argv.insert(argv.end(), shape.begin(), shape.end());
  ASSERT_TRUE(run_process(argv, o).ok());
  const ExportResult result = export_for_chat(video, 1, {}, nullptr);
  ASSERT_TRUE(result.output) << result.error;
  EXPECT_EQ(test::stream_codecs(*result.output), "h264\n");
}

// A variable frame rate (every frame for the first second, then every third) keeps its length.
TEST_F(ExportTest, AVariableFrameRateKeepsItsLength) {
  const fs::path video = dir.path() / "Variable.mp4";
  ProcessOptions o;
  o.timeout = std::chrono::seconds(120);
  ASSERT_TRUE(run_process({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                           "testsrc=size=320x240:rate=30:duration=6", "-vf",
                           "select=lt(n\\,30)+not(mod(n\\,3))", "-vsync", "vfr", "-c:v", "libx264",
                           "-preset", "ultrafast", video.string()},
                          o)
                  .ok());
  const ExportResult result = export_for_chat(video, 1, {}, nullptr);
  ASSERT_TRUE(result.output) << result.error;
  EXPECT_NEAR(test::probed_duration(*result.output), test::probed_duration(video), 0.2);
}

TEST_F(ExportTest, WhatIsNoVideoIsRefusedAndNothingIsWritten) {
  const fs::path text = dir.path() / "notes.mp4";
  std::ofstream(text) << "not a video";
  const std::pair<fs::path, std::string> cases[] = {
      {text, "não é um vídeo"},
      {dir.path() / "gone.mp4", "o arquivo não existe mais"},
  };
  for (const auto& [path, error] : cases) {
    const ExportResult result = export_for_chat(path, 10, {}, nullptr);
    EXPECT_FALSE(result.output);
    EXPECT_EQ(result.error, error) << path;
  }
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"notes.mp4"});
}

// A full disk in the second pass: ffmpeg's reason, and neither the partial copy nor the first
// pass's statistics are left. The encoder runs 10 nicer than the program.
TEST_F(ExportTest, AFailedEncodeLeavesNothingAndSaysWhy) {
  const fs::path video = mp4();
  test::PathSandbox path;
  path.link_real("ffprobe");
  const fs::path niceness = path.dir() / "niceness";
  path.write_script("ffmpeg", R"(#!/bin/sh
read -r stat < /proc/$$/stat; set -- ${stat#*) }; echo ${17} > ")" +
                                  niceness.string() + R"("
for a; do last=$a; done
while [ $# -gt 1 ]; do [ "$1" = -passlogfile ] && log=$2; shift; done
echo stats > "$log-0.log"
if [ "$last" = - ]; then echo out_time_us=6000000; exit 0; fi
echo partial > "$last"
echo 'No space left on device' >&2
exit 1
)");
  const ExportResult result = export_for_chat(video, 1, {}, nullptr);
  EXPECT_FALSE(result.output);
  EXPECT_FALSE(result.cancelled);
  EXPECT_EQ(result.error, "No space left on device");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"Replay.mp4"});
  errno = 0;
  const int ours = ::getpriority(PRIO_PROCESS, 0);
  EXPECT_EQ(read_text_file(niceness).value_or(""), std::to_string(std::min(ours + 10, 19)) + "\n");
}

TEST_F(ExportTest, AKilledEncoderSaysSo) {
  const fs::path video = mp4();
  test::PathSandbox path;
  path.link_real("ffprobe");
  path.write_script("ffmpeg", "#!/bin/sh\nkill -KILL $$\n");
  const ExportResult result = export_for_chat(video, 1, {}, nullptr);
  EXPECT_FALSE(result.output);
  EXPECT_FALSE(result.cancelled);
  EXPECT_EQ(result.error, "ffmpeg: encerrado pelo sinal 9");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"Replay.mp4"});
}

// An encoder that reports a second done, then works on until it is ended.
constexpr const char* ENDLESS_FFMPEG = "#!/bin/sh\necho out_time_us=1000000\nexec sleep 60\n";

TEST_F(ExportTest, ACancelledExportLeavesNothing) {
  const fs::path video = mp4();
  test::PathSandbox path;
  for (const char* real : {"ffprobe", "sleep"}) path.link_real(real);
  path.write_script("ffmpeg", ENDLESS_FFMPEG);
  ProcessCancel cancel;
  std::atomic<bool> started = false;
  ExportResult result;
  std::thread worker([&] {
    result = export_for_chat(
        video, 1, [&](double) { started = true; }, &cancel);
  });
  EXPECT_TRUE(test::wait_until([&] { return started.load(); }, std::chrono::seconds(30)));
  cancel.cancel(SIGTERM);
  worker.join();
  EXPECT_FALSE(result.output);
  EXPECT_TRUE(result.cancelled);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"Replay.mp4"});
}

// The window's side of the exports: each change of a file's share done.
struct SeenExports : ExportDisplay {
  void show_export(const std::string& path, std::optional<double> done) override {
    seen.emplace_back(path, done);
  }
  std::vector<std::pair<std::string, std::optional<double>>> seen;
};

class ExporterTest : public ExportTest {
 protected:
  ExporterTest() {
    for (const char* real : {"ffmpeg", "ffprobe"}) sandbox.link_real(real);
  }

  test::PathSandbox sandbox;
  test::TempDir state;
  test::Doubles doubles{sandbox, state.path()};
  test::FakeWindow loop;
  SeenExports display;
  NotificationActions notices{loop, [](FileAction, const std::string&) {}};
  std::vector<std::string> saved;
  ChatExporter exporter{[this](const std::string& copy) { saved.push_back(copy); }, notices, loop,
                        display};
  ActionTable verbs{[this](const std::string& path) -> std::optional<std::string> {
    return path.starts_with(dir.path().string()) ? std::optional(path) : std::nullopt;
  }};
};

TEST_F(ExporterTest, TheVerbReadsASizeAndALibraryFile) {
  const struct {
    std::string rest;
    std::optional<int> megabytes;
  } cases[] = {
      {"10:" + (dir.path() / "a:b.mp4").string(), 10},  // the path keeps its colons
      {"500:" + (dir.path() / "a.mp4").string(), 500},
      {"0:" + (dir.path() / "a.mp4").string(), std::nullopt},
      {"100001:" + (dir.path() / "a.mp4").string(), std::nullopt},
      {"10.5:" + (dir.path() / "a.mp4").string(), std::nullopt},
      {"-10:" + (dir.path() / "a.mp4").string(), std::nullopt},
      {"dez:" + (dir.path() / "a.mp4").string(), std::nullopt},
      {(dir.path() / "a.mp4").string(), std::nullopt},
      {"10:/etc/passwd", std::nullopt},  // outside the library
  };
  for (const auto& c : cases) {
    const Read<ExportRequest> read = read_export_request(c.rest, verbs);
    const auto* request = std::get_if<ExportRequest>(&read);
    EXPECT_EQ(request ? std::optional(request->megabytes) : std::nullopt, c.megabytes) << c.rest;
  }
}

// "export:1:{path}": one notification replaced as the share grows, "Exportado" with the file's
// buttons at the end, the copy handed on as a new recording, and the window told from the first
// share to the end.
TEST_F(ExporterTest, AnExportTellsItsProgressAndEndsAsANewRecording) {
  const fs::path video = mp4();
  exporter.add_verbs(verbs);
  verbs.run("export:1:" + video.string());
  EXPECT_TRUE(exporter.exporting(video.string()));
  ASSERT_TRUE(test::wait_until([&] { return !exporter.exporting(video.string()); },
                               std::chrono::seconds(60)));
  loop.run_pending();
  EXPECT_EQ(saved, std::vector<std::string>{(dir.path() / "Replay_1MB.mp4").string()});
  ASSERT_TRUE(test::wait_until([&] { return doubles.notified("Exportado", "Replay_1MB.mp4"); }));
  // The updates go out without waiting for each other: only the first is sure to come first.
  const auto notes = doubles.notifications();
  EXPECT_EQ(notes.front(), (std::pair<std::string, std::string>{"Exportando… 0%", "Replay.mp4"}));
  for (const auto& [title, body] : notes)
    if (title != "Exportado") EXPECT_EQ(body, "Replay.mp4") << title;
  ASSERT_GE(display.seen.size(), 3u);
  EXPECT_EQ(display.seen.front().second, 0.0);
  EXPECT_EQ(display.seen.back().second, std::nullopt);
  // Every update after the first replaces it.
  for (const Argv& argv : doubles.notification_commands())
    if (argv.back() != "Replay.mp4" || argv[argv.size() - 2] != "Exportando… 0%")
      EXPECT_NE(std::find_if(argv.begin(), argv.end(),
                             [](const std::string& a) { return a.starts_with("--replace-id="); }),
                argv.end());
}

TEST_F(ExporterTest, ACancelSaysSoAndLeavesNothing) {
  const fs::path video = mp4();
  sandbox.link_real("sleep");
  sandbox.remove("ffmpeg");
  sandbox.write_script("ffmpeg", ENDLESS_FFMPEG);
  exporter.export_later(video.string(), 1);
  exporter.export_later(video.string(), 25);  // one export of a file at a time
  ASSERT_TRUE(test::wait_until([&] { return doubles.notifications().size() >= 1; }));
  exporter.cancel(video.string());
  ASSERT_TRUE(test::wait_until([&] { return !exporter.exporting(video.string()); },
                               std::chrono::seconds(60)));
  ASSERT_TRUE(
      test::wait_until([&] { return doubles.notified("Exportação cancelada", "Replay.mp4"); }));
  EXPECT_TRUE(saved.empty());
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"Replay.mp4"});
}

}  // namespace
}  // namespace rewindo
