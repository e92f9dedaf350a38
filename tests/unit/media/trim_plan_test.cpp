// The trim dialog's plain parts: the span line, the order of its preview frames, and the frames
// themselves from real videos.
#include "media/trim_plan.h"

#include <gtest/gtest.h>

#include "media/frame.h"
#include "media_fixture.h"
#include "support/locale_guard.h"

namespace rewindo::test {
namespace {

TEST(SpanText, MinutesOrHoursInEveryLocale) {
  struct Case {
    double start, end;
    const char* text;
  };
  const Case cases[] = {
      {12, 41, "0:12 – 0:41 (0:29)"},
      {0, 1, "0:00 – 0:01 (0:01)"},
      {59.6, 125.2, "1:00 – 2:05 (1:06)"},
      {3599, 3725, "59:59 – 1:02:05 (2:06)"},
  };
  PtBrLocale pt_br;
  ASSERT_TRUE(pt_br.ok());
  for (const auto& c : cases) EXPECT_EQ(span_text(c.start, c.end), c.text) << c.start;
}

TEST(NewestWins, OneAtATimeAndOnlyTheLatestWaits) {
  NewestWins frames;
  EXPECT_TRUE(frames.request(1));  // idle: made now
  EXPECT_FALSE(frames.request(2));
  EXPECT_FALSE(frames.request(3));  // replaces 2
  EXPECT_FALSE(frames.wanted(1));   // 1 is stale when it arrives
  EXPECT_EQ(frames.finished(), 3);  // 1 done: 3 next, 2 never
  EXPECT_FALSE(frames.request(3));  // asked again while it is made: made again after it
  EXPECT_EQ(frames.finished(), 3);
  EXPECT_TRUE(frames.wanted(3));
  EXPECT_EQ(frames.finished(), std::nullopt);  // idle again
  EXPECT_TRUE(frames.request(4));
  EXPECT_EQ(frames.finished(), std::nullopt);
  EXPECT_TRUE(frames.wanted(4));
}

TEST(ParsePpm, WholePicturesOnly) {
  const std::string pixels(2 * 3 * 1, '\x7f');
  const auto ok = parse_ppm("P6\n2 1\n255\n" + pixels);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->width, 2);
  EXPECT_EQ(ok->height, 1);
  EXPECT_EQ(ok->stride, 6);
  EXPECT_FALSE(ok->alpha);
  EXPECT_EQ(ok->pixels.size(), 6u);
  EXPECT_TRUE(parse_ppm("P6 # made by a test\n2 1 255 " + pixels));
  for (const std::string& bad : std::vector<std::string>{"", "P5\n2 1\n255\n" + pixels, "P6\n2 1\n255\n" + pixels.substr(1),
                                "P6\n2 1\n65535\n" + pixels, "P6\n0 1\n255\n",
                                "P6\n99999999999 1\n255\n" + pixels, "P6\n2 1\n255"})
    EXPECT_FALSE(parse_ppm(bad)) << bad;
}

TEST_F(MediaTest, FramesFitTheirBoxAndFollowTheTime) {
  const fs::path video = mp4();
  const auto first = frame_at(video.string(), 0, 160, 90);
  const auto later = frame_at(video.string(), 6, 160, 90);
  ASSERT_TRUE(first);
  ASSERT_TRUE(later);
  EXPECT_EQ(first->width, 120);  // 4:3 in a 16:9 box
  EXPECT_EQ(first->height, 90);
  EXPECT_NE(first->pixels, later->pixels);
  EXPECT_FALSE(frame_at(video.string(), 30, 160, 90));  // past its end
  EXPECT_FALSE(frame_at((dir.path() / "gone.mp4").string(), 0, 160, 90));
}

}  // namespace
}  // namespace rewindo::test
