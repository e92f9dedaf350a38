// "trim:" through the real program: a lossless copy beside the video with real ffmpeg and
// ffprobe, told by a notification, or the reason it could not be made.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "core/text.h"
#include "e2e/app_fixture.h"
#include "support/test_media.h"

namespace rewindo::test {
namespace {

using namespace std::chrono_literals;

std::string bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// 6 s at 30 frames a second, a key frame every second.
bool write_video(const fs::path& video) {
  fs::create_directories(video.parent_path());
  ProcessOptions o;
  o.timeout = 30s;
  Argv argv{"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error"};
  const Argv shape = test_video_args({"320x240", 30, 6, 30}, path_argument(video));
  argv.insert(argv.end(), shape.begin(), shape.end());
  return run_process(argv, o).ok();
}

TEST_F(AppTest, TrimActionSavesACopyOrTellsWhyNot) {
  sandbox.link_real("ffprobe");
  start_app({"--minimized"});
  // A colon in the name.
  const fs::path video = library() / "Clipes" / "Replay:1.mp4";
  ASSERT_TRUE(write_video(video));
  const std::string original = bytes_of(video);

  EXPECT_EQ(run_rewindo({"--action", "trim:2.5:4.5:" + video.string()}).exit_code, 0);
  ASSERT_TRUE(wait_notified("Corte salvo", "Replay:1_corte.mp4"));
  const fs::path cut = library() / "Clipes" / "Replay:1_corte.mp4";
  const ProcessResult length = tool({"ffprobe", "-v", "error", "-show_entries", "format=duration",
                                     "-of", "csv=p=0", cut.string()});
  EXPECT_NEAR(std::stod(length.out), 2.5, 0.1);  // from the key frame at 2 s
  EXPECT_TRUE(bytes_of(video) == original);

  EXPECT_EQ(run_rewindo({"--action", "trim:4:3.5:" + video.string()}).exit_code, 0);
  EXPECT_TRUE(wait_notified("Falha ao cortar", "o início precisa vir antes do fim"));
  const fs::path gone = library() / "Clipes" / "gone.mp4";
  EXPECT_EQ(run_rewindo({"--action", "trim:0:3:" + gone.string()}).exit_code, 0);
  EXPECT_TRUE(wait_notified("Falha ao cortar", "o arquivo não existe mais: \"gone.mp4\""));

  // A video outside the library is refused, as the other verbs on paths refuse it.
  const fs::path outside = home() / "Videos" / "other.mp4";
  ASSERT_TRUE(write_video(outside));
  EXPECT_EQ(run_rewindo({"--action", "trim:1:3:" + outside.string()}).exit_code, 0);
  ASSERT_TRUE(wait_until([&] {
    const auto log = read_lines(paths().app_log);
    return !log.empty() && log.back().ends_with("] control trim refused: " + outside.string());
  }));
  EXPECT_FALSE(fs::exists(home() / "Videos" / "other_corte.mp4"));

  // ffmpeg's own failure reaches the notification as its last line.
  sandbox.remove("ffmpeg");
  sandbox.write_script("ffmpeg", "#!/bin/sh\necho 'Permission denied' >&2\nexit 1\n");
  EXPECT_EQ(run_rewindo({"--action", "trim:1:3:" + video.string()}).exit_code, 0);
  EXPECT_TRUE(wait_notified("Falha ao cortar", "Permission denied"));
  EXPECT_EQ(run_rewindo({"--action", "trim:1,5:3:" + video.string()}).exit_code, 0);

  EXPECT_FALSE(fs::exists(library() / "Clipes" / "Replay:1_corte2.mp4"));
  ASSERT_TRUE(wait_until([&] {
    const auto log = read_lines(paths().app_log);
    return !log.empty() && log.back().find("] control trim error: ") != std::string::npos;
  }));
  EXPECT_TRUE(bytes_of(video) == original);
}

// The copy is a new recording: sent to the cloud as a new clip is, when clips are uploaded (even
// when it is cut from a session); the original is not sent again.
class TrimUploadTest : public CloudAppTest, public testing::WithParamInterface<bool> {};

TEST_P(TrimUploadTest, TheCopyTravelsAsANewClip) {
  const bool clips_uploaded = GetParam();
  Json cfg = saved();
  cfg["cloud_clips"] = clips_uploaded;
  cfg["cloud_sessions"] = true;
  write_settings(cfg);
  sandbox.link_real("ffprobe");
  const fs::path video = library() / "Sessoes" / "Video_1.mp4";
  ASSERT_TRUE(write_video(video));
  start_app({"--minimized"});

  EXPECT_EQ(run_rewindo({"--action", "trim:1:4:" + video.string()}).exit_code, 0);
  ASSERT_TRUE(wait_notified("Corte salvo", "Video_1_corte.mp4"));
  const fs::path sent = cloud / "Rewindo" / "Video_1_corte.mp4";
  if (clips_uploaded) {
    EXPECT_TRUE(wait_until([&] { return fs::exists(sent); }, 20s));
    EXPECT_TRUE(wait_notified("Enviado para a nuvem", "Video_1_corte.mp4 → dest:Rewindo"));
  } else {
    std::this_thread::sleep_for(3s);  // time for an upload that must not start
    EXPECT_FALSE(fs::exists(sent));
  }
  EXPECT_FALSE(fs::exists(cloud / "Rewindo" / "Video_1.mp4"));
}

INSTANTIATE_TEST_SUITE_P(ClipUploads, TrimUploadTest, testing::Bool(),
                         [](const auto& info) { return info.param ? "On" : "Off"; });

}  // namespace
}  // namespace rewindo::test
