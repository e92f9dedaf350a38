// The program's only way to the outside recorder (GPU Screen Recorder through Flatpak):
// starts it with the shared settings, probes it, saves clips, runs session recordings and
// stops it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/process.h"

namespace rewindo {

// The outcome of a request that reports to the user: on success an optional path, on
// failure `text` holds the message.
struct RecorderResult {
  bool ok = false;
  std::string text;                 // the message (failure) or the engine's word (success)
  std::optional<std::string> path;  // the file the recorder named, when any
  bool brought_up = false;          // the recorder was down and this request started it
};

// How long the engine waits for the recorder; tests shorten them.
struct EngineIntervals {
  std::chrono::milliseconds poll{250};  // between the checks while waiting for an answer
  // How long a start waits for a recorder to answer: about what forty polls with two outside
  // commands each used to take.
  std::chrono::milliseconds budget{20000};
  std::chrono::milliseconds grace{5000};          // a recorder's time to end before it is killed
  std::chrono::milliseconds restart_pause{1000};  // after a save found the recorder down
};

// What a session toggle did: which way it went, and the outcome.
struct SessionToggle {
  bool starting = false;  // no session was running, so it tried to start one
  bool no_room = false;   // starting, refused by the room check: nothing was asked
  RecorderResult outcome;
};

// Which session recording: a new number for each one started.
using SessionId = std::uint64_t;

// Whether a session may start now (the free space); asked only right before a start.
using RoomCheck = std::function<bool()>;

class Engine {
 public:
  explicit Engine(Config& cfg, EngineIntervals intervals = {});
  ~Engine();

  // What one status request found: an answer, no recorder, or a listener too busy to answer.
  enum class Probe { Up, Down, Busy };
  // Asks the recorder for its status. Costs no process while nothing listens on the control
  // socket.
  Probe probe();
  // Whether a recorder answers on the control socket.
  bool status();
  // Makes sure a recorder runs; overlapping calls share one launch and its outcome. A recorder
  // that accepts connections but is too busy to answer in time is given the whole budget before
  // it is replaced. Throws when the launch itself cannot be prepared or made (folders, log file,
  // command); returns false when the launched recorder never answered within the budget.
  bool start();
  void stop();
  // The stop at quit: from then on the engine launches no recorder, also for a start that was
  // already waiting for the engine's lock.
  void shutdown();
  RecorderResult save_replay(long long seconds);

  // Session recordings change one at a time, each change deciding once the previous one is
  // done: a decision made on an earlier look at `session` could start a session that nobody
  // asked for.
  //
  // Starts a session when none runs (and `room` allows), else stops it.
  SessionToggle toggle_session(const RoomCheck& room = {});
  // Starts a session unless one runs or `room` refuses; true when this started one.
  bool start_session(const RoomCheck& room = {});
  // Stops the running session (only when it is `only`); nothing when none, or another, runs.
  std::optional<RecorderResult> end_session(std::optional<SessionId> only = std::nullopt);
  // The session running now, if any.
  std::optional<SessionId> running_session() const;

  // The engine's belief that a session recording it started is running.
  std::atomic<bool> session{false};
  std::string last_session_error() const;
  // The newest file in the sessions folder written since the running session started: what a
  // recorder that died mid-session left behind, if anything.
  std::optional<std::string> session_file() const;

 private:
  bool start_once();  // one check-and-launch followed by the polls
  // What a check-and-launch found or did.
  enum class Launch { Up, Busy, Launched, ShutDown };
  // Under the lock: a recorder that answers is kept, so is a busy one when `patient`;
  // otherwise a new one is launched, unless the engine was shut down.
  Launch check_or_launch(bool patient);
  bool answers_within(std::chrono::milliseconds budget);
  void stop_locked();
  // Under the session lock.
  RecorderResult begin_session();
  RecorderResult stop_session();

  struct Impl;
  std::unique_ptr<Impl> impl_;
  Config& cfg_;
  const EngineIntervals intervals_;
};

// The recorder's command line for the given settings snapshot and folders.
Argv recorder_command(const Config& cfg, const Dirs& folders);

bool flatpak_ok();

}  // namespace rewindo
