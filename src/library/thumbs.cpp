#include "library/thumbs.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <iostream>

#include "core/format.h"
#include "core/md5.h"
#include "core/paths.h"
#include "core/text.h"
#include "media/duration.h"
#include "media/frame.h"

namespace rewindo {

namespace {

using std::chrono::seconds;

constexpr int WORKER_NICE = 10;
constexpr seconds PROBE_TIMEOUT{10};
// A video's thumbnail is its frame at 0.4 s, a picture's its only one, covering 320x180.
constexpr double VIDEO_FRAME_AT = 0.4;
constexpr int THUMB_WIDTH = 320, THUMB_HEIGHT = 180;

bool is_png(const std::string& path) { return lower_suffix(base_name(path)) == ".png"; }

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

}  // namespace

std::string mtime_text(const FileTime& t) {
  char buf[64];
  const auto end = std::to_chars(buf, buf + sizeof buf, t.seconds(), std::chars_format::fixed).ptr;
  std::string text(buf, end);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::string thumb_name(const std::string& path, const FileTime& t) {
  return md5_hex(path + ":" + mtime_text(t)) + ".jpg";
}

std::string duration_text(std::optional<double> seconds) {
  // A length below zero is no length, nor one beyond a thousand days (no recording is that long,
  // and far larger numbers lose their seconds in a double): shown as none.
  constexpr double LONGEST_SECONDS = 1000.0 * 24 * 3600;
  if (!seconds || *seconds < 0 || *seconds > LONGEST_SECONDS) return "";
  return human_dur(*seconds);
}

std::optional<Thumb> make_thumb(const std::string& path, const fs::path& thumbs) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  Thumb t;
  const bool picture = is_png(path);
  if (!picture) t.duration = duration_text(read_duration(path, PROBE_TIMEOUT));
  const fs::path cache_file = thumbs / thumb_name(path, {st.st_mtim.tv_sec, st.st_mtim.tv_nsec});
  if (!present(cache_file))
    write_frame_jpeg(path, picture ? std::nullopt : std::optional(VIDEO_FRAME_AT), THUMB_WIDTH,
                     THUMB_HEIGHT, cache_file);
  if (present(cache_file)) t.image = cache_file;
  return t;
}

ThumbPool::ThumbPool(MainLoop& loop, Deliver deliver, unsigned max_jobs, Maker make)
    : loop_(loop),
      deliver_(std::move(deliver)),
      make_(make ? std::move(make) : [](const std::string& p) { return make_thumb(p); }),
      max_jobs_(std::max(1u, max_jobs)) {}

ThumbPool::~ThumbPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    jobs_.clear();
  }
  wake_.notify_all();
  for (auto& w : workers_) w.join();
}

unsigned ThumbPool::default_jobs() { return std::max(1u, std::thread::hardware_concurrency()); }

void ThumbPool::submit(uint64_t ticket, std::string path) {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  jobs_.push_back({ticket, std::move(path)});
  // Each idle worker takes one job; a new worker only when the idle ones do not cover the queue.
  if (jobs_.size() > idle_ && workers_.size() < max_jobs_)
    workers_.emplace_back([this] { work(); });
  else
    wake_.notify_one();
}

bool ThumbPool::next(Job& job) {
  std::unique_lock lock(mutex_);
  ++idle_;
  wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
  --idle_;
  if (stopping_) return false;
  job = std::move(jobs_.front());
  jobs_.pop_front();
  running_.insert(job.ticket);
  return true;
}

void ThumbPool::withdraw(uint64_t ticket) {
  std::lock_guard lock(mutex_);
  std::erase_if(jobs_, [&](const Job& j) { return j.ticket == ticket; });
  if (running_.count(ticket)) withdrawn_.insert(ticket);
}

bool ThumbPool::finished(uint64_t ticket) {
  std::lock_guard lock(mutex_);
  running_.erase(ticket);
  return withdrawn_.erase(ticket) == 0 && !stopping_;
}

void ThumbPool::work() {
  // Thumbnails give way to the window: this worker and the programs it starts (which inherit the
  // value) run below the main loop's priority.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), WORKER_NICE);
  Job job;
  while (next(job)) {
    std::optional<Thumb> thumb;
    try {
      thumb = make_(job.path);
    } catch (const std::exception& e) {
      std::cerr << "rewindo: thumbnail: " << e.what() << std::endl;
    }
    // The destructor joins this thread, so `loop_` stays valid until it returns.
    if (!finished(job.ticket) || !thumb) continue;
    loop_.post([deliver = deliver_,
                done = ThumbDone{job.ticket, std::move(job.path), std::move(*thumb)}]() mutable {
      deliver(std::move(done));
    });
  }
}

}  // namespace rewindo
