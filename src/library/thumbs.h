// Thumbnails and durations of library tiles: one 320x180 JPEG frame per file version, cached
// in the thumbnail folder under the MD5 of "{path}:{mtime}", and the bounded pool of workers
// that makes them off the main loop.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/async.h"
#include "core/paths.h"
#include "library/media_files.h"

namespace rewindo {

// Seconds as the shortest decimal that reads back as the same double, with at least one digit
// after the point ("1718000000.1234567", "1718000000.0"); the same in every locale.
std::string mtime_text(const FileTime& t);
// The cache file name of a file version: 32 lower-case hex digits and ".jpg".
std::string thumb_name(const std::string& path, const FileTime& t);
// ffprobe's duration line ("12.345000") as m:ss or h:mm:ss; empty when it holds no number, or
// a negative or endless one.
std::string duration_text(std::string_view ffprobe_out);

struct Thumb {
  std::optional<fs::path> image;  // absent when no frame could be made
  std::string duration;           // empty for pictures and unknown durations
};

// Runs ffprobe and, when the cache has no file for this version, ffmpeg. A PNG is its own
// thumbnail. Absent when the file cannot be examined. Any thread; never on the main loop.
std::optional<Thumb> make_thumb(const std::string& path, const fs::path& thumbs = paths().thumbs);

// A finished job, handed to the main loop with the grid generation it was asked for.
struct ThumbDone {
  uint64_t generation = 0;
  std::string path;
  Thumb thumb;
};

// At most `max_jobs` thumbnails are made at once (by default one per core), so a refresh never
// starts forty encoders together. Jobs queued for a grid that has since been replaced are
// dropped before they start. Results go to `deliver` on the main loop through `post`.
class ThumbPool {
 public:
  using Maker = std::function<std::optional<Thumb>(const std::string& path)>;
  using Deliver = std::function<void(const ThumbDone&)>;

  // `make` defaults to make_thumb into the thumbnail folder.
  ThumbPool(PostFn post, Deliver deliver, unsigned max_jobs = default_jobs(), Maker make = {});
  // Drops the queued jobs and waits for the ones running (each bounded by its time-outs);
  // nothing is delivered after it returns.
  ~ThumbPool();
  ThumbPool(const ThumbPool&) = delete;
  ThumbPool& operator=(const ThumbPool&) = delete;

  // Main loop, at each refresh: queued jobs of older generations are dropped unrun, and so are
  // the results of those still running and the ones submitted later.
  void set_generation(uint64_t generation);
  // Main loop: queues the thumbnail of one tile of that generation.
  void submit(uint64_t generation, std::string path);

  static unsigned default_jobs();  // hardware_concurrency(), at least 1

 private:
  struct Job {
    uint64_t generation;
    std::string path;
  };
  void work();
  bool next(Job& job);

  PostFn post_;
  Deliver deliver_;
  Maker make_;
  unsigned max_jobs_;

  std::mutex mutex_;  // guards everything below
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  uint64_t generation_ = 0;
  unsigned idle_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace rewindo
