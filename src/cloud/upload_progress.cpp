/*
 * Turns rclone's JSON log lines into numbers and texts for display, and spaces out the updates
 * that show them. The parsed statistics reach the texts through an UploadsView, which the
 * functions here only read. UpdateGate is the one part with state: an offer() that returns a delay
 * must be followed by delivered(), or every later offer is turned away.
 */
#include "cloud/upload_progress.h"

#include <algorithm>
#include <cmath>

#include "core/format.h"
#include "core/json_file.h"
#include "core/text.h"

namespace rewindo {

namespace {

std::optional<long long> whole(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  const double v = it->get<double>();
  // The upper bound lies just under the largest long long (about 9.22e18), because converting a
  // double outside the range is undefined. Fractions are cut off: 12.9 gives 12.
  if (!std::isfinite(v) || v < 0 || v > 9e18) return std::nullopt;
  return static_cast<long long>(v);
}

}  // namespace

std::optional<RcloneStats> parse_rclone_stats(std::string_view line) {
  // With exceptions off, a line that is not JSON gives a discarded value, which the object test
  // below rejects.
  const Json parsed = Json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return std::nullopt;
  const auto stats = parsed.find("stats");
  if (stats == parsed.end() || !stats->is_object()) return std::nullopt;
  const auto bytes = whole(*stats, "bytes"), total = whole(*stats, "totalBytes");
  if (!bytes || !total) return std::nullopt;
  RcloneStats s{*bytes, *total, 0, whole(*stats, "eta")};
  if (const auto speed = stats->find("speed"); speed != stats->end() && speed->is_number())
    s.speed = std::max(0.0, speed->get<double>());
  return s;
}

int percent_of(const RcloneStats& stats) {
  if (stats.total <= 0) return 0;
  const double share = static_cast<double>(stats.bytes) / static_cast<double>(stats.total);
  // Rounds down, so 999 of 1000 bytes shows 99 and not 100. The clamp covers counts beyond the
  // total: 1100 of 1000 shows 100.
  return static_cast<int>(std::clamp(std::floor(share * 100), 0.0, 100.0));
}

std::string progress_text(const RcloneStats& stats) {
  return std::to_string(percent_of(stats)) + "% • " + human_speed(stats.speed);
}

UploadState upload_state(const UploadsView& view, const std::string& key) {
  // The running copy is tested first, so a file that is also queued for another remote shows as
  // uploading.
  if (!view.current.empty() && view.current == key) return UploadState::Uploading;
  if (std::find(view.queued.begin(), view.queued.end(), key) != view.queued.end())
    return UploadState::Queued;
  return UploadState::Idle;
}

std::string tray_tooltip(const UploadsView& view, const CaptureKeys& keys) {
  const std::string waiting = std::to_string(view.queued.size()) + " na fila";
  // A running copy goes before the pause text, because a pause holds back the next entry and does
  // not stop the current one. Until the first statistics arrive it shows 0%.
  if (!view.current.empty())
    return "Rewindo — enviando " + base_name(view.current) + ": " +
           std::to_string(view.stats ? percent_of(*view.stats) : 0) + "% (" + waiting + ")";
  if (view.paused && !view.queued.empty()) return "Rewindo — envios pausados (" + waiting + ")";
  return keys.clip.empty() ? "Rewindo" : "Rewindo — " + keys.clip + " salva clipe";
}

std::optional<std::chrono::milliseconds> UpdateGate::offer(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (pending_) return std::nullopt;
  pending_ = true;
  if (!last_ || now - *last_ >= interval_) return std::chrono::milliseconds(0);
  // With an interval of 250 ms and the last delivery at 1000 ms, an offer at 1100 ms waits 150 ms
  // and one at 1300 ms goes at once. Rounding up keeps the update from running before the interval
  // is over.
  return std::chrono::ceil<std::chrono::milliseconds>(*last_ + interval_ - now);
}

// Call this before reading the state to show: a change that comes during the read then finds
// pending_ cleared and gets an update of its own.
void UpdateGate::delivered(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  pending_ = false;
  last_ = now;
}

}  // namespace rewindo
