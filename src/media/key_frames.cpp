#include "media/key_frames.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>

#include "core/paths.h"
#include "core/process.h"
#include "core/text.h"

namespace rewindo {

namespace {

// The most files whose key frames are kept; the least recently used one goes first.
constexpr size_t MAX_ENTRIES = 32;
// How long a read of the key frames may take.
constexpr std::chrono::minutes READ_TIMEOUT{2};
// What ffprobe says of a file that holds no media it knows.
constexpr std::string_view NOT_MEDIA = "Invalid data found when processing input";
// More B-frames in a row than any encoder makes: a count beyond it is no count.
constexpr int MOST_B_FRAMES = 16;

// The value of a compact line's field ("name=value"); absent when the line has none.
std::optional<std::string_view> field(std::string_view line, std::string_view name) {
  while (!line.empty()) {
    const size_t bar = line.find('|');
    const std::string_view part = line.substr(0, bar);
    if (part.size() > name.size() && part.starts_with(name) && part[name.size()] == '=')
      return part.substr(name.size() + 1);
    line = bar == std::string_view::npos ? std::string_view() : line.substr(bar + 1);
  }
  return std::nullopt;
}

// A time as ffprobe prints it, below zero too ("-0.021333").
std::optional<double> signed_seconds(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  if (!text->starts_with('-')) return parse_seconds(*text);
  const std::optional<double> magnitude = parse_seconds(text->substr(1));
  return magnitude ? std::optional(-*magnitude) : std::nullopt;
}

// One frame's length from a rate such as "30/1" or "60000/1001"; absent for no rate ("0/0") or
// one below a frame a second.
std::optional<double> frame_length(std::optional<std::string_view> rate) {
  const size_t slash = rate ? rate->find('/') : std::string_view::npos;
  if (slash == std::string_view::npos) return std::nullopt;
  const std::optional<double> count = parse_seconds(rate->substr(0, slash));
  const std::optional<double> per = parse_seconds(rate->substr(slash + 1));
  if (!count || !per || *count <= 0 || *per <= 0 || *per > *count) return std::nullopt;
  return *per / *count;
}

int b_frames(std::optional<std::string_view> text) {
  int count = 0;
  if (!text) return 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), count);
  if (ec != std::errc() || end != text->data() + text->size()) return 0;
  return std::clamp(count, 0, MOST_B_FRAMES);
}

// What ffprobe printed, in the file's own times.
struct Listing {
  std::vector<double> keys;
  std::optional<double> last_end;          // of the latest packet
  std::optional<double> packet_length;     // the first packet's that has one
  std::optional<double> first_frame;       // the video stream's start
  std::optional<double> file_start;        // the earliest packet of any stream
  std::optional<double> frame;             // from the stream's average rate
  int b_frames = 0;
};

Listing read_listing(std::string_view out) {
  Listing l;
  while (!out.empty()) {
    const size_t nl = out.find('\n');
    const std::string_view line = out.substr(0, nl);
    out = nl == std::string_view::npos ? std::string_view() : out.substr(nl + 1);
    const std::string_view section = line.substr(0, line.find('|'));
    if (section == "packet") {
      const std::optional<double> time = signed_seconds(field(line, "pts_time"));
      if (!time) continue;
      const double length = parse_seconds(field(line, "duration_time").value_or("")).value_or(0);
      if (!l.packet_length && length > 0) l.packet_length = length;
      l.last_end = std::max(l.last_end.value_or(*time), *time + length);
      if (field(line, "flags").value_or("").starts_with('K')) l.keys.push_back(*time);
    } else if (section == "stream") {
      l.first_frame = signed_seconds(field(line, "start_time"));
      l.frame = frame_length(field(line, "avg_frame_rate"));
      l.b_frames = b_frames(field(line, "has_b_frames"));
    } else if (section == "format") {
      l.file_start = signed_seconds(field(line, "start_time"));
    }
  }
  return l;
}

// The video's first frame in the file's own times: the stream's start, else the file's.
double first_frame_of(const Listing& l) { return l.first_frame.value_or(l.file_start.value_or(0)); }

}  // namespace

