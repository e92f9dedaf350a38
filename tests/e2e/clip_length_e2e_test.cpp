// "clip:{seconds}" through the real program: the recorder double saves a 12-second buffer with a
// key frame every second, real ffmpeg and ffprobe cut its last seconds under the save's own name,
// and only the final file is told and sent to the cloud. A cut that fails keeps the whole save.
#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "e2e/app_fixture.h"

namespace rewindo::test {
namespace {

using namespace std::chrono_literals;

class ClipLengthAppTest : public CloudAppTest {
 protected:
  ClipLengthAppTest() {
    sandbox.link_real("ffprobe");
    doubles.knobs({{"replay_seconds", 12}});
  }

  // The video stream's own length: a stream copy may start its pictures after 0 (B-frames).
  double seconds_of(const fs::path& video) const {
    const ProcessResult r =
        tool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
              "stream=duration", "-of", "csv=p=0", video.string()});
    return r.ok() ? std::stod(r.out) : -1;
  }

  // Asks for a clip and waits for its notification; the file it names.
  fs::path clip_of(const std::string& seconds, const std::string& note) {
    const auto before = clips();
    EXPECT_EQ(run_rewindo({"--action", "clip:" + seconds}).exit_code, 0);
    std::optional<fs::path> saved;
    EXPECT_TRUE(wait_until(
        [&] {
          for (const auto& file : clips())
            if (!before.contains(file) &&
                doubles.notified("Clipe salvo", file.filename().string() + note))
              saved = file;
          return saved.has_value();
        },
        30s));
    return saved.value_or(fs::path());
  }

  std::set<fs::path> clips() const {
    std::set<fs::path> found;
    for (const auto& entry : fs::directory_iterator(library() / "Clipes"))
      found.insert(entry.path());
    return found;
  }

  bool uploaded(const fs::path& clip) const {
    return wait_until([&] { return fs::exists(cloud / "Rewindo" / clip.filename()); }, 20s);
  }
};

TEST_F(ClipLengthAppTest, TheLastSecondsBecomeTheClipAndTravelAlone) {
  start_app({"--minimized"});
  EXPECT_EQ(run_rewindo({"--action", "clip"}).exit_code, 0);  // starts the recorder
  ASSERT_TRUE(wait_notified("Falha ao salvar clipe",
                            "replay reiniciado; tente de novo em alguns segundos"));

  const fs::path clip = clip_of("5", "");
  ASSERT_FALSE(clip.empty());
  EXPECT_NEAR(seconds_of(clip), 5, 0.2);         // from the key frame at 7 s
  // The full save is gone (its last name goes once the clip is told).
  EXPECT_TRUE(wait_until([&] { return clips() == std::set<fs::path>{clip}; }, 10s));
  ASSERT_TRUE(uploaded(clip));
  EXPECT_NEAR(seconds_of(cloud / "Rewindo" / clip.filename()), 5, 0.2);

  // More than the buffer holds: the whole save, as a plain clip.
  const fs::path whole = clip_of("60", "");
  ASSERT_FALSE(whole.empty());
  EXPECT_NEAR(seconds_of(whole), 12, 0.2);
  EXPECT_EQ(clips().size(), 2U);
  EXPECT_TRUE(uploaded(whole));
}

TEST_F(ClipLengthAppTest, AFailedCutKeepsTheWholeSaveAsTheClip) {
  sandbox.remove("ffmpeg");
  sandbox.write_script("ffmpeg", "#!/bin/sh\necho 'Conversion failed!' >&2\nexit 1\n");
  start_app({"--minimized"});
  EXPECT_EQ(run_rewindo({"--action", "clip"}).exit_code, 0);  // starts the recorder
  ASSERT_TRUE(wait_notified("Falha ao salvar clipe",
                            "replay reiniciado; tente de novo em alguns segundos"));

  const fs::path clip = clip_of("5", " (salvo inteiro; o corte falhou: Conversion failed!)");
  ASSERT_FALSE(clip.empty());
  EXPECT_NEAR(seconds_of(clip), 12, 0.2);
  // No temporary file left beside it.
  EXPECT_TRUE(wait_until([&] { return clips() == std::set<fs::path>{clip}; }, 10s));
  EXPECT_TRUE(uploaded(clip));

  // Under one second: refused before anything is saved.
  EXPECT_EQ(run_rewindo({"--action", "clip:0.5"}).exit_code, 0);
  EXPECT_TRUE(wait_notified("Falha ao salvar clipe", "o clipe precisa ter pelo menos 1 segundo"));
  EXPECT_EQ(clips(), std::set<fs::path>{clip});
}

}  // namespace
}  // namespace rewindo::test
