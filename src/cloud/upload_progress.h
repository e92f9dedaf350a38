// What the program shows of its uploads: rclone's statistics lines read, the texts of the tile
// and the tray, and the gate that lets at most four updates a second reach the main loop.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/capture_keys.h"

namespace rewindo {

// One statistics line of a copy ("--use-json-log"): bytes sent so far, of how many, at what
// speed (bytes per second) and the seconds left when rclone knows them.
struct RcloneStats {
  long long bytes = 0;
  long long total = 0;
  double speed = 0;
  std::optional<long long> eta;
  bool operator==(const RcloneStats&) const = default;
};

// The statistics of a JSON log line; absent for any other line (not JSON, no "stats" object, or
// counts that are not numbers).
std::optional<RcloneStats> parse_rclone_stats(std::string_view line);
// 0 to 100; 0 while the total is unknown (zero).
int percent_of(const RcloneStats& stats);
// "45% • 3,2 MB/s", alike in every locale.
std::string progress_text(const RcloneStats& stats);

// The uploads as the window shows them: the file being copied (its key) with its latest
// statistics, the files waiting (keys, queue order, the running entry left out) and whether new
// copies wait for a full-screen application to leave.
struct UploadsView {
  std::string current;
  std::optional<RcloneStats> stats;
  std::vector<std::string> queued;
  bool paused = false;
};

enum class UploadState { Idle, Queued, Uploading };
UploadState upload_state(const UploadsView& view, const std::string& key);

// The tray's tooltip: "Rewindo — enviando {name}: 45% ({n} na fila)" while a copy runs,
// "Rewindo — envios pausados ({n} na fila)" while the queue waits for a game, else
// "Rewindo — F8 salva clipe" with the clip key among `keys` ("Rewindo" without one).
std::string tray_tooltip(const UploadsView& view, const CaptureKeys& keys);

// Lets a change through to the main loop at most once per `interval`; the update that goes
// reads the latest state when it runs, so none is lost. Any thread.
class UpdateGate {
 public:
  using Clock = std::chrono::steady_clock;
  explicit UpdateGate(std::chrono::milliseconds interval = std::chrono::milliseconds(250))
      : interval_(interval) {}

  // A change at `now`: the delay after which to post the update, or nothing when one is
  // already on its way (it will show this change too).
  std::optional<std::chrono::milliseconds> offer(Clock::time_point now);
  // The posted update runs (on the main loop) at `now`.
  void delivered(Clock::time_point now);

 private:
  const std::chrono::milliseconds interval_;
  std::mutex mutex_;
  bool pending_ = false;  // guarded by mutex_, as is last_
  std::optional<Clock::time_point> last_;
};

}  // namespace rewindo
