#include "media/clip_length.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "core/text.h"
#include "media/cut.h"
#include "media/duration.h"

namespace rewindo {

namespace {

using namespace cut_detail;

// Ends an ffprobe that hangs on a broken file.
constexpr std::chrono::seconds PROBE_TIMEOUT{30};

bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec);
}

std::string taken(const fs::path& final_path) {
  return "já existe um arquivo \"" + base_name(final_path.string()) + "\"";
}

// The whole save is the clip: only its name changes.
ClipLengthResult keep_whole(const fs::path& full_save, const fs::path& final_path) {
  if (same_file(full_save, final_path) || move_without_replacing(full_save, final_path))
    return {final_path, ""};
  return {std::nullopt, errno == EEXIST ? taken(final_path) : "não foi possível renomear"};
}

// The checked cut takes the final name; then the save goes.
ClipLengthResult place_cut(const fs::path& temp, const fs::path& full_save,
                           const fs::path& final_path) {
  std::error_code ec;
  if (same_file(full_save, final_path)) {
    // Replacing the save by its cut is the save's removal, done at once.
    fs::rename(temp, final_path, ec);
    if (!ec) return {final_path, ""};
    fs::remove(temp, ec);
    return {std::nullopt, "não foi possível salvar o corte"};
  }
  if (!move_without_replacing(temp, final_path)) {
    const bool exists = errno == EEXIST;
    fs::remove(temp, ec);
    return {std::nullopt, exists ? taken(final_path) : "não foi possível salvar o corte"};
  }
  if (fs::is_regular_file(final_path, ec)) fs::remove(full_save, ec);
  return {final_path, ""};
}

}  // namespace

ClipLengthResult cut_last_seconds(const fs::path& full_save, double seconds,
                                  const fs::path& final_path) {
  if (!std::isfinite(seconds) || seconds < 1)
    return {std::nullopt, "o clipe precisa ter pelo menos 1 segundo"};
  // The end's read, then a seek to the key frame at or before the asked start; none there, or
  // a save no longer than asked: the clip is the whole save.
  const Keys found = keys_before_end(full_save.string(), seconds);
  if (!found.frames) return {std::nullopt, found.error};
  const KeyFrames& from = *found.frames;
  const double asked = from.end - seconds;
  if (from.times.empty() || asked <= 0) return keep_whole(full_save, final_path);
  const double key = from.times.front();
  if (key > asked + from.snap_slack()) return keep_whole(full_save, final_path);
  const Copy copy = copy_span(full_save.string(), from, key, std::nullopt, final_path);
  if (!copy.temp) return {std::nullopt, copy.error};
  // A cut that ffprobe reads no length from is no clip.
  if (read_duration(*copy.temp, PROBE_TIMEOUT).value_or(0) <= 0) {
    std::error_code ec;
    fs::remove(*copy.temp, ec);
    return {std::nullopt, "o corte não pôde ser lido"};
  }
  return place_cut(*copy.temp, full_save, final_path);
}

}  // namespace rewindo
