/*
 * Shrinks a video to a size limit by working out a bit rate from its length and encoding to that
 * rate in two ffmpeg passes. export_for_chat drives it: probe the source, plan rate and height,
 * encode into a temporary file, check the size, then move the file to the first free name. A
 * result that is too large goes through plan and encode once more with a smaller share. The call
 * blocks until all this ends, and progress comes back through a callback meanwhile.
 */
#include "media/chat_export.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>

#include "core/async.h"
#include "core/json_file.h"
#include "core/paths.h"
#include "core/text.h"
#include "media/cut.h"
#include "media/key_frames.h"

namespace rewindo {

namespace {

// More exports of one file and size than anyone makes; past it the export fails.
constexpr int MOST_EXPORTS = 9999;
// Below these video rates (kbit/s) a picture of that many lines turns to blocks.
constexpr int RATE_FOR_1080 = 2500;
constexpr int RATE_FOR_720 = 1200;

std::string kbps(int rate) { return std::to_string(rate) + "k"; }

// One pass of the two: the first only measures (no audio, no file), the second writes `out`.
Argv pass_argv(const fs::path& path, const ExportPlan& plan, int pass, const fs::path& log,
               const fs::path& out) {
  Argv argv{"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
  // ffmpeg writes its progress as key=value lines to standard output, where encode reads them;
  // -nostats keeps the usual status line out.
  argv.insert(argv.end(),
              {"-progress", "pipe:1", "-nostats", "-i", path_argument(path), "-map", "0:v:0"});
  // The question mark makes audio optional, so a video without sound does not fail here.
  if (pass == 2) argv.insert(argv.end(), {"-map", "0:a?"});
  // Both passes must see the same frames: by default the null muxer of the first keeps a
  // variable rate's frames as they come and MP4 does not.
  argv.insert(argv.end(), {"-fps_mode", "passthrough"});
  // The -2 lets ffmpeg derive the width from the aspect ratio and round it to an even number,
  // which x264 needs for the usual 4:2:0 pictures.
  if (plan.height > 0) argv.insert(argv.end(), {"-vf", "scale=-2:" + std::to_string(plan.height)});
  argv.insert(argv.end(), {"-c:v", "libx264", "-preset", "veryfast", "-b:v", kbps(plan.video_kbps),
                           "-pass", std::to_string(pass), "-passlogfile", path_argument(log)});
  if (pass == 1) {
    argv.insert(argv.end(), {"-an", "-f", "null", "-"});
  } else {
    // The format is named outright, so ffmpeg need not infer it from the temporary name; faststart
    // moves the index to the front of the finished file.
    argv.insert(argv.end(), {"-c:a", "aac", "-b:a", kbps(EXPORT_AUDIO_KBPS), "-movflags",
                             "+faststart", "-f", "mp4", path_argument(out)});
  }
  return argv;
}

// The files x264's two passes keep beside the log's name.
void remove_pass_logs(const fs::path& log) {
  std::error_code ec;
  for (const char* suffix : {"-0.log", "-0.log.mbtree", "-0.log.temp", "-0.log.mbtree.temp"})
    fs::remove(log.string() + suffix, ec);
}

struct Encoded {
  bool ok = false;
  bool cancelled = false;
  std::string error;
};

// Both passes into `out`; `progress` hears the share of both done.
Encoded encode(const fs::path& path, const ExportSource& source, const ExportPlan& plan,
               const fs::path& out, const std::function<void(double)>& progress,
               ProcessCancel* cancel) {
  const fs::path log = private_name_beside(out, ".pass");
  // Set up outside the loop: pass 2 reads the logs pass 1 wrote, so they may go only when the
  // function returns, by whichever way.
  const Finally clean{[&] { remove_pass_logs(log); }};
  for (int pass = 1; pass <= 2; ++pass) {
    std::string last_message;
    ProcessOptions o;
    o.output = Output::Stream;
    o.cancel = cancel;
    o.nicer = 10;  // a game in front keeps its frames
    o.on_line = [&](std::string_view line) {
      if (const auto done = progress_seconds(line)) {
        // The floor of 0.001 s rules out a division by zero; the clamp covers output that runs
        // past the probed length.
        const double share = std::clamp(*done / std::max(source.seconds, 0.001), 0.0, 1.0);
        // Each pass counts for half: pass 2 at a share of 0.5 gives (2 - 1 + 0.5) / 2 = 0.75.
        if (progress) progress((pass - 1 + share) / 2);
      } else if (line.find('=') == std::string_view::npos && !trim(line).empty()) {
        // Other progress keys also contain an equals sign, so a line without one is taken as a
        // message; the last is kept for the error.
        last_message = trim(line);
      }
    };
    const ProcessResult r = run_process(pass_argv(path, plan, pass, log, out), o);
    if (r.cancelled || r.interrupted) return {false, true, ""};
    if (!r.ok()) {
      std::string error = !r.error.empty() ? r.error : last_message;
      return {false, false, error.empty() ? "o ffmpeg falhou" : error};
    }
  }
  return {true, false, ""};
}

}  // namespace

std::optional<ExportSource> parse_export_source(std::string_view ffprobe_json) {
  // With exceptions turned off, malformed text gives a discarded value, which the object test
  // below turns away.
  const Json probe = Json::parse(ffprobe_json, nullptr, false);
  if (!probe.is_object()) return std::nullopt;
  ExportSource source;
  bool video = false;
  for (const Json& stream : probe.value("streams", Json::array())) {
    if (!stream.is_object()) continue;
    const std::string type = stream.value("codec_type", "");
    if (type == "video" && !video && stream.value("height", 0) > 0) {
      video = true;
      source.height = stream.value("height", 0);
    } else if (type == "audio") {
      // Every track counts, because pass 2 maps them all and plan_export sets aside a rate for
      // each.
      ++source.audio_tracks;
    }
  }
  const Json format = probe.value("format", Json::object());
  const std::string duration = format.is_object() ? format.value("duration", "") : "";
  const auto seconds = parse_seconds(duration);
  if (!video || !seconds || *seconds <= 0) return std::nullopt;
  source.seconds = *seconds;
  return source;
}

std::optional<ExportSource> probe_export_source(const fs::path& path) {
  ProcessOptions o;
  o.timeout = std::chrono::seconds(30);
  const ProcessResult r =
      run_process({"ffprobe", "-v", "error", "-show_entries",
                   "stream=codec_type,height:format=duration", "-of", "json", path_argument(path)},
                  o);
  return r.ok() ? parse_export_source(r.out) : std::nullopt;
}

ExportPlan plan_export(const ExportSource& source, int megabytes, double share) {
  ExportPlan plan;
  // A megabyte is 8000 kbit. For 10 MB, 60 s and one audio track: 80000 * 0.98 = 78400 kbit, 1306
  // kbit/s in total, 1210 for the picture, so 1080 lines become 720. A second track leaves 1114
  // and brings them to 480.
  const double budget_kbit = megabytes * 8000.0 * share * 0.98;
  const double total_kbps = budget_kbit / std::max(source.seconds, 0.001);
  plan.video_kbps =
      static_cast<int>(std::floor(total_kbps)) - EXPORT_AUDIO_KBPS * source.audio_tracks;
  if (plan.video_kbps < EXPORT_LOWEST_VIDEO_KBPS) {
    plan.refusal = "Longo demais para " + std::to_string(megabytes) + " MB: corte o clipe primeiro";
    return plan;
  }
  int height = source.height;
  // The second test sees the height the first one left; a picture is never enlarged.
  if (height > 720 && plan.video_kbps < RATE_FOR_1080) height = 720;
  if (height > 480 && plan.video_kbps < RATE_FOR_720) height = 480;
  plan.height = height != source.height ? height : 0;
  return plan;
}

fs::path export_name(const fs::path& original, int megabytes, int n) {
  std::string name = original.stem().string() + "_" + std::to_string(megabytes) + "MB";
  if (n > 1) name += "_" + std::to_string(n);
  return original.parent_path() / (name + ".mp4");
}

std::optional<double> progress_seconds(std::string_view line) {
  constexpr std::string_view KEY = "out_time_us=";
  if (!line.starts_with(KEY)) return std::nullopt;
  const std::string digits = trim(line.substr(KEY.size()));
  long long us = 0;
  // The whole text must be a number: 1500000 gives 1.5 s, while N/A is refused.
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), us);
  if (ec != std::errc() || end != digits.data() + digits.size() || us < 0) return std::nullopt;
  return static_cast<double>(us) / 1e6;
}

