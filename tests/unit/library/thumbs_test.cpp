/*
 * Checks how a video or screenshot gets its cached thumbnail, from the text that names the cache
 * file to the pool that makes thumbnails in the background. The naming tests are plain tables,
 * while the MakeThumbTest cases run real ffmpeg and ffprobe in a temporary library. Most pool
 * tests swap that work for CountingMaker, whose gate can hold a job midway, and gather the results
 * in Delivered while the test runs a FakeWindow loop by hand. The loop, the maker and the
 * collector must outlive the pool, so the pool is declared last or in an inner scope.
 */
#include "library/thumbs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <thread>

#include "core/format.h"
#include "core/process.h"
#include "support/fake_window.h"
#include "support/library_fixture.h"
#include "support/locale_guard.h"

namespace rewindo {
namespace {

using std::chrono::milliseconds;
using test::LibraryTest;

// The time passes through a double, whose steps near 1718000000 are about 0.00000024 s wide. Seven
// decimals are therefore enough to read the same double back, and .123456789 prints as .1234567.
// Near 1 the steps are far finer, so a single nanosecond still shows.
TEST(ThumbName, MtimeIsTheShortestRoundTripDecimal) {
  const std::pair<FileTime, const char*> cases[] = {
      {{1718000000, 123456789}, "1718000000.1234567"},
      {{1718000000, 0}, "1718000000.0"},
      {{1700000000, 999999999}, "1700000001.0"},  // the double rounds up to the next second
      {{0, 500000000}, "0.5"},
      {{1, 1}, "1.000000001"},
  };
  for (const auto& [t, text] : cases) EXPECT_EQ(mtime_text(t), text);
}

// Fixed digests pin the exact text that is hashed: a change in how the path or the time is written
// would rename the cache files, and shows here. The same path with another time gives another
// name.
TEST(ThumbName, IsTheMd5OfPathAndMtime) {
  EXPECT_EQ(thumb_name("/v/Clipes/a.mp4", {1718000000, 123456789}),
            "d6518d0de308278be0f60a23db09f013.jpg");
  EXPECT_EQ(thumb_name("/v/Clipes/a.mp4", {1718000000, 0}), "63fc409064fff160b29d8ac528732555.jpg");
  EXPECT_EQ(thumb_name("/v/Clipes/Replay ação.mp4", {1, 1}),
            "e98fcb2b32878d6ce02898ae642f9815.jpg");
}

// Seconds are rounded before they are split, so 3599.5 becomes 3600 and moves on to the hours
// form. The sign counts before rounding: -0.2 gives no text, though it would round to 0. The
// longest duration shown is 86400000 s, and one second more gives no text.
TEST(ThumbName, DurationAsMinutesOrHours) {
  const std::pair<std::optional<double>, const char*> cases[] = {
      {12.345, "0:12"},
      {3599.5, "1:00:00"},
      {0.4, "0:00"},
      {std::nullopt, ""},
      {-5, ""},
      {-0.2, ""},
      {std::numeric_limits<double>::infinity(), ""},
      {std::numeric_limits<double>::quiet_NaN(), ""},
      {86400000, "24000:00:00"},
      {86400001, ""},
  };
  for (const auto& [seconds, text] : cases)
    EXPECT_EQ(duration_text(seconds), text) << (seconds ? std::to_string(*seconds) : "none");
}

TEST(ThumbName, ReadsAndPrintsTheSameUnderTheUsersLocale) {
  test::PtBrLocale pt_br;
  // Fails instead of skipping: without the locale, the checks below would run under the default
  // one and prove nothing.
  ASSERT_TRUE(pt_br.ok()) << "pt_BR.UTF-8 is not generated on this machine";
  EXPECT_EQ(mtime_text({1718000000, 123456789}), "1718000000.1234567");
  EXPECT_EQ(duration_text(12.345), "0:12");
  EXPECT_EQ(human_size(1536), "1.5 KB");
  // Text input tests the reading too. If the point were not taken as the decimal sign, "1382.4"
  // would be read as 1382 and print 1.3 KB, and "61.5" below would give 1:01.
  EXPECT_EQ(human_size("1382.4"), "1.4 KB");
  EXPECT_EQ(human_bytes(7.3 * 1024 * 1024 * 1024), "7.3 GB");
  EXPECT_EQ(human_dur("61.5"), "1:02");
}

// Real ffmpeg and ffprobe on short videos made here.
class MakeThumbTest : public LibraryTest {
 protected:
  // The container is forced to MP4 whatever the name says, so tests can ask for .webm or .mkv
  // names. A failure is an EXPECT because ASSERT cannot be used in a function that returns a
  // value.
  fs::path video(const std::string& name, double seconds = 1.0) {
    const fs::path p = folders.clips / name;
    ProcessOptions o;
    o.timeout = std::chrono::seconds(60);
    const auto r = run_process({"ffmpeg", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                                "testsrc=size=160x120:rate=10:duration=" + std::to_string(seconds),
                                "-pix_fmt", "yuv420p", "-f", "mp4", p.string()},
                               o);
    EXPECT_TRUE(r.ok()) << r.err;
    return p;
  }

