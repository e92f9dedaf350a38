#include "media/cut.h"

#include <gtest/gtest.h>

#include "media/clip_length.h"
#include "media_fixture.h"
#include "support/locale_guard.h"

namespace rewindo {
namespace {

using test::MediaTest;
using test::names_in;

TEST(CutName, NumberedFromTheSecond) {
  EXPECT_EQ(cut_name("/v/Replay 1.mp4", 1), "/v/Replay 1_corte.mp4");
  EXPECT_EQ(cut_name("/v/Replay 1.mp4", 2), "/v/Replay 1_corte2.mp4");
  EXPECT_EQ(cut_name("/v/a.b.MKV", 3), "/v/a.b_corte3.MKV");
  EXPECT_EQ(cut_name("rel:x.mp4", 1), "rel:x_corte.mp4");
}

class TrimTest : public MediaTest {
 protected:
  KeyFrameCache keys;
};

// Start and length as asked (the start moved back to a key frame), every stream and codec kept,
// MP4's index in front, the original's bytes untouched.
TEST_F(TrimTest, CopiesTheSpanFromTheKeyFrameBefore) {
  const fs::path video = mp4("Replay 1.mp4");
  const std::string before = test::file_bytes(video);
  const std::string key_at_4 = test::video_packet(video, 4);
  const CutResult cut = trim_copy(video.string(), 5.3, 9, keys);
  ASSERT_TRUE(cut.ok()) << cut.error;
  EXPECT_EQ(*cut.output, dir.path() / "Replay 1_corte.mp4");
  EXPECT_EQ(cut.start, 4);
  EXPECT_EQ(test::video_packet(*cut.output), key_at_4);
  EXPECT_NEAR(test::probed_duration(*cut.output), 5, 0.1);
  EXPECT_EQ(test::stream_codecs(*cut.output), test::stream_codecs(video));
  EXPECT_EQ(test::stream_codecs(video), "h264\naac\n");
  const std::string written = test::file_bytes(*cut.output);
  EXPECT_LT(written.find("moov"), written.find("mdat"));  // +faststart
  EXPECT_TRUE(test::file_bytes(video) == before);  // unchanged
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"Replay 1.mp4", "Replay 1_corte.mp4"}));
}

TEST_F(TrimTest, AStartOnAKeyFrameStaysThere) {
  const fs::path video = mkv();
  const double key = read_key_frames(video.string())->times.at(3);  // about 6 s
  const CutResult cut = trim_copy(video.string(), key, key + 1.5, keys);
  ASSERT_TRUE(cut.ok()) << cut.error;
  EXPECT_EQ(*cut.output, dir.path() / "Replay_corte.mkv");
  EXPECT_EQ(cut.start, key);
  EXPECT_EQ(test::video_packet(*cut.output),
            test::video_packet(video, test::first_frame_time(video) + key));
  EXPECT_NEAR(test::probed_duration(*cut.output), 1.5, 0.1);
  EXPECT_EQ(test::probe(*cut.output, {"-show_entries", "format=format_name"}), "\"matroska,webm\"\n");
  EXPECT_EQ(test::stream_codecs(*cut.output), "h264\naac\n");
}

// An end past the video's end cuts to the end.
TEST_F(TrimTest, AnEndPastTheVideoCutsToItsEnd) {
  const CutResult cut = trim_copy(mp4().string(), 8.5, 500, keys);
  ASSERT_TRUE(cut.ok()) << cut.error;
  EXPECT_NEAR(test::probed_duration(*cut.output), test::VIDEO_SECONDS - 8, 0.1);
}

// Times count from the first frame: in a file whose times start at 5 s, 0..3 is its first 3 s
// and 4.5..7 begins on its third key frame; the cut's own times start at 0. The same whether
// the cut reads its one key frame or uses those the cache holds.
TEST_F(TrimTest, AFileWhoseTimesStartLateIsCutFromItsFirstFrame) {
  for (const char* ref : {"late.mp4", "late.mkv"}) {
    for (const bool cached : {false, true}) {
      SCOPED_TRACE(std::string(ref) + (cached ? " cached" : ""));
      const fs::path video = copy_of(ref, std::string("Replay") + fs::path(ref).extension().string());
      if (cached) {
        ASSERT_TRUE(keys.get(video.string()));
      }
      const struct {
        double start, end, key;
      } spans[] = {{0, 3, 0}, {4.5, 7, 4}};
      for (const auto& span : spans) {
        const CutResult cut = trim_copy(video.string(), span.start, span.end, keys);
        ASSERT_TRUE(cut.ok()) << cut.error;
        EXPECT_EQ(cut.start, span.key);
        EXPECT_EQ(test::video_packet(*cut.output), test::video_packet(video, 5 + span.key));
        EXPECT_NEAR(test::first_frame_time(*cut.output), 0, 0.001);
        EXPECT_NEAR(test::probed_duration(*cut.output), span.end - span.key, 0.05);
        fs::remove(*cut.output);
      }
      fs::remove(video);
    }
  }
}

