#include "media/key_frames.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <chrono>

#include "core/paths.h"
#include "core/process.h"
#include "core/text.h"

namespace rewindo {

namespace {

// The most files whose key frames are kept; the least recently used one goes first.
constexpr size_t MAX_ENTRIES = 32;

}  // namespace

KeyFrames parse_key_frames(std::string_view ffprobe_out) {
  KeyFrames frames;
  while (!ffprobe_out.empty()) {
    const size_t nl = ffprobe_out.find('\n');
    const std::string_view line = ffprobe_out.substr(0, nl);
    ffprobe_out = nl == std::string_view::npos ? std::string_view() : ffprobe_out.substr(nl + 1);
    const size_t comma = line.find(',');
    const std::optional<double> time = parse_seconds(line.substr(0, comma));
    if (!time) continue;
    frames.end = std::max(frames.end, *time);
    if (comma != std::string_view::npos && line.substr(comma + 1, 1) == "K")
      frames.times.push_back(*time);
  }
  // Packets come in decoding order, which B-frames put out of presentation order.
  std::sort(frames.times.begin(), frames.times.end());
  return frames;
}

std::optional<KeyFrames> read_key_frames(const std::string& path, std::optional<double> near) {
  Argv argv{"ffprobe", "-v", "error", "-select_streams", "v:0"};
  // The seek lands on the key frame at or before the time; one packet from there is that frame.
  if (near) argv.insert(argv.end(), {"-read_intervals", seconds_arg(*near) + "%+#1"});
  argv.insert(argv.end(), {"-show_entries", "packet=pts_time,flags:format=duration", "-of",
                           "csv=p=0", path_argument(path)});
  ProcessOptions o;
  o.timeout = std::chrono::minutes(2);
  const ProcessResult r = run_process(argv, o);
  if (!r.ok()) return std::nullopt;
  KeyFrames frames = parse_key_frames(r.out);
  if (frames.times.empty()) return std::nullopt;
  return frames;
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

std::optional<double> snap_to_key_frame(const std::vector<double>& times, double seconds) {
  if (times.empty()) return std::nullopt;
  const auto after = std::upper_bound(times.begin(), times.end(), seconds + SNAP_SLACK);
  return after == times.begin() ? times.front() : *(after - 1);
}

KeyFrameCache::KeyFrameCache(Reader read, Spawn spawn, MainLoop* loop)
    : shared_(std::make_shared<Shared>()),
      spawn_(or_own_thread(std::move(spawn), "key frames")),
      loop_(loop) {
  shared_->read = read ? std::move(read) : [](const std::string& path) { return read_key_frames(path); };
}

std::optional<KeyFrameCache::Version> KeyFrameCache::version_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return Version{st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

KeyFrameCache::Found KeyFrameCache::get_from(Shared& shared, const std::string& path) {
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
  std::optional<KeyFrames> read = shared.read(path);
  Found frames = read ? std::make_shared<const KeyFrames>(std::move(*read)) : nullptr;
  // A file that changed while it was read keeps no entry: the next call reads it again.
  if (version_of(path) != before) return frames;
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

KeyFrameCache::Found KeyFrameCache::get(const std::string& path) { return get_from(*shared_, path); }

KeyFrameCache::Found KeyFrameCache::peek(const std::string& path) {
  const std::optional<Version> version = version_of(path);
  std::lock_guard lock(shared_->mutex);
  const auto it = shared_->entries.find(path);
  if (!version || it == shared_->entries.end() || !(it->second.version == *version)) return nullptr;
  it->second.used = ++shared_->uses;
  return it->second.frames;
}

void KeyFrameCache::fetch(const std::string& path, std::function<void(Found)> done) {
  spawn_([shared = shared_, loop = loop_, path, done = std::move(done)] {
    Found frames = get_from(*shared, path);
    loop->post([done, frames = std::move(frames)] { done(frames); });
  });
}

}  // namespace rewindo