ExportResult export_for_chat(const fs::path& path, int megabytes,
                             const std::function<void(double)>& progress, ProcessCancel* cancel) {
  ExportResult result;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    result.error = "o arquivo não existe mais";
    return result;
  }
  const auto source = probe_export_source(path);
  if (!source) {
    result.error = "não é um vídeo";
    return result;
  }
  const fs::path temp = private_name_beside(export_name(path, megabytes, 1), ".part");
  const Finally clean{[&] { fs::remove(temp, ec); }};
  const std::uintmax_t limit = static_cast<std::uintmax_t>(megabytes) * 1000000;
  // The second round overwrites the same temporary file (-y) and makes its own plan, which the
  // lower share may turn into a refusal.
  for (const double share : {1.0, 0.9}) {
    const ExportPlan plan = plan_export(*source, megabytes, share);
    if (!plan.refusal.empty()) {
      result.error = plan.refusal;
      return result;
    }
    const Encoded encoded = encode(path, *source, plan, temp, progress, cancel);
    if (!encoded.ok) {
      result.cancelled = encoded.cancelled;
      result.error = encoded.error;
      return result;
    }
    // A size that cannot be read counts as too large.
    if (fs::file_size(temp, ec) <= limit && !ec) break;
    if (share < 1.0) {
      result.error = "a cópia não coube em " + std::to_string(megabytes) + " MB";
      return result;
    }
  }
  for (int n = 1; n <= MOST_EXPORTS; ++n) {
    const fs::path name = export_name(path, megabytes, n);
    // The move itself finds out whether a name is taken, with no separate check before it; EEXIST
    // goes on to the next n, and another error ends the search.
    if (cut_detail::move_without_replacing(temp, name)) {
      result.output = name;
      return result;
    }
    if (errno != EEXIST) {
      result.error = "não foi possível salvar a cópia: " +
                     std::error_code(errno, std::generic_category()).message();
      return result;
    }
  }
  result.error = "cópias demais deste arquivo";
  return result;
}

}  // namespace rewindo
