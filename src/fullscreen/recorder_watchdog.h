// Brings back a recorder that died while the replay should run, and one whose capture a
// suspend may have broken, from the answers of the status refresh that runs anyway: no probe
// of its own. A recorder that keeps dying is given up on after a few restarts. Main thread
// only; an operation's token may end on any thread, also after the watchdog.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>

namespace rewindo {

// The boot-time clock (which counts a suspend) and the monotonic clock (which does not), read
// together: their difference grows by the time the machine slept.
struct ClockReading {
  std::chrono::nanoseconds boot{0};
  std::chrono::nanoseconds monotonic{0};
};
ClockReading read_clocks();

enum class WatchVerdict {
  Nothing,
  Restart,  // the recorder is gone: start it again
  Resume,   // the machine slept: restart a running recorder on fresh capture
  GiveUp,   // too many restarts: stop trying until the user or a full screen asks again
  Lost      // a recorder that ran while the replay need not run is gone: left off, told
};

class RecorderWatchdog {
 public:
  static constexpr int MAX_RESTARTS = 3;
  static constexpr std::chrono::minutes RESTART_WINDOW{5};
  static constexpr int MISSES_FOR_DEAD = 2;
  // A gap between the clocks smaller than this is read-out noise, not a sleep.
  static constexpr std::chrono::seconds SLEEP_THRESHOLD{3};

  // The user moved the replay switch (or started the replay otherwise); on also ends an earlier
  // giving up.
  void set_switch(bool on);
  // The program decided by the mode (at start, after the settings): without automatic mode the
  // replay runs whatever is in front.
  void follow_mode(bool auto_replay);
  // A full-screen application came to the front: automatic mode tries again.
  void fullscreen_entered();
  // Whether the replay should run; `auto_fs`: automatic mode with a full screen in front.
  bool should_run(bool auto_fs) const;

  // An engine operation (start, stop, settings, restart) runs until the returned token is
  // dropped: probes meanwhile find the recorder down on purpose and do not count.
  using Operation = std::shared_ptr<void>;
  Operation operation_started();

  // One status refresh's finding, with the clocks read at its tick. `gone`: nothing listens
  // or the recorder refused the request; a busy recorder is not gone. A recorder that ran is
  // never gone unseen: brought back when the replay should run, else reported lost.
  WatchVerdict probe_done(bool gone, bool auto_fs, ClockReading clocks);

 private:
  bool slept(ClockReading clocks);
  WatchVerdict restart_or_give_up(std::chrono::nanoseconds now);

  bool switch_on_ = false;
  bool fs_declined_ = false;  // the user switched off with a full screen in front
  bool gave_up_ = false;
  std::shared_ptr<std::atomic<int>> operations_ = std::make_shared<std::atomic<int>>(0);
  bool seen_running_ = false;  // a probe found it since the user or the program last stopped it
  int misses_ = 0;
  bool resume_pending_ = false;
  bool have_clocks_ = false;
  std::chrono::nanoseconds sleep_offset_{0};  // boot minus monotonic at the last tick
  std::deque<std::chrono::nanoseconds> restarts_;  // boot-clock times of recent restarts
};

}  // namespace rewindo
