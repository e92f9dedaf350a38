// A video's key frames, where a stream copy can begin: read with ffprobe from the packets of
// its first video stream (nothing is decoded), and cached per file version.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async.h"

namespace rewindo {

struct KeyFrames {
  std::vector<double> times;  // seconds, ascending
  double end = 0;             // the latest packet time of the video stream
};

// ffprobe's "{pts_time},{flags}" lines of the video packets (`-of csv=p=0`): the times of those
// whose flags begin with "K", and the latest time of any. Lines without a readable time are
// skipped; the same in every locale.
KeyFrames parse_key_frames(std::string_view ffprobe_out);

// Runs ffprobe on the file. Absent when it has no video stream that ffprobe reads, or no key
// frame. Any thread but the main loop.
std::optional<KeyFrames> read_key_frames(const std::string& path);

// The key frame at or before `seconds` (a thousandth of a second of slack for printed times),
// or the first when none comes before; absent for an empty list.
std::optional<double> snap_to_key_frame(const std::vector<double>& times, double seconds);

// Key frames per file version (path, size and modification time): a file that changes is
// read again, one that stays is read once. Shared by any threads.
class KeyFrameCache {
 public:
  using Reader = std::function<std::optional<KeyFrames>(const std::string& path)>;
  using Found = std::shared_ptr<const KeyFrames>;  // null: not a readable video, or gone

  // `read` defaults to read_key_frames; `spawn` and `post` serve `fetch`.
  explicit KeyFrameCache(Reader read = {}, Spawn spawn = {}, PostFn post = {});

  // Blocks while it reads; never on the main loop.
  Found get(const std::string& path);
  // Reads on a worker and hands the result to `done` on the main loop. The cache may go before
  // the worker ends.
  void fetch(const std::string& path, std::function<void(Found)> done);

 private:
  struct Version {
    int64_t size = -1, sec = 0, nsec = 0;
    bool operator==(const Version&) const = default;
  };
  struct Entry {
    Version version;
    Found frames;
    uint64_t used = 0;
  };
  struct Shared {
    Reader read;
    std::mutex mutex;  // guards the two below
    std::map<std::string, Entry> entries;
    uint64_t uses = 0;
  };
  static std::optional<Version> version_of(const std::string& path);
  static Found get_from(Shared& shared, const std::string& path);

  std::shared_ptr<Shared> shared_;
  Spawn spawn_;
  PostFn post_;
};

}  // namespace rewindo
