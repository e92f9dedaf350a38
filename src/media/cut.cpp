#include "media/cut.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>

#include "core/media_files.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/text.h"

namespace rewindo {

namespace {

constexpr double SHORTEST_CUT = 1.0;
// More cuts of one file than anyone makes; past it the cut fails instead of searching on.
constexpr int MOST_CUTS = 9999;

// ffmpeg's name for the container of a video name's suffix; empty for anything else.
std::string muxer_for(const fs::path& path) {
  const std::string suffix = lower_suffix(path.filename().string());
  if (suffix == ".mp4") return "mp4";
  if (suffix == ".mkv") return "matroska";
  return "";
}

// Appended piece by piece: GCC 12 warns (-Wrestrict) on a chain that starts from a literal.
std::string quoted_name(const std::string& path) {
  std::string text = "\"";
  text += base_name(path);
  text += '"';
  return text;
}

}  // namespace

std::string span_error(double start, double end) {
  if (!std::isfinite(start) || !std::isfinite(end) || start < 0) return "tempos inválidos";
  if (start >= end) return "o início precisa vir antes do fim";
  if (end - start < SHORTEST_CUT) return "o corte precisa ter pelo menos 1 segundo";
  return "";
}

namespace cut_detail {

namespace {

// The key frames `read` finds in a video file, or why there are none to cut at.
Keys keys_of(const std::string& path, const std::function<KeyFrameCache::Found()>& read) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec))
    return {nullptr, "o arquivo não existe mais: " + quoted_name(path)};
  KeyFrameCache::Found frames = muxer_for(path).empty() ? nullptr : read();
  if (!frames) return {nullptr, "não é um vídeo: " + quoted_name(path)};
  return {std::move(frames), ""};
}

KeyFrameCache::Found shared(std::optional<KeyFrames> frames) {
  return frames ? std::make_shared<const KeyFrames>(std::move(*frames)) : nullptr;
}

}  // namespace

Keys video_keys(const std::string& path, double start, KeyFrameCache* cache) {
  return keys_of(path, [&] {
    // Reading every key frame takes a pass over the file; the one before the start, a seek.
    KeyFrameCache::Found frames = cache ? cache->peek(path) : nullptr;
    return frames ? frames : shared(read_key_frames(path, start));
  });
}

Keys keys_before_end(const std::string& path, double seconds) {
  return keys_of(path, [&] { return shared(read_key_frame_before_end(path, seconds)); });
}

Copy copy_span(const std::string& path, const KeyFrames& frames, double key,
               std::optional<double> end, const fs::path& beside) {
  const fs::path temp = private_name_beside(beside, ".part");
  const std::string muxer = muxer_for(beside);
  // ffmpeg's seek lands on the key frame at or before the time it is given (with B-frames it
  // may step back one more), and a copy keeps every packet from there. The output's -ss (below
  // zero: before the seek's time) drops what comes before the key frame, and the length ends
  // the copy before `end`. Both go by decoding times, which B-frames put `reorder` ahead of the
  // frames' own. The copy's times are moved so that the key frame shows at 0.
  const double seek = frames.seek_time(key) + SNAP_SLACK;
  const double keep_from = frames.seek_time(key) - frames.reorder - SNAP_SLACK;
  Argv argv{"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
            "-ss", seconds_arg(seek), "-i", path_argument(path),
            "-ss", seconds_arg(keep_from - seek),
            "-output_ts_offset", seconds_arg(-(frames.reorder + SNAP_SLACK))};
  if (end) {
    const double last = frames.seek_time(*end) - frames.reorder - frames.snap_slack();
    argv.insert(argv.end(), {"-t", seconds_arg(last - keep_from)});
  }
  argv.insert(argv.end(), {"-map", "0", "-c", "copy"});
  if (muxer == "mp4") argv.insert(argv.end(), {"-movflags", "+faststart"});
  argv.insert(argv.end(), {"-f", muxer, path_argument(temp)});
  ProcessOptions o;
  o.timeout = std::chrono::minutes(10);
  const ProcessResult r = run_process(argv, o);
  std::error_code ec;
  if (r.ok() && fs::is_regular_file(temp, ec)) return {temp, ""};
  fs::remove(temp, ec);
  // A run that never started, timed out or was ended says so; one that failed, in its last line.
  if (!r.error.empty()) return {std::nullopt, r.error};
  const std::string line = last_line(r.err);
  return {std::nullopt, !line.empty() ? line : "o ffmpeg falhou"};
}

bool move_without_replacing(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without RENAME_NOREPLACE: a hard link fails the same way on a taken name.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

}  // namespace cut_detail

fs::path cut_name(const fs::path& original, int n) {
  std::string name = original.stem().string() + "_corte";
  if (n > 1) name += std::to_string(n);
  name += original.extension().string();
  return original.parent_path() / name;
}

CutResult trim_copy(const std::string& path, double start, double end, KeyFrameCache& keys) {
  CutResult result;
  result.error = span_error(start, end);
  if (!result.error.empty()) return result;
  const cut_detail::Keys found = cut_detail::video_keys(path, start, &keys);
  if (!found.frames) {
    result.error = found.error;
    return result;
  }
  if (start >= found.frames->end) {
    result.error = "o início passa do fim do vídeo";
    return result;
  }
  result.start = *snap_to_key_frame(*found.frames, start);
  const std::optional<double> until = end < found.frames->end ? std::optional(end) : std::nullopt;
  const cut_detail::Copy copy =
      cut_detail::copy_span(path, *found.frames, result.start, until, cut_name(path, 1));
  if (!copy.temp) {
    result.error = copy.error;
    return result;
  }
  for (int n = 1; n <= MOST_CUTS; ++n) {
    const fs::path name = cut_name(path, n);
    if (cut_detail::move_without_replacing(*copy.temp, name)) {
      result.output = name;
      return result;
    }
    if (errno != EEXIST) {
      result.error = "não foi possível salvar o corte: " +
                     std::error_code(errno, std::generic_category()).message();
      break;
    }
  }
  if (result.error.empty()) result.error = "cortes demais deste arquivo";
  std::error_code ec;
  fs::remove(*copy.temp, ec);
  return result;
}

}  // namespace rewindo