  // A real PNG of ffmpeg's test picture.
  fs::path screenshot(const std::string& name, const std::string& size) {
    const fs::path p = folders.screenshots / name;
    const auto r = run_process({"ffmpeg", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                                "testsrc2=size=" + size, "-frames:v", "1", "-f", "image2",
                                "-c:v", "png", p.string()});
    EXPECT_TRUE(r.ok()) << r.err;
    return p;
  }

  static std::pair<int, int> picture_size(const fs::path& p) {
    const auto r = run_process({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                "stream=width,height", "-of", "csv=p=0", p.string()});
    // Both stay 0 when ffprobe prints nothing, so an unreadable picture fails the caller's size
    // comparison.
    int w = 0, h = 0;
    std::sscanf(r.out.c_str(), "%d,%d", &w, &h);
    return {w, h};
  }

  std::vector<std::string> cached() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(thumbs)) out.push_back(e.path().filename());
    // Directory order is unspecified; sorting makes the list comparable.
    std::sort(out.begin(), out.end());
    return out;
  }

  void SetUp() override {
    LibraryTest::SetUp();
    fs::create_directories(thumbs);
  }

  fs::path thumbs = tmp.path() / "thumbs";
};

TEST_F(MakeThumbTest, OneFrameCachedUnderTheVersionName) {
  const fs::path v = video("Replay_1.MP4");
  // Set before the thumbnail is made, since the cache name depends on it.
  set_mtime(v, 1718000000, 123456789);
  const auto t = make_thumb(v.string(), thumbs);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->duration, "0:01");
  ASSERT_TRUE(t->image);
  EXPECT_EQ(*t->image, thumbs / thumb_name(v.string(), {1718000000, 123456789}));
  // The source is 160x120, so a small 4:3 video also ends up as a 320x180 picture.
  EXPECT_EQ(picture_size(*t->image), std::make_pair(320, 180));
  EXPECT_EQ(cached(), std::vector<std::string>{t->image->filename()});  // no temporary left
}

TEST_F(MakeThumbTest, AChangedFileGetsANewCacheFileAndTheOldStays) {
  const fs::path v = video("Replay_2.webm");
  set_mtime(v, 1000, 0);
  const auto first = make_thumb(v.string(), thumbs);
  // One nanosecond later is a new version. The small time matters: near 1000 a double still tells
  // 1000.000000001 from 1000, while near 1718000000 it would not.
  set_mtime(v, 1000, 1);
  const auto second = make_thumb(v.string(), thumbs);
  ASSERT_TRUE(first && first->image && second && second->image);
  EXPECT_NE(*first->image, *second->image);
  EXPECT_EQ(cached().size(), 2u);
}

TEST_F(MakeThumbTest, ConcurrentWorkersOnOneFileLeaveOneWholePicture) {
  const fs::path v = video("Replay_3.mkv");
  // Sized before the threads start, so each worker writes its own element and no reference moves.
  std::vector<std::optional<Thumb>> results(4);
  std::vector<std::thread> workers;
  for (auto& r : results) workers.emplace_back([&] { r = make_thumb(v.string(), thumbs); });
  for (auto& w : workers) w.join();
  for (const auto& r : results) {
    ASSERT_TRUE(r && r->image);
    EXPECT_EQ(*r->image, *results[0]->image);
  }
  EXPECT_EQ(cached().size(), 1u);
  EXPECT_EQ(picture_size(*results[0]->image), std::make_pair(320, 180));
}

