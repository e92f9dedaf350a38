#include "media/key_frames.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <deque>

#include "media_fixture.h"
#include "support/locale_guard.h"

namespace rewindo {
namespace {

using test::MediaTest;
using Times = std::vector<double>;
namespace fs = std::filesystem;

// Compact lines as ffprobe prints them for a packet, the video stream and the file.
std::string packet(const char* pts, const char* flags, const char* duration = "0.033333") {
  return std::string("packet|pts_time=") + pts + "|duration_time=" + duration + "|flags=" + flags + "\n";
}
std::string stream(const char* start, const char* rate = "30/1", const char* b_frames = "0") {
  return std::string("stream|has_b_frames=") + b_frames + "|avg_frame_rate=" + rate +
         "|start_time=" + start + "\n";
}
std::string format(const char* start) { return std::string("format|start_time=") + start + "\n"; }

TEST(KeyFrames, ParsedFromPacketLines) {
  const double third = 1.0 / 30;
  const struct {
    std::string out;
    Times times;
    double end, frame, reorder, lead;
  } cases[] = {
      {packet("0.000000", "K_") + packet("0.033333", "__") + packet("2.000000", "K_") +
           packet("2.033333", "__") + stream("0.000000") + format("0.000000"),
       {0, 2}, 2.066666, third, 0, 0},
      // Decoding order: B-frames come before the frames they follow on screen.
      {packet("0.000000", "K__") + packet("0.100000", "___") + packet("0.066667", "___") +
           packet("4.000000", "K__") + packet("3.966667", "___") + stream("0.000000", "30/1", "2"),
       {0, 4}, 4.033333, third, 2 * third, 0},
      // Times from the first frame: a file whose times start at 5 s, one whose video starts
      // behind its sound, and a first frame before any key frame.
      {packet("5.000000", "K_") + packet("7.000000", "K_") + packet("10.966667", "__") +
           stream("5.000000") + format("5.000000"),
       {0, 2}, 6, third, 0, 0},
      {packet("0.023000", "K_", "0.033000") + packet("1.023000", "K_", "0.033000") +
           stream("0.023000") + format("0.000000"),
       {0, 1}, 1.033, third, 0, 0.023},
      {packet("1.000000", "K_") + stream("0.000000", "60000/1001"), {1}, 1.033333, 1001.0 / 60000, 0, 0},
      // Without the stream's line: the file's start, else zero; without a rate, a packet's
      // length.
      {packet("3.000000", "K_", "0.040000") + format("2.000000"), {1}, 1.04, 0.04, 0, 0},
      {packet("0.5", "KD", "N/A"), {0.5}, 0.5, 0, 0, 0},
      {packet("-0.033333", "__") + packet("0.000000", "K_") + stream("-0.033333"), {0.033333},
       0.066666, third, 0, 0},
      // Unreadable fields: no time, no key frame, no rate, no count.
      {packet("N/A", "K_") + packet("1.000000", "K_") + packet("", "K_") + packet("2.5", "_") +
           stream("N/A", "0/0", "x"),
       {1}, 2.533333, 0.033333, 0, 0},
      {packet("1e5", "K_") + packet("nan", "K_") + packet(" 1.0", "K_") + "packet|flags=K_\n", {}, 0, 0, 0, 0},
      {"0.000000,K_\n1.000000,K_\n", {}, 0, 0, 0, 0},  // another format
      {"", {}, 0, 0, 0, 0},
      {"garbage\n\n\n|||\n", {}, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    const KeyFrames k = parse_key_frames(c.out);
    ASSERT_EQ(k.times.size(), c.times.size());
    for (size_t i = 0; i < k.times.size(); ++i) EXPECT_NEAR(k.times[i], c.times[i], 1e-6);
    EXPECT_NEAR(k.end, c.end, 1e-6);
    EXPECT_NEAR(k.frame, c.frame, 1e-6);
    EXPECT_NEAR(k.reorder, c.reorder, 1e-6);
    EXPECT_NEAR(k.lead, c.lead, 1e-6);
  }
}

TEST(KeyFrames, ParsedTheSameUnderTheUsersLocale) {
  test::PtBrLocale pt_br;
  ASSERT_TRUE(pt_br.ok()) << "pt_BR.UTF-8 is not generated on this machine";
  const KeyFrames k = parse_key_frames(packet("0.000000", "K_") + packet("2.500000", "K_") +
                                       packet("2.533333", "__") + stream("0.000000", "25/1"));
  EXPECT_EQ(k.times, (Times{0, 2.5}));
  EXPECT_NEAR(k.end, 2.566666, 1e-6);
  EXPECT_DOUBLE_EQ(k.frame, 0.04);
}

// Back to the key frame at or before; one within half a frame after counts as at it.
TEST(KeyFrames, SnapGoesBackToTheKeyFrameAtOrBefore) {
  const KeyFrames keys{{0.5, 2.5, 4.5}, 6, 0.04};
  const std::pair<double, double> cases[] = {
      {0, 0.5},   {0.5, 0.5}, {2.4999, 2.5}, {2.481, 2.5}, {2.479, 0.5},
      {2.5, 2.5}, {2.6, 2.5}, {4.47, 2.5},   {4.5, 4.5},   {100, 4.5},
  };
  for (const auto& [asked, snapped] : cases) EXPECT_EQ(snap_to_key_frame(keys, asked), snapped) << asked;
  // A frame's length unknown: printed times' slack only.
  const KeyFrames unknown{{0.5, 2.5}, 3};
  EXPECT_EQ(snap_to_key_frame(unknown, 2.4995), 2.5);
  EXPECT_EQ(snap_to_key_frame(unknown, 2.49), 0.5);
  EXPECT_EQ(snap_to_key_frame(KeyFrames{}, 3), std::nullopt);
}

TEST_F(MediaTest, ReadFromRealVideos) {
  for (const fs::path& video : {mp4(), mkv()}) {
    SCOPED_TRACE(video);
    const std::optional<KeyFrames> k = read_key_frames(video.string());
    ASSERT_TRUE(k);
    ASSERT_EQ(k->times.size(), 6u);
    // Matroska starts the video a few milliseconds late, behind the audio's priming.
    const double first = k->times.front();
    EXPECT_LT(first, 0.05);
    for (size_t i = 0; i < k->times.size(); ++i)
      EXPECT_NEAR(k->times[i], first + test::KEY_INTERVAL * static_cast<double>(i), 0.001);
    EXPECT_NEAR(k->end, first + test::VIDEO_SECONDS, 0.001);
  }
}

// With a time, one seek finds the key frame at or before it, and the end.
TEST_F(MediaTest, TheKeyFrameBeforeATimeAlone) {
  const fs::path video = mp4();
  const std::pair<double, double> cases[] = {{5.3, 4}, {4, 4}, {0, 0}, {11.9, 10}, {400, 10}};
  for (const auto& [near, key] : cases) {
    const std::optional<KeyFrames> k = read_key_frames(video.string(), near);
    ASSERT_TRUE(k) << near;
    EXPECT_EQ(k->times, Times{key}) << near;
    EXPECT_NEAR(k->end, test::VIDEO_SECONDS, 0.001);
  }
  EXPECT_FALSE(read_key_frames((dir.path() / "gone.mp4").string(), 2));
}

// Times count from the first frame, whatever the file's own times start at: for a file whose
// times start at 5 s the key frames are 0, 2, … and the end is 12, both when every key frame is
// read and when one is found by a seek; likewise for a file with no stored duration (as a
// recording that was cut short leaves it) or with the video a little behind the sound.
TEST_F(MediaTest, TimesCountFromTheFirstFrame) {
  for (const char* ref : {"late.mp4", "late.mkv", "live.mkv", "ref.mkv"}) {
    SCOPED_TRACE(ref);
    const fs::path video = copy_of(ref, ref);
    const std::optional<KeyFrames> all = read_key_frames(video.string());
    ASSERT_TRUE(all);
    ASSERT_EQ(all->times.size(), 6u);
    for (size_t i = 0; i < all->times.size(); ++i)
      EXPECT_NEAR(all->times[i], test::KEY_INTERVAL * static_cast<double>(i), 0.001);
    EXPECT_NEAR(all->end, test::VIDEO_SECONDS, 0.002);
    for (const auto& [near, key] : {std::pair{5.3, 4.0}, {0.0, 0.0}, {11.9, 10.0}}) {
      const std::optional<KeyFrames> one = read_key_frames(video.string(), near);
      ASSERT_TRUE(one) << near;
      ASSERT_EQ(one->times.size(), 1u) << near;
      EXPECT_NEAR(one->times[0], key, 0.001) << near;
      EXPECT_NEAR(one->end, test::VIDEO_SECONDS, 0.002) << near;
    }
  }
}

TEST_F(MediaTest, NothingReadFromWhatIsNoVideo) {
  std::ofstream(dir.path() / "text.mp4") << "not a video\n";
  const fs::path sound = dir.path() / "sound.mkv";
  ASSERT_TRUE(run_process({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                           "sine=duration=2", sound.string()})
                  .ok());
  for (const fs::path& p : {dir.path() / "text.mp4", sound, dir.path() / "gone.mp4"})
    EXPECT_FALSE(read_key_frames(p.string())) << p;
  // That is no failure of the read.
  for (const fs::path& p : {dir.path() / "text.mp4", sound}) {
    const KeyFramesRead read = read_every_key_frame(p.string());
    EXPECT_FALSE(read.frames) << p;
    EXPECT_EQ(read.error, "") << p;
  }
}

// A reader that counts its calls and answers with the file's size as the only key frame.
struct CountingReader {
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  KeyFrameCache::Reader reader() const {
    return [calls = calls](const std::string& path, ProcessCancel*) -> KeyFramesRead {
      ++*calls;
      if (path.find("novideo") != std::string::npos) return {};
      return {KeyFrames{{static_cast<double>(fs::file_size(path))}, 0}, ""};
    };
  }
};

void set_mtime(const fs::path& p, int64_t sec, int64_t nsec) {
  const timespec times[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

TEST_F(MediaTest, CacheReadsEachFileVersionOnce) {
  CountingReader counting;
  KeyFrameCache cache(counting.reader());
  const fs::path a = dir.path() / "a.mp4", bad = dir.path() / "novideo.mp4";
  std::ofstream(a) << "12345";
  std::ofstream(bad) << "x";
  set_mtime(a, 1000, 0);

  ASSERT_TRUE(cache.get(a));
  EXPECT_EQ(cache.get(a)->times, Times{5});
  EXPECT_EQ(*counting.calls, 1);
  EXPECT_FALSE(cache.get(bad));
  EXPECT_FALSE(cache.get(bad));  // no video is remembered too
  EXPECT_EQ(*counting.calls, 2);

  set_mtime(a, 1000, 1);  // a new version, same size
  EXPECT_EQ(cache.get(a)->times, Times{5});
  EXPECT_EQ(*counting.calls, 3);
  std::ofstream(a, std::ios::app) << "6";
  set_mtime(a, 1000, 1);  // a new size, same time
  EXPECT_EQ(cache.get(a)->times, Times{6});
  EXPECT_EQ(*counting.calls, 4);

  EXPECT_EQ(cache.peek(a)->times, Times{6});
  EXPECT_FALSE(cache.peek(bad));
  set_mtime(a, 1000, 2);
  EXPECT_FALSE(cache.peek(a));  // a version it has not read
  EXPECT_EQ(*counting.calls, 4);

  fs::remove(a);
  EXPECT_FALSE(cache.get(a));  // gone: not read at all
  EXPECT_EQ(*counting.calls, 4);
}

TEST_F(MediaTest, CacheKeepsTheRecentlyUsedFiles) {
  CountingReader counting;
  KeyFrameCache cache(counting.reader());
  std::vector<std::string> files;
  for (int i = 0; i < 40; ++i) {
    files.push_back((dir.path() / ("v" + std::to_string(i) + ".mp4")).string());
    std::ofstream(files.back()) << i;
  }
  for (const std::string& f : files) cache.get(f);
  const int all = *counting.calls;
  cache.get(files.back());
  EXPECT_EQ(*counting.calls, all);  // still there
  cache.get(files.front());
  EXPECT_EQ(*counting.calls, all + 1);  // long gone from a bounded cache
}

// The main loop as a queue of posted tasks, which a test may wait for.
class TaskQueue : public MainLoop {
 public:
  void post(Task t) override {
    std::lock_guard lock(mutex);
    tasks.push_back(std::move(t));
    posted.notify_all();
  }
  void post_after(std::chrono::milliseconds, Task t) override { post(std::move(t)); }

  std::mutex mutex;
  std::condition_variable posted;
  std::vector<Task> tasks;  // guarded by mutex
};

// The worker's result reaches the main loop's queue, not the caller; the cache may go first.
TEST_F(MediaTest, FetchReadsOnAWorkerAndPostsTheResult) {
  std::deque<Task> workers;
  TaskQueue queue;
  std::vector<Task>& main_loop = queue.tasks;  // one thread here
  const fs::path video = mp4();
  KeyFrameCache::Found found;
  {
    KeyFrameCache cache({}, [&](Task t) { workers.push_back(std::move(t)); }, &queue);
    cache.fetch(video.string(), nullptr,
                [&](KeyFrameCache::Found f, const std::string&) { found = std::move(f); });
  }
  ASSERT_EQ(workers.size(), 1u);
  EXPECT_TRUE(main_loop.empty());
  workers.front()();
  ASSERT_EQ(main_loop.size(), 1u);
  EXPECT_FALSE(found);
  main_loop.front()();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->times, (Times{0, 2, 4, 6, 8, 10}));
}

// Several threads at once, a worker of the cache's own among them: each sees its file's key
// frames (checked for data races under ThreadSanitizer).
TEST_F(MediaTest, CacheSharedByThreads) {
  CountingReader counting;
  TaskQueue queue;
  std::mutex& mutex = queue.mutex;
  std::condition_variable& posted = queue.posted;
  std::vector<Task>& main_loop = queue.tasks;
  KeyFrameCache cache(counting.reader(), {}, &queue);
  std::vector<std::string> files;
  for (int i = 0; i < 3; ++i) {
    files.push_back((dir.path() / ("v" + std::to_string(i) + ".mp4")).string());
    std::ofstream(files.back()) << std::string(static_cast<size_t>(i + 1), 'x');
  }
  std::atomic<int> wrong{0};
  cache.fetch(files[2], nullptr, [&](KeyFrameCache::Found f, const std::string&) {
    wrong += !f || f->times != Times{3};
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        const size_t i = static_cast<size_t>(t + round) % files.size();
        const KeyFrameCache::Found f = cache.get(files[i]);
        wrong += !f || f->times != Times{static_cast<double>(i + 1)};
      }
    });
  for (auto& t : threads) t.join();
  std::unique_lock lock(mutex);
  ASSERT_TRUE(posted.wait_for(lock, std::chrono::seconds(10), [&] { return !main_loop.empty(); }));
  main_loop.front()();
  EXPECT_EQ(wrong, 0);
  EXPECT_LE(*counting.calls, 3 * 5);  // read again only while another thread was reading it
}

}  // namespace
}  // namespace rewindo
