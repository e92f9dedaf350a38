// Thumbnails and durations of library tiles: one 320x180 JPEG frame per file version (a
// screenshot scaled down, a video's frame), cached in the thumbnail folder under the MD5 of
// "{path}:{mtime}", and the bounded pool of workers that makes them off the main loop.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/async.h"
#include "core/main_loop.h"
#include "core/media_files.h"
#include "core/paths.h"
#include "media/picture.h"

namespace rewindo {

// Seconds as the shortest decimal that reads back as the same double, with at least one digit
// after the point ("1718000000.1234567", "1718000000.0"); the same in every locale.
std::string mtime_text(const FileTime& t);
// The cache file name of a file version: 32 lower-case hex digits and ".jpg".
std::string thumb_name(const std::string& path, const FileTime& t);
// A length in seconds as m:ss or h:mm:ss; empty when it is unknown, negative or beyond a
// thousand days.
std::string duration_text(std::optional<double> seconds);

struct Thumb {
  std::optional<fs::path> image;  // absent when no frame could be made
  std::string duration;           // empty for pictures and unknown durations
  // The image decoded at the size it is shown, when the pool's maker decodes it: the main loop
  // then only shows it.
  std::optional<Picture> picture;
};

// Runs ffprobe (for videos) and, when the cache has no file for this version, ffmpeg: a video's
// frame at 0.4 s, or a screenshot (PNG) scaled down, so that no full-size picture is decoded
// again. Absent when the file cannot be examined. Any thread; never on the main loop.
std::optional<Thumb> make_thumb(const std::string& path, const fs::path& thumbs = paths().thumbs);

// A finished job, handed to the main loop with the ticket it was submitted under.
struct ThumbDone {
  uint64_t ticket = 0;
  std::string path;
  Thumb thumb;
};

// At most `max_jobs` thumbnails are made at once (by default one per core), so a refresh never
// starts forty encoders together, and below the priority of the rest of the program. Each job has its tile's ticket: a withdrawn job never starts,
// and one withdrawn while it runs is not delivered. Results go to `deliver` on the main loop
// through `loop`.
class ThumbPool {
 public:
  using Maker = std::function<std::optional<Thumb>(const std::string& path)>;
  using Deliver = std::function<void(ThumbDone)>;

  // `make` defaults to make_thumb into the thumbnail folder.
  ThumbPool(MainLoop& loop, Deliver deliver, unsigned max_jobs = default_jobs(), Maker make = {});
  // Drops the queued jobs and waits for the ones running (each bounded by its time-outs);
  // nothing is delivered after it returns.
  ~ThumbPool();
  ThumbPool(const ThumbPool&) = delete;
  ThumbPool& operator=(const ThumbPool&) = delete;

  // Main loop: queues the thumbnail of one tile under its ticket (unique to the tile).
  void submit(uint64_t ticket, std::string path);
  // Main loop, when the tile leaves the grid: its job is dropped unrun, or its result unsent.
  void withdraw(uint64_t ticket);

  static unsigned default_jobs();  // hardware_concurrency(), at least 1

 private:
  struct Job {
    uint64_t ticket;
    std::string path;
  };
  void work();
  bool next(Job& job);
  // Ends a job's run: whether its result is still wanted.
  bool finished(uint64_t ticket);

  MainLoop& loop_;
  Deliver deliver_;
  Maker make_;
  unsigned max_jobs_;

  std::mutex mutex_;  // guards everything below
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  std::set<uint64_t> running_;    // tickets of the jobs being made
  std::set<uint64_t> withdrawn_;  // of those, the ones whose result is not wanted
  unsigned idle_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace rewindo
