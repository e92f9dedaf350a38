// A video's key frames, where a stream copy can begin: read with ffprobe from the packets of
// its first video stream (nothing is decoded), and cached per file version. Times count from the
// video's first frame, whatever the file's own times start at.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/main_loop.h"
#include "core/process.h"

namespace rewindo {

// Times printed by ffprobe differ from the frames' own by less than this.
constexpr double SNAP_SLACK = 0.001;

struct KeyFrames {
  std::vector<double> times;  // seconds from the first frame, ascending
  double end = 0;             // where the last frame ends, in seconds from the first frame
  double frame = 0;           // one frame's length (the stream's average); 0 when unknown
  double reorder = 0;         // how far B-frames put decoding ahead of display; 0 without them
  // Where the first frame lies after the file's start (its earliest packet of any stream),
  // from which ffmpeg's -ss counts: the sound's priming, say.
  double lead = 0;

  // A time from the first frame as ffmpeg's -ss reads it.
  double seek_time(double seconds) const { return seconds + lead; }
  // Half a frame (SNAP_SLACK when its length is unknown): a time this close before a key frame
  // is that key frame's.
  double snap_slack() const;
};

// ffprobe's compact lines (`-of compact`): "packet|pts_time=…|duration_time=…|flags=…" for each
// video packet, a key frame's flags beginning with "K"; "stream|has_b_frames=…|
// avg_frame_rate=…|start_time=…" and "format|start_time=…". Packets without a readable time are
// skipped; the same in every locale.
KeyFrames parse_key_frames(std::string_view ffprobe_out);

// A read of every key frame: the frames, or none and why. `error` is the read's own failure
// (ffprobe did not start, was ended, or failed for another reason than the file's content);
// it is empty when the file is no video.
struct KeyFramesRead {
  std::optional<KeyFrames> frames;
  std::string error;
};

// Every key frame, as read_key_frames reads them. With `cancel` the read takes as long as it
// takes, until it is cancelled; without, it has read_key_frames' time limit.
KeyFramesRead read_every_key_frame(const std::string& path, ProcessCancel* cancel = nullptr);

// Runs ffprobe on the file: every key frame (it reads the whole file, but decodes nothing), or
// with `near` (seconds from the first frame) only the key frame at or before that time (the
// first one when none is), found by a seek; the end is read from the last packets either way.
// Absent when the file has no video stream that ffprobe reads, or no key frame. Any thread but
// the main loop.
std::optional<KeyFrames> read_key_frames(const std::string& path,
                                         std::optional<double> near = std::nullopt);
// The key frame at or before `seconds` before the video's end, and the end, in two short reads:
// `times` holds that key frame, or nothing when the video is no longer than `seconds`. Absent
// as read_key_frames is.
std::optional<KeyFrames> read_key_frame_before_end(const std::string& path, double seconds);

// ffprobe's compact listing (see parse_key_frames) of the file's first video stream: its start,
// frame rate and B-frames, the file's start and, with `packets`, the packets that `intervals`
// (ffprobe's -read_intervals) select, all of them when empty. Absent when ffprobe fails or runs
// past `timeout`. Never on the main loop.
std::optional<std::string> probe_video(const std::string& path, bool packets,
                                       const std::string& intervals,
                                       std::chrono::milliseconds timeout);
// The same run, as it ended; with `cancel` another thread may end it.
ProcessResult run_probe(const std::string& path, bool packets, const std::string& intervals,
                        std::chrono::milliseconds timeout, ProcessCancel* cancel = nullptr);
// The intervals of the last packets: a seek this far lands on the last key frame.
constexpr const char* LAST_PACKETS = "99999999%";

// Seconds as ffmpeg and ffprobe read them, with a point in every locale ("12.500000").
std::string seconds_arg(double seconds);
// A time as ffprobe prints it, the whole text ("12.500000"): seconds from zero to below a
// billion; absent for anything else. The same in every locale.
std::optional<double> parse_seconds(std::string_view text);

// The key frame where a copy from `seconds` begins: the last one at or before it, snap_slack()
// allowed; the first when none comes before. Absent when there are none.
std::optional<double> snap_to_key_frame(const KeyFrames& frames, double seconds);

// Key frames per file version (path, size and modification time): a file that changes is
// read again, one that stays is read once. A failed read is not kept. Shared by any threads.
class KeyFrameCache {
 public:
  using Reader = std::function<KeyFramesRead(const std::string& path, ProcessCancel* cancel)>;
  using Found = std::shared_ptr<const KeyFrames>;  // null: not a readable video, or gone

  // `read` defaults to read_every_key_frame; `spawn` and `loop` (which outlives the workers)
  // serve `fetch`, which needs a loop.
  explicit KeyFrameCache(Reader read = {}, Spawn spawn = {}, MainLoop* loop = nullptr);

  // Blocks while it reads, within the reader's time limit; never on the main loop.
  Found get(const std::string& path);
  // What the cache holds for the file's present version, without reading; null when nothing.
  Found peek(const std::string& path);
  // Reads on a worker, for as long as it takes until `cancel` ends it, and hands the result to
  // `done` on the main loop: the frames, or null and the read's failure (empty when the file is
  // no video or gone). The cache may go before the worker ends.
  void fetch(const std::string& path, std::shared_ptr<ProcessCancel> cancel,
             std::function<void(Found, std::string error)> done);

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
  static Found get_from(Shared& shared, const std::string& path, ProcessCancel* cancel,
                        std::string* error);

  std::shared_ptr<Shared> shared_;
  Spawn spawn_;
  MainLoop* loop_;
};

}  // namespace rewindo