// The copy is the span the dialog shows: with B-frames (which ffmpeg's own seek steps back
// for) a start on a key frame, or within half a frame of one, begins on that key frame and not
// the one before. The end is where it was asked for: exactly on a key frame or at the video's
// end, and within the two frames that B-frames hold back elsewhere (a frame shown after the end
// that one before it needs). The picture starts at the cut's start; in MKV, which cannot store
// decoding times below zero, those two frames later.
TEST_F(TrimTest, TheCopyIsTheSpanAskedForWithBFrames) {
  for (const char* suffix : {".mp4", ".mkv"}) {
    SCOPED_TRACE(suffix);
    const fs::path video = copy_of(std::string("bframes") + suffix, std::string("Replay") + suffix);
    const double first = test::first_frame_time(video);  // MKV: the sound's priming before it
    const double ahead = std::string(suffix) == ".mkv" ? 0.07 : 0.001;
    const double held_back = 2.0 / 30;
    const struct {
      double start, end, key, slack;
    } spans[] = {{10, 11.5, 10, held_back}, {4.99, 7, 5, 0}, {3.5, 7, 3, 0}, {1, 12, 1, 0}};
    for (const auto& span : spans) {
      SCOPED_TRACE(span.start);
      const CutResult cut = trim_copy(video.string(), span.start, span.end, keys);
      ASSERT_TRUE(cut.ok()) << cut.error;
      EXPECT_NEAR(cut.start, span.key, 0.001);
      EXPECT_EQ(test::video_packet(*cut.output), test::video_packet(video, first + span.key));
      EXPECT_NEAR(test::first_frame_time(*cut.output), 0, ahead);
      EXPECT_NEAR(test::probed_duration(*cut.output), span.end - span.key,
                  0.05 + ahead + span.slack);
      fs::remove(*cut.output);
    }
  }
}

// A recording that was cut short keeps no duration: it is cut all the same.
TEST_F(TrimTest, AnMkvWithoutAStoredDurationIsCut) {
  const fs::path video = copy_of("live.mkv", "Replay.mkv");
  ASSERT_EQ(test::probe(video, {"-show_entries", "format=duration"}), "N/A\n");
  const CutResult cut = trim_copy(video.string(), 6.5, 9, keys);
  ASSERT_TRUE(cut.ok()) << cut.error;
  EXPECT_EQ(cut.start, 6);
  EXPECT_EQ(test::video_packet(*cut.output), test::video_packet(video, test::first_frame_time(video) + 6));
  EXPECT_NEAR(test::probed_duration(*cut.output), 3, 0.05);
}

// Key frames the cache holds (the dialog read them) are used; without them the cut reads only
// the one it needs, and keeps no partial list.
TEST_F(MediaTest, UsesTheKeyFramesTheCacheHolds) {
  int reads = 0;
  KeyFrameCache cache([&](const std::string& p, ProcessCancel* cancel) {
    ++reads;
    return read_every_key_frame(p, cancel);
  });
  const fs::path video = mp4();
  const CutResult first = trim_copy(video.string(), 7, 9, cache);
  ASSERT_TRUE(first.ok()) << first.error;
  EXPECT_EQ(first.start, 6);
  EXPECT_EQ(reads, 0);
  EXPECT_FALSE(cache.peek(video.string()));
  ASSERT_TRUE(cache.get(video.string()));
  const CutResult second = trim_copy(video.string(), 3.5, 9, cache);
  ASSERT_TRUE(second.ok()) << second.error;
  EXPECT_EQ(second.start, 2);
  EXPECT_EQ(reads, 1);
  EXPECT_NEAR(test::probed_duration(*second.output), 7, 0.1);
}

// Taken names are skipped, whoever took them; nothing is replaced.
TEST_F(TrimTest, NeverReplacesAFile) {
  const fs::path video = mp4();
  ASSERT_TRUE(trim_copy(video.string(), 0, 3, keys).ok());
  ASSERT_TRUE(trim_copy(video.string(), 2, 4, keys).ok());
  std::ofstream(dir.path() / "Replay_corte3.mp4") << "mine";
  const CutResult fourth = trim_copy(video.string(), 4, 6, keys);
  ASSERT_TRUE(fourth.ok()) << fourth.error;
  EXPECT_EQ(*fourth.output, dir.path() / "Replay_corte4.mp4");
  EXPECT_EQ(test::file_bytes(dir.path() / "Replay_corte3.mp4"), "mine");
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{"Replay.mp4", "Replay_corte.mp4", "Replay_corte2.mp4",
                                      "Replay_corte3.mp4", "Replay_corte4.mp4"}));
}

