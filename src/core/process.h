// The one way the program starts outside programs: an argument vector found on the PATH,
// never a shell; a time-out after which the whole process group is killed; output captured,
// appended to a file or discarded; optionally a new session; no descriptor of ours inherited.
// A child that a thread of ours waits for never outlives the program: the kernel ends it when
// that thread ends (a crash included), and the orderly quit ends its group before the exit.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/unique_fd.h"

namespace rewindo {

using Argv = std::vector<std::string>;

// Lets another thread end a child that run_process waits for, with its whole process group.
// One per run at a time; `reset` makes it ready for the next.
class ProcessCancel {
 public:
  // Signals the child's group now, or the child as soon as it starts; later calls signal again
  // (SIGTERM first, SIGKILL for one that does not end).
  void cancel(int sig);
  bool cancelled() const;
  void reset();

  // run_process's side: the child started (false when it was cancelled already: it is then
  // killed at once), and it ended, before it is reaped, so that no signal reaches a reused id.
  bool attach(pid_t pid);
  void detach();

 private:
  mutable std::mutex mutex_;
  pid_t pid_ = -1;  // guarded by mutex_, as is cancelled_
  bool cancelled_ = false;
};

enum class Output {
  Capture,       // standard output and error read back as text
  Discard,       // both to the null device
  Inherit,       // both go where ours go
  AppendToFile,  // both appended, merged, to `output_file` (created as the user's alone, 0600)
  Stream,        // both merged into one pipe that the started child's owner reads as it comes
};

struct ProcessOptions {
  std::chrono::milliseconds timeout{0};  // zero: wait as long as it takes
  Output output = Output::Capture;
  std::filesystem::path output_file;
  bool new_session = false;  // detached from our terminal and process group
  // spawn_process: the child gets SIGTERM when the thread that started it ends
  // (PR_SET_PDEATHSIG), so a crash of ours cannot leave it behind. Start such a child from a
  // thread that lives as long as the program, the main thread. run_process always arms it.
  bool end_with_parent = false;
  // "NAME=value" entries the child gets on top of ours (a secret there stays private to the
  // user, unlike the argument vector, which every local user can read).
  std::vector<std::string> environment;
  // run_process with Output::Stream: each line of the merged output as it comes, its "\n" (or
  // "\r", which ends a progress line rewritten in place) included (the last piece may have
  // none), on the waiting thread; `out` then stays empty.
  std::function<void(std::string_view)> on_line;
  // run_process: lets another thread end the child (see ProcessCancel).
  ProcessCancel* cancel = nullptr;
  // The child runs this much nicer than we do (a lower priority, up to the lowest), set before
  // it execs when it ends with its parent (run_process's children always do): for work that
  // must not take a game's frames.
  int nicer = 0;
};

struct ProcessResult {
  bool started = false;
  bool timed_out = false;
  // The program began to quit before the child succeeded: it was ended (or never started) for
  // that reason, so its failure says nothing about the work it was doing.
  bool interrupted = false;
  // Ended by its ProcessCancel before it succeeded.
  bool cancelled = false;
  int exit_code = -1;  // -1 when it did not exit normally
  int signal = 0;      // the signal that ended it, 0 when none did
  std::string out;
  std::string err;
  std::string error;  // why it failed to start or was killed, in the user's language

  bool ok() const {
    return started && !timed_out && !interrupted && !cancelled && exit_code == 0;
  }
  // Standard error when not empty, else standard output when not empty, else the fallback
  // word; then trimmed (so an error stream of blanks gives an empty text).
  std::string error_text(const std::string& fallback) const;
  // The last line of error_text, for a message: the end of a traceback or of a program's log,
  // not all of it.
  std::string error_line(const std::string& fallback) const;
};

// The absolute path of an executable found on the PATH.
std::optional<std::filesystem::path> find_in_path(const std::string& name);

// Runs the program and waits for it (or for the time-out, after which it is killed). The child
// gets SIGTERM when the calling thread ends, whatever `options.end_with_parent` says.
ProcessResult run_process(const Argv& argv, const ProcessOptions& options = {});

// The orderly quit's last step: SIGTERM to the process group of every child that a thread of
// ours is waiting for in run_process, SIGKILL to those still there after `grace`. From then on
// run_process starts nothing; each such result is `interrupted`. Children that are not waited
// for (spawn_process, spawn_detached) are left to their owners.
void end_waited_processes(std::chrono::milliseconds grace);

// A child that was started and not waited for. Its signals and its reaping are serialised, so
// one thread may signal it while another waits for it; only its owner reads its output.
class ChildProcess {
 public:
  explicit ChildProcess(pid_t pid, UniqueFd output = UniqueFd())
      : pid_(pid), output_(std::move(output)) {}
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  bool has_exited();  // reaps it when it has
  // Its exit status once reaped; -1 while running or when it ended by a signal.
  int exit_code() const;
  bool wait_for(std::chrono::milliseconds timeout);  // true once it has ended and is reaped
  void send_signal(int sig);
  // To the child and everything else in its process group (or session).
  void signal_group(int sig);

  // SIGTERM, wait up to `grace`; when it is still there, SIGKILL and reap.
  void terminate(std::chrono::milliseconds grace);
  // The same for its whole process group.
  void terminate_group(std::chrono::milliseconds grace);

  // Output::Stream: waits until `deadline` for the next line of output, its "\n" included (the
  // last piece may have none). Ended once the output is closed and every line was read.
  enum class Read { Line, Ended, TimedOut };
  Read read_line(std::string& line, std::chrono::steady_clock::time_point deadline);

 private:
  bool reap_locked();
  void end(std::chrono::milliseconds grace, bool group);

  const pid_t pid_;
  mutable std::mutex mutex_;
  bool reaped_ = false;  // guarded by mutex_, as is exit_code_
  int exit_code_ = -1;
  UniqueFd output_;
  std::string unread_;  // output received after the last line handed out
};

// Starts the program without waiting. Throws std::runtime_error with the reason when it
// cannot be started.
std::unique_ptr<ChildProcess> spawn_process(const Argv& argv, const ProcessOptions& options);

// Process ids of this user's processes whose argument vector satisfies `match`.
std::vector<pid_t> own_processes(const std::function<bool(const Argv&)>& match);

// Starts the program and forgets it; a small thread reaps it. Throws std::runtime_error with
// the reason when it cannot be started.
void spawn_detached(const Argv& argv, Output output = Output::Discard);

}  // namespace rewindo