// A screenshot of a large screen is scaled down once, into the cache, like a video's frame.
TEST_F(MakeThumbTest, AScreenshotIsScaledDownIntoTheCache) {
  const fs::path png = screenshot("Screenshot_1.PNG", "3840x2160");
  set_mtime(png, 1718000000, 0);
  const auto shot = make_thumb(png.string(), thumbs);
  ASSERT_TRUE(shot && shot->image);
  EXPECT_EQ(*shot->image, thumbs / thumb_name(png.string(), {1718000000, 0}));
  EXPECT_EQ(picture_size(*shot->image), std::make_pair(320, 180));
  EXPECT_EQ(shot->duration, "");
  EXPECT_FALSE(shot->picture);  // decoding is the caller's maker's part
}

TEST_F(MakeThumbTest, MissingFilesBrokenVideosAndPictures) {
  const fs::path png = make(folders.screenshots, "Screenshot_2.png", 1);
  const auto shot = make_thumb(png.string(), thumbs);
  // A file that exists but cannot be decoded still gives a Thumb, with no image and no duration.
  // Only the missing file below gives no Thumb at all.
  ASSERT_TRUE(shot);
  EXPECT_FALSE(shot->image);
  EXPECT_EQ(shot->duration, "");

  EXPECT_FALSE(make_thumb((folders.clips / "missing.mp4").string(), thumbs));

  const fs::path broken = make(folders.clips, "broken.mp4", 1);
  const auto t = make_thumb(broken.string(), thumbs);
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->image);
  EXPECT_EQ(t->duration, "");
  EXPECT_TRUE(cached().empty());
}

// A relative base folder: names that would read as an option or a protocol are still files,
// for ffprobe, for ffmpeg's input and for its output.
TEST_F(MakeThumbTest, RelativeNamesThatLookLikeOptionsOrProtocols) {
  const char* names[] = {"-x.mp4", "a:b.mp4"};
  for (const char* name : names) video(name);
  fs::create_directories(folders.clips / "-thumbs");
  const test::WorkingDir in_clips(folders.clips);
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const auto t = make_thumb(name, "-thumbs");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->duration, "0:01");
    ASSERT_TRUE(t->image);
    // Made absolute for this check's own ffprobe call, which would otherwise read "-thumbs/..." as
    // an option.
    EXPECT_EQ(picture_size(fs::absolute(*t->image)), std::make_pair(320, 180));
  }
}

// A maker that records how many jobs run at once and which paths it was given.
class CountingMaker {
 public:
  ThumbPool::Maker maker(milliseconds work) {
    return [this, work](const std::string& path) -> std::optional<Thumb> {
      const int now = ++running_;
      int seen = peak_.load();
      // Raises the peak without a lock. A failed exchange reloads seen, so the loop ends once the
      // peak is at least now: a job that counted 1 stops when another has already stored 2.
      while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
      }
      {
        std::unique_lock lock(mutex_);
        // Recorded before the gate, so a test can see that a job has started while it is still
        // held. The wait releases the mutex, which lets started() and open_gate() in.
        started_.push_back(path);
        gate_.wait(lock, [&] { return open_; });
      }
      // Outside the lock, or the jobs would take turns and the peak would say nothing about the
      // pool.
      std::this_thread::sleep_for(work);
      --running_;
      return Thumb{fs::path(path + ".jpg"), "0:01", {}};
    };
  }
  void close_gate() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  void open_gate() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    gate_.notify_all();
  }
  std::vector<std::string> started() {
    std::lock_guard lock(mutex_);
    return started_;
  }
  int peak() const { return peak_; }

 private:
  std::atomic<int> running_{0}, peak_{0};
  std::mutex mutex_;
  std::condition_variable gate_;
  bool open_ = true;
  std::vector<std::string> started_;
};

// Has no lock, so it relies on deliveries coming on the thread that runs the loop and reads done.
struct Delivered {
  std::vector<ThumbDone> done;
  ThumbPool::Deliver deliver() {
    return [this](ThumbDone d) { done.push_back(std::move(d)); };
  }
};

