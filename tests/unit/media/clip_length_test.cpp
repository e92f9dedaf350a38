#include "media/clip_length.h"

#include <gtest/gtest.h>

#include "media_fixture.h"

namespace rewindo {
namespace {

using test::names_in;
using Names = std::vector<std::string>;

class ClipLengthTest : public test::MediaTest {
 protected:
  fs::path final_path = dir.path() / "Replay_2026-12-17_03-50-00.mp4";
};

// The last 5 s of 12 begin at 6.97 s: the clip starts on the key frame at 6 s and runs to the
// end; the full save goes.
TEST_F(ClipLengthTest, TheLastSecondsFromTheKeyFrameBefore) {
  const fs::path save = mp4("Replay_full.mp4");
  const std::string key_at_6 = test::video_packet(save, 6);
  const ClipLengthResult clip = cut_last_seconds(save, 5, final_path);
  ASSERT_TRUE(clip.ok()) << clip.error;
  EXPECT_EQ(*clip.output, final_path);
  EXPECT_EQ(test::video_packet(final_path), key_at_6);
  EXPECT_NEAR(test::probed_duration(final_path), test::VIDEO_SECONDS - 6, 0.1);
  EXPECT_EQ(test::stream_codecs(final_path), "h264\naac\n");
  EXPECT_EQ(names_in(dir.path()), Names{final_path.filename()});
}

// Runs ffmpeg with these options, its output last.
bool run_ffmpeg(const Argv& args) {
  Argv argv{"ffmpeg", "-nostdin", "-y", "-loglevel", "error"};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions o;
  o.timeout = std::chrono::seconds(120);
  return run_process(argv, o).ok();
}

// Saves of other shapes: 300 s with a key frame every 2 s, where the asked start lies far from
// the first key frame; and 11 s that begin on pictures before their first key frame (the
// reference from 1 s, key frames at 1, 3, …, 9). The clip begins on the key frame at or before
// the asked start (at `key` in the save), or is the whole save (`key` < 0).
TEST_F(ClipLengthTest, LongSavesAndSavesThatBeginBeforeAKeyFrame) {
  const fs::path long_save = dir.path() / "long.mp4", late_save = dir.path() / "late.mp4";
  ASSERT_TRUE(run_ffmpeg(test::test_video_args({"160x120", 10, 300, 20}, long_save.string())));
  ASSERT_TRUE(run_ffmpeg({"-i", mp4("ref.mp4").string(), "-ss", "1", "-map", "0", "-c", "copy",
                          "-copyinkf", late_save.string()}));
  const struct {
    const fs::path& save;
    double seconds, key, length;
  } cases[] = {
      {long_save, 31, 268, 300}, {long_save, 300.5, -1, 300}, {late_save, 5, 5, 11},
      {late_save, 9.5, 1, 11},   {late_save, 10.5, -1, 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.save.filename().string() + " " + std::to_string(c.seconds));
    const fs::path save = dir.path() / "Replay_full.mp4";
    fs::copy_file(c.save, save);
    const std::string first_packet = test::video_packet(save, c.key < 0 ? -1 : c.key);
    const ClipLengthResult clip = cut_last_seconds(save, c.seconds, final_path);
    ASSERT_TRUE(clip.ok()) << clip.error;
    EXPECT_EQ(test::video_packet(final_path), first_packet);
    EXPECT_NEAR(test::probed_duration(final_path), c.length - std::max(c.key, 0.0), 0.1);
    EXPECT_FALSE(fs::exists(save));
    fs::remove(final_path);
  }
}

// The last seconds of a save whose times start at 5 s: counted back from its end, not from 5 s
// past it.
TEST_F(ClipLengthTest, ASaveWhoseTimesStartLate) {
  const fs::path save = copy_of("late.mp4", "Replay_full.mp4");
  const std::string key_at_6 = test::video_packet(save, 5 + 6);
  const ClipLengthResult clip = cut_last_seconds(save, 5, final_path);
  ASSERT_TRUE(clip.ok()) << clip.error;
  EXPECT_EQ(test::video_packet(final_path), key_at_6);
  EXPECT_NEAR(test::first_frame_time(final_path), 0, 0.001);
  EXPECT_NEAR(test::probed_duration(final_path), test::VIDEO_SECONDS - 6, 0.05);
}

// A length that reaches the first key frame keeps the whole save, under the final name.
TEST_F(ClipLengthTest, ALengthOverTheBufferKeepsItAll) {
  for (const double seconds : {12.0, 30.0, 1e35}) {
    SCOPED_TRACE(seconds);
    const fs::path save = mp4("Replay_full.mp4");
    const std::string bytes = test::file_bytes(save);
    const ClipLengthResult clip = cut_last_seconds(save, seconds, final_path);
    ASSERT_TRUE(clip.ok()) << clip.error;
    EXPECT_TRUE(test::file_bytes(final_path) == bytes);  // unchanged
    EXPECT_EQ(names_in(dir.path()), Names{final_path.filename()});
    fs::remove(final_path);
  }
}

// The recorder's own name as the final one: the cut takes its place.
TEST_F(ClipLengthTest, TheSavesOwnNameIsReplacedByTheCut) {
  const fs::path save = mp4(final_path.filename());
  const ClipLengthResult clip = cut_last_seconds(save, 3, save);
  ASSERT_TRUE(clip.ok()) << clip.error;
  EXPECT_NEAR(test::probed_duration(save), test::VIDEO_SECONDS - 8, 0.1);
  EXPECT_EQ(names_in(dir.path()), Names{final_path.filename()});
}

// Whatever fails, the full save stays as it was, no clip and no temporary file appear, and the
// reason is told.
TEST_F(ClipLengthTest, AFailedCutKeepsTheFullSave) {
  const struct {
    const char* name;
    const char* ffmpeg;  // the script that stands in for ffmpeg; empty: the real one
    double seconds;
    std::string error;
  } cases[] = {
      {"ffmpeg fails", "printf 'x\\nConversion failed!\\n' >&2\nexit 1\n", 5,
       "Conversion failed!"},
      // Succeeds, but what it wrote is no video: ffprobe reads no length.
      {"unreadable cut", "echo junk > \"$last\"\n", 5, "o corte não pôde ser lido"},
      {"too short", "", 0.5, "o clipe precisa ter pelo menos 1 segundo"},
  };
  const fs::path save = mp4("Replay_full.mp4");
  const std::string bytes = test::file_bytes(save);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::PathSandbox path;
    path.link_real("ffprobe");
    if (*c.ffmpeg)
      path.write_script("ffmpeg", std::string("#!/bin/sh\nfor last; do :; done\n") + c.ffmpeg);
    else
      path.link_real("ffmpeg");
    const ClipLengthResult clip = cut_last_seconds(save, c.seconds, final_path);
    EXPECT_FALSE(clip.ok());
    EXPECT_EQ(clip.error, c.error);
    EXPECT_EQ(names_in(dir.path()), Names{"Replay_full.mp4"});
    EXPECT_TRUE(test::file_bytes(save) == bytes);  // unchanged
  }
}

TEST_F(ClipLengthTest, ATakenFinalNameIsNeverReplaced) {
  const fs::path save = mp4("Replay_full.mp4");
  std::ofstream(final_path) << "mine";
  for (const double seconds : {5.0, 60.0}) {  // a cut, and the whole save
    const ClipLengthResult clip = cut_last_seconds(save, seconds, final_path);
    EXPECT_FALSE(clip.ok());
    EXPECT_EQ(clip.error, "já existe um arquivo \"" + final_path.filename().string() + "\"");
    EXPECT_EQ(test::file_bytes(final_path), "mine");
    EXPECT_EQ(names_in(dir.path()), (Names{"Replay_2026-12-17_03-50-00.mp4", "Replay_full.mp4"}));
  }
}

TEST_F(ClipLengthTest, NoVideoNoCut) {
  const fs::path save = dir.path() / "Replay_full.mp4";
  std::ofstream(save) << "not a video";
  const ClipLengthResult clip = cut_last_seconds(save, 5, final_path);
  EXPECT_EQ(clip.error, "não é um vídeo: \"Replay_full.mp4\"");
  EXPECT_EQ(names_in(dir.path()), Names{"Replay_full.mp4"});
  EXPECT_EQ(cut_last_seconds(dir.path() / "gone.mp4", 5, final_path).error,
            "o arquivo não existe mais: \"gone.mp4\"");
}

}  // namespace
}  // namespace rewindo
