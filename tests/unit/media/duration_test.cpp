#include "media/duration.h"

#include <gtest/gtest.h>

#include "media_fixture.h"
#include "support/locale_guard.h"

namespace rewindo {
namespace {

// The last packets of a video as ffprobe lists them, after its stream's start.
std::string listing(const std::string& start, const std::string& last_key, const std::string& last) {
  return "packet|pts_time=" + last_key + "|duration_time=0.500000|flags=K_\n" +
         "packet|pts_time=" + last + "|duration_time=0.500000|flags=__\n" +
         "stream|has_b_frames=0|avg_frame_rate=2/1|start_time=" + start + "\n";
}

TEST(ParseDuration, TheVideosLengthFromItsLastPackets) {
  const std::pair<std::string, std::optional<double>> cases[] = {
      {listing("0.000000", "10.000000", "11.845000"), 12.345},
      {listing("5.000000", "20.000000", "24.500000"), 20},  // times that start at 5 s
      {listing("0.023000", "3598.023000", "3599.023000"), 3599.5},
      {listing("N/A", "1.000000", "1.500000"), 2},
      {listing("0.000000", "N/A", "1.500000"), std::nullopt},  // no key frame
      {listing("0.000000", "1000000000", "1000000000"), std::nullopt},
      {listing("0.000000", "12,5", "13,0"), std::nullopt},
      {listing("0.000000", "inf", "nan"), std::nullopt},
      {"12.345000\n", std::nullopt},
      {"N/A\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [out, seconds] : cases) {
    const std::optional<double> read = parse_duration(out);
    ASSERT_EQ(read.has_value(), seconds.has_value()) << out;
    if (read) {
      EXPECT_NEAR(*read, *seconds, 1e-6) << out;
    }
  }
}

TEST(ParseDuration, ReadsThePointUnderTheUsersLocale) {
  test::PtBrLocale pt_br;
  ASSERT_TRUE(pt_br.ok()) << "pt_BR.UTF-8 is not generated on this machine";
  EXPECT_NEAR(*parse_duration(listing("0.000000", "10.000000", "11.845000")), 12.345, 1e-6);
}

// A tile's length is the video's: 12 s for one whose times start at 5 s (its container says 17)
// and for one that keeps no duration.
class DurationTest : public test::MediaTest {};

TEST_F(DurationTest, ReadFromRealVideos) {
  for (const char* ref : {"ref.mp4", "late.mp4", "late.mkv", "live.mkv"}) {
    const std::optional<double> seconds = read_duration(copy_of(ref, ref), std::chrono::seconds(30));
    ASSERT_TRUE(seconds) << ref;
    EXPECT_NEAR(*seconds, test::VIDEO_SECONDS, 0.002) << ref;
  }
  std::ofstream(dir.path() / "text.mp4") << "not a video\n";
  EXPECT_FALSE(read_duration(dir.path() / "text.mp4", std::chrono::seconds(30)));
}

}  // namespace
}  // namespace rewindo