std::optional<std::string> probe_video(const std::string& path, bool packets,
                                       const std::string& intervals,
                                       std::chrono::milliseconds timeout) {
  ProcessResult r = run_probe(path, packets, intervals, timeout);
  if (!r.ok()) return std::nullopt;
  return std::move(r.out);
}

ProcessResult run_probe(const std::string& path, bool packets, const std::string& intervals,
                        std::chrono::milliseconds timeout, ProcessCancel* cancel) {
  Argv argv{"ffprobe", "-v", "error", "-select_streams", "v:0"};
  if (!intervals.empty()) argv.insert(argv.end(), {"-read_intervals", intervals});
  const std::string stream = "stream=start_time,has_b_frames,avg_frame_rate:format=start_time";
  argv.insert(argv.end(),
              {"-show_entries", packets ? "packet=pts_time,duration_time,flags:" + stream : stream,
               "-of", "compact", path_argument(path)});
  ProcessOptions o;
  o.timeout = timeout;
  o.cancel = cancel;
  return run_process(argv, o);
}

KeyFrames parse_key_frames(std::string_view ffprobe_out) {
  const Listing l = read_listing(ffprobe_out);
  const double first = first_frame_of(l);
  KeyFrames frames;
  for (const double key : l.keys)
    if (key >= first - SNAP_SLACK) frames.times.push_back(std::max(0.0, key - first));
  // Packets come in decoding order, which B-frames put out of presentation order; a seek and
  // the end's may read one key frame twice.
  std::sort(frames.times.begin(), frames.times.end());
  frames.times.erase(std::unique(frames.times.begin(), frames.times.end()), frames.times.end());
  frames.end = std::max(0.0, l.last_end.value_or(first) - first);
  if (!frames.times.empty()) frames.end = std::max(frames.end, frames.times.back());
  frames.frame = l.frame.value_or(l.packet_length.value_or(0));
  if (frames.frame > 1) frames.frame = 0;
  frames.reorder = l.b_frames * frames.frame;
  frames.lead = std::max(0.0, first - l.file_start.value_or(first));
  return frames;
}

KeyFramesRead read_every_key_frame(const std::string& path, ProcessCancel* cancel) {
  const ProcessResult r = run_probe(path, true, "", cancel ? std::chrono::milliseconds(0)
                                                           : std::chrono::milliseconds(READ_TIMEOUT),
                                    cancel);
  if (r.ok()) {
    KeyFrames frames = parse_key_frames(r.out);
    if (frames.times.empty()) return {};
    return {std::move(frames), ""};
  }
  if (!r.started || r.timed_out || r.interrupted || r.cancelled)
    return {std::nullopt, r.error.empty() ? "falha" : r.error};
  if (r.error_text("").find(NOT_MEDIA) != std::string::npos) return {};
  return {std::nullopt, r.error_line("falha")};
}

namespace {

// The last packets with the stream's facts: the video's end, and where its first frame lies in
// the file's own times, which a seek needs.
std::optional<std::string> probe_end(const std::string& path) {
  return probe_video(path, true, LAST_PACKETS, READ_TIMEOUT);
}

// The key frame at or before `near` (seconds from the first frame), by a seek from what the
// end's read told.
std::optional<KeyFrames> read_key_frame_near(const std::string& path, std::string_view end,
                                             double near) {
  // The seek reads the file's own times; a key frame within half a frame past `near` counts.
  const double first = first_frame_of(read_listing(end));
  const double slack = parse_key_frames(end).snap_slack();
  const std::string seek = seconds_arg(std::max(0.0, first + near + slack));
  const std::optional<std::string> out =
      probe_video(path, true, seek + "%+#1," + LAST_PACKETS, READ_TIMEOUT);
  if (!out) return std::nullopt;
  KeyFrames frames = parse_key_frames(*out);
  if (frames.times.empty()) return std::nullopt;
  // The end's seek read the last key frame too.
  frames.times = {*snap_to_key_frame(frames, near)};
  return frames;
}

}  // namespace