TEST(ThumbPool, NeverRunsMoreJobsThanItsBound) {
  test::FakeWindow loop;
  CountingMaker counting;
  Delivered got;
  {
    ThumbPool pool(loop, got.deliver(), 2, counting.maker(milliseconds(20)));
    for (int i = 0; i < 40; ++i) pool.submit(i, "/v/" + std::to_string(i) + ".mp4");
    ASSERT_TRUE(loop.run_until([&] { return got.done.size() == 40; }));
  }
  // Exactly 2, not just at most 2: a pool that ran its jobs one by one would fail as well.
  EXPECT_EQ(counting.peak(), 2);
  for (const auto& d : got.done) {
    EXPECT_EQ("/v/" + std::to_string(d.ticket) + ".mp4", d.path);
    EXPECT_EQ(d.thumb.image, fs::path(d.path + ".jpg"));
    EXPECT_EQ(d.thumb.duration, "0:01");
  }
}

// The tiles that leave the grid withdraw their jobs: queued ones never start, a running one's
// result is not delivered, and the other tiles' jobs go on.
TEST(ThumbPool, WithdrawnJobsNeverStartOrAreNotDelivered) {
  test::FakeWindow loop;
  CountingMaker counting;
  Delivered got;
  {
    ThumbPool pool(loop, got.deliver(), 1, counting.maker(milliseconds(0)));
    counting.close_gate();
    pool.submit(1, "a");
    pool.submit(2, "b");
    pool.submit(3, "c");
    // Waits until "a" is held at the gate. Withdrawn earlier, it could still be queued, and the
    // case of a running job would go untested.
    ASSERT_TRUE(test::wait_until([&] { return counting.started().size() == 1; }));
    for (uint64_t ticket : {1, 2}) pool.withdraw(ticket);  // "a" is running; "b" never starts
    pool.withdraw(9);                                      // unknown: nothing happens
    // Same path, new ticket: the withdrawal of ticket 1 must not touch it, so "a" is made a second
    // time.
    pool.submit(4, "a");  // the tile that replaced the first
    counting.open_gate();
    ASSERT_TRUE(loop.run_until([&] { return got.done.size() == 2; }));
  }
  // Gives a late result of ticket 1 the chance to arrive before the counts are checked.
  loop.run_pending();
  EXPECT_EQ(counting.started(), (std::vector<std::string>{"a", "c", "a"}));
  ASSERT_EQ(got.done.size(), 2u);
  EXPECT_EQ(got.done[0].ticket, 3u);
  EXPECT_EQ(got.done[1].ticket, 4u);
  EXPECT_EQ(got.done[1].path, "a");
}

TEST(ThumbPool, NothingIsDeliveredOnceThePoolIsGone) {
  test::FakeWindow loop;
  CountingMaker counting;
  Delivered got;
  std::thread opener;
  {
    ThumbPool pool(loop, got.deliver(), 1, counting.maker(milliseconds(0)));
    counting.close_gate();
    pool.submit(1, "running");
    pool.submit(2, "queued");
    ASSERT_TRUE(test::wait_until([&] { return counting.started().size() == 1; }));
    // The pool's destructor waits for the running job, which is held at the gate, so another
    // thread has to open it. The 50 ms let the destructor begin first, while "queued" is still
    // waiting.
    opener = std::thread([&] {
      std::this_thread::sleep_for(milliseconds(50));
      counting.open_gate();
    });
  }  // waits for "running", drops "queued"
  opener.join();
  loop.run_pending();
  EXPECT_EQ(counting.started(), std::vector<std::string>{"running"});
  EXPECT_TRUE(got.done.empty());
}

TEST_F(MakeThumbTest, ThePoolMakesRealThumbnails) {
  const fs::path a = video("Replay_a.mp4"), png = screenshot("s.png", "640x360");
  test::FakeWindow loop;
  Delivered got;
  ThumbPool pool(loop, got.deliver(), ThumbPool::default_jobs(),
                 [&](const std::string& p) { return make_thumb(p, thumbs); });
  pool.submit(7, a.string());
  pool.submit(8, png.string());
  ASSERT_TRUE(loop.run_until([&] { return got.done.size() == 2; }));
  for (const auto& d : got.done) {
    // The two jobs may finish in either order, so the ticket is matched by path and not by
    // position.
    EXPECT_EQ(d.ticket, d.path == a.string() ? 7u : 8u);
    ASSERT_TRUE(d.thumb.image);
    EXPECT_TRUE(fs::exists(*d.thumb.image));
  }
}

}  // namespace
}  // namespace rewindo