// Relative names that ffmpeg would read as an option or a protocol, under the users' locale
// (whose decimal separator is a comma).
TEST_F(TrimTest, RelativeNamesUnderTheUsersLocale) {
  test::PtBrLocale pt_br;
  ASSERT_TRUE(pt_br.ok()) << "pt_BR.UTF-8 is not generated on this machine";
  mp4("-v.mp4");
  mp4("file:x.mp4");
  test::WorkingDir here(dir.path());
  for (const std::string name : {"-v", "file:x"}) {
    const CutResult cut = trim_copy(name + ".mp4", 2.5, 4.25, keys);
    ASSERT_TRUE(cut.ok()) << name << ": " << cut.error;
    EXPECT_EQ(*cut.output, name + "_corte.mp4");
    EXPECT_EQ(cut.start, 2);
    EXPECT_NEAR(test::probed_duration(dir.path() / cut.output->filename()), 2.25, 0.1);
  }
}

TEST_F(TrimTest, BadInputWritesNothing) {
  const fs::path video = mp4();
  std::ofstream(dir.path() / "notes.mp4") << "not a video";
  fs::copy_file(video, dir.path() / "Replay.png");
  const std::string v = video.string();
  const struct {
    std::string path;
    double start, end;
    std::string error;
  } cases[] = {
      {v, 5, 5, "o início precisa vir antes do fim"},
      {v, 6, 2, "o início precisa vir antes do fim"},
      {v, 2, 2.99, "o corte precisa ter pelo menos 1 segundo"},
      {v, -1, 3, "tempos inválidos"},
      {v, std::nan(""), 3, "tempos inválidos"},
      {v, 1, INFINITY, "tempos inválidos"},
      {v, 12, 20, "o início passa do fim do vídeo"},
      {(dir.path() / "notes.mp4").string(), 0, 3, "não é um vídeo: \"notes.mp4\""},
      {(dir.path() / "Replay.png").string(), 0, 3, "não é um vídeo: \"Replay.png\""},
      {(dir.path() / "gone.mp4").string(), 0, 3, "o arquivo não existe mais: \"gone.mp4\""},
      {dir.path().string(), 0, 3, "o arquivo não existe mais: \"" + dir.path().filename().string() + "\""},
  };
  const std::vector<std::string> files = names_in(dir.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.start) + " " + std::to_string(c.end));
    const CutResult cut = trim_copy(c.path, c.start, c.end, keys);
    EXPECT_FALSE(cut.ok());
    EXPECT_EQ(cut.error, c.error);
  }
  EXPECT_EQ(names_in(dir.path()), files);
}

// ffmpeg's own failure: its last error line, and neither a cut nor its temporary file left.
TEST_F(TrimTest, AFailedCopyGivesFfmpegsLastLine) {
  const fs::path video = mp4();
  const std::string before = test::file_bytes(video);
  test::PathSandbox path;
  path.link_real("ffprobe");
  path.write_script("ffmpeg", "#!/bin/sh\nfor last; do :; done\necho partial > \"$last\"\n"
                              "printf 'first line\\nNo space left on device\\n' >&2\nexit 1\n");
  const CutResult cut = trim_copy(video.string(), 2, 5, keys);
  EXPECT_FALSE(cut.ok());
  EXPECT_EQ(cut.error, "No space left on device");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"Replay.mp4"});
  EXPECT_TRUE(test::file_bytes(video) == before);  // unchanged

  path.remove("ffmpeg");  // none at all
  const CutResult none = trim_copy(video.string(), 2, 5, keys);
  EXPECT_FALSE(none.ok());
  EXPECT_FALSE(none.error.empty());
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"Replay.mp4"});
}

// The microphone recorded on a track of its own stays one: a trim and a clip's cut keep every
// audio track of the recording, in MP4 and MKV.
TEST_F(TrimTest, EveryAudioTrackIsKept) {
  for (const std::string suffix : {".mp4", ".mkv"}) {
    SCOPED_TRACE(suffix);
    test::TempDir folder;
    const fs::path video = folder.path() / ("Replay" + suffix);
    const fs::path one_track = suffix == ".mp4" ? mp4() : mkv();
    ProcessOptions o;
    o.timeout = std::chrono::seconds(120);
    ASSERT_TRUE(run_process({"ffmpeg", "-nostdin", "-loglevel", "error", "-i", one_track.string(),
                             "-f", "lavfi", "-i", "sine=frequency=880:duration=12", "-map", "0",
                             "-map", "1:a", "-c:v", "copy", "-c:a", "aac", "-shortest",
                             video.string()},
                            o)
                    .ok());
    ASSERT_EQ(test::stream_codecs(video), "h264\naac\naac\n");
    const CutResult trimmed = trim_copy(video.string(), 3, 9, keys);
    ASSERT_TRUE(trimmed.ok()) << trimmed.error;
    EXPECT_EQ(test::stream_codecs(*trimmed.output), "h264\naac\naac\n");
    const ClipLengthResult clip = cut_last_seconds(video, 5, folder.path() / ("Clip" + suffix));
    ASSERT_TRUE(clip.ok()) << clip.error;
    EXPECT_EQ(test::stream_codecs(*clip.output), "h264\naac\naac\n");
  }
}

}  // namespace
}  // namespace rewindo