std::optional<KeyFrames> read_key_frames(const std::string& path, std::optional<double> near) {
  if (!near) return read_every_key_frame(path).frames;
  const std::optional<std::string> end = probe_end(path);
  return end ? read_key_frame_near(path, *end, *near) : std::nullopt;
}

std::optional<KeyFrames> read_key_frame_before_end(const std::string& path, double seconds) {
  const std::optional<std::string> end = probe_end(path);
  if (!end) return std::nullopt;
  KeyFrames whole = parse_key_frames(*end);
  if (whole.times.empty()) return std::nullopt;
  if (whole.end <= seconds) {
    whole.times.clear();
    return whole;
  }
  return read_key_frame_near(path, *end, whole.end - seconds);
}

std::optional<double> parse_seconds(std::string_view text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value,
                                         std::chars_format::fixed);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (!(value >= 0 && value < 1e9)) return std::nullopt;  // NaN fails too
  return value;
}

std::string seconds_arg(double seconds) {
  char buf[64];
  const auto end =
      std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed, 6).ptr;
  return std::string(buf, end);
}

double KeyFrames::snap_slack() const { return std::max(SNAP_SLACK, frame / 2); }

std::optional<double> snap_to_key_frame(const KeyFrames& frames, double seconds) {
  const std::vector<double>& times = frames.times;
  if (times.empty()) return std::nullopt;
  const auto after = std::upper_bound(times.begin(), times.end(), seconds + frames.snap_slack());
  return after == times.begin() ? times.front() : *(after - 1);
}

KeyFrameCache::KeyFrameCache(Reader read, Spawn spawn, MainLoop* loop)
    : shared_(std::make_shared<Shared>()),
      spawn_(or_own_thread(std::move(spawn), "key frames")),
      loop_(loop) {
  shared_->read = read ? std::move(read) : read_every_key_frame;
}

std::optional<KeyFrameCache::Version> KeyFrameCache::version_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return Version{st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

KeyFrameCache::Found KeyFrameCache::get_from(Shared& shared, const std::string& path,
                                             ProcessCancel* cancel, std::string* error) {
  const std::optional<Version> before = version_of(path);
  if (!before) return nullptr;
  {
    std::lock_guard lock(shared.mutex);
    const auto it = shared.entries.find(path);
    if (it != shared.entries.end() && it->second.version == *before) {
      it->second.used = ++shared.uses;
      return it->second.frames;
    }
  }
  KeyFramesRead read = shared.read(path, cancel);
  Found frames = read.frames ? std::make_shared<const KeyFrames>(std::move(*read.frames)) : nullptr;
  if (error) *error = read.error;
  // A failed read, or a file that changed while it was read, keeps no entry: the next call
  // reads it again.
  if (!read.error.empty() || version_of(path) != before) return frames;
  std::lock_guard lock(shared.mutex);
  if (shared.entries.size() >= MAX_ENTRIES && !shared.entries.count(path)) {
    const auto oldest = std::min_element(
        shared.entries.begin(), shared.entries.end(),
        [](const auto& a, const auto& b) { return a.second.used < b.second.used; });
    shared.entries.erase(oldest);
  }
  shared.entries[path] = Entry{*before, frames, ++shared.uses};
  return frames;
}

KeyFrameCache::Found KeyFrameCache::get(const std::string& path) {
  return get_from(*shared_, path, nullptr, nullptr);
}

KeyFrameCache::Found KeyFrameCache::peek(const std::string& path) {
  const std::optional<Version> version = version_of(path);
  std::lock_guard lock(shared_->mutex);
  const auto it = shared_->entries.find(path);
  if (!version || it == shared_->entries.end() || !(it->second.version == *version)) return nullptr;
  it->second.used = ++shared_->uses;
  return it->second.frames;
}

void KeyFrameCache::fetch(const std::string& path, std::shared_ptr<ProcessCancel> cancel,
                          std::function<void(Found, std::string)> done) {
  spawn_([shared = shared_, loop = loop_, path, cancel = std::move(cancel), done = std::move(done)] {
    std::string error;
    Found frames = get_from(*shared, path, cancel.get(), &error);
    loop->post([done, frames = std::move(frames), error = std::move(error)] { done(frames, error); });
  });
}

}  // namespace rewindo
