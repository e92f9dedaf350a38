/*
 * Decides from each status refresh whether the recorder must be restarted, resumed, given up on or
 * reported lost. The switch, mode and full-screen calls only set flags; probe_done weighs them
 * through should_run and turns repeated misses into one verdict. The caller carries the verdict
 * out, as nothing here touches the recorder.
 */
#include "fullscreen/recorder_watchdog.h"

#include <time.h>

namespace rewindo {

namespace {

std::chrono::nanoseconds read_clock(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

}  // namespace

ClockReading read_clocks() {
  return {read_clock(CLOCK_BOOTTIME), read_clock(CLOCK_MONOTONIC)};
}

void RecorderWatchdog::set_switch(bool on) {
  switch_on_ = on;
  // Switching off also declines the full screen now in front; should_run(true) would otherwise
  // stay true and the stopped recorder would be restarted.
  fs_declined_ = !on;
  if (on) gave_up_ = false;
  if (!on) seen_running_ = false;
}

void RecorderWatchdog::follow_mode(bool auto_replay) {
  switch_on_ = !auto_replay;
  fs_declined_ = false;
  gave_up_ = false;
  seen_running_ = false;
}

void RecorderWatchdog::fullscreen_entered() {
  fs_declined_ = false;
  gave_up_ = false;
}

bool RecorderWatchdog::should_run(bool auto_fs) const {
  return !gave_up_ && (switch_on_ || (auto_fs && !fs_declined_));
}

RecorderWatchdog::Operation RecorderWatchdog::operation_started() {
  ++*operations_;
  // The deleter runs even for a null pointer, and its own copy of the counter keeps that alive
  // after the watchdog.
  return Operation(nullptr, [count = operations_](void*) { --*count; });
}

bool RecorderWatchdog::slept(ClockReading clocks) {
  const auto offset = clocks.boot - clocks.monotonic;
  const bool jumped = have_clocks_ && offset - sleep_offset_ >= SLEEP_THRESHOLD;
  have_clocks_ = true;
  sleep_offset_ = offset;
  return jumped;
}

WatchVerdict RecorderWatchdog::probe_done(bool gone, bool auto_fs, ClockReading clocks) {
  // Kept as a flag because a running operation returns early below; a later probe then delivers
  // the Resume.
  if (slept(clocks)) resume_pending_ = true;
  if (*operations_ > 0) {
    misses_ = 0;
    return WatchVerdict::Nothing;
  }
  if (!gone) seen_running_ = true;
  const bool wanted = should_run(auto_fs);
  if (!wanted) resume_pending_ = false;
  if (!wanted && !seen_running_) {
    misses_ = 0;
    return WatchVerdict::Nothing;
  }
  if (resume_pending_) {
    resume_pending_ = false;
    misses_ = 0;
    return WatchVerdict::Resume;
  }
  misses_ = gone ? misses_ + 1 : 0;
  if (misses_ < MISSES_FOR_DEAD) return WatchVerdict::Nothing;
  misses_ = 0;
  if (wanted) return restart_or_give_up(clocks.boot);
  seen_running_ = false;
  return WatchVerdict::Lost;
}

WatchVerdict RecorderWatchdog::restart_or_give_up(std::chrono::nanoseconds now) {
  while (!restarts_.empty() && now - restarts_.front() >= RESTART_WINDOW) restarts_.pop_front();
  // With restarts at minutes 0, 1 and 2, a death at minute 4 gives up; at minute 5 the first has
  // expired and a restart is allowed.
  if (static_cast<int>(restarts_.size()) >= MAX_RESTARTS) {
    restarts_.clear();
    gave_up_ = true;
    switch_on_ = false;
    seen_running_ = false;
    return WatchVerdict::GiveUp;
  }
  restarts_.push_back(now);
  return WatchVerdict::Restart;
}

}  // namespace rewindo
