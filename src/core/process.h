// The one way the program starts outside programs: an argument vector found on the PATH,
// never a shell; a time-out after which the whole process group is killed; output captured,
// appended to a file or discarded; optionally a new session; no descriptor of ours inherited.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rewindo {

using Argv = std::vector<std::string>;

enum class Output {
  Capture,       // standard output and error read back as text
  Discard,       // both to the null device
  Inherit,       // both go where ours go
  AppendToFile,  // both appended, merged, to `output_file`
};

struct ProcessOptions {
  std::chrono::milliseconds timeout{0};  // zero: wait as long as it takes
  Output output = Output::Capture;
  std::filesystem::path output_file;
  bool new_session = false;  // detached from our terminal and process group
  // The child gets SIGTERM when the thread that started it ends (PR_SET_PDEATHSIG), so a crash
  // of ours cannot leave it behind. Start such a child from a thread that lives as long as the
  // program, the main thread.
  bool end_with_parent = false;
};

struct ProcessResult {
  bool started = false;
  bool timed_out = false;
  int exit_code = -1;  // -1 when it did not exit normally
  std::string out;
  std::string err;
  std::string error;  // why it failed to start or was killed, in the user's language

  bool ok() const { return started && !timed_out && exit_code == 0; }
  // Standard error when not empty, else standard output when not empty, else the fallback
  // word; then trimmed (so an error stream of blanks gives an empty text).
  std::string error_text(const std::string& fallback) const;
};

// The absolute path of an executable found on the PATH.
std::optional<std::filesystem::path> find_in_path(const std::string& name);

// Runs the program and waits for it (or for the time-out, after which it is killed).
ProcessResult run_process(const Argv& argv, const ProcessOptions& options = {});

// A child that was started and not waited for. Only its owner waits on it.
class ChildProcess {
 public:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  bool has_exited();  // reaps it when it has
  // Its exit status once reaped; -1 while running or when it ended by a signal.
  int exit_code() const { return exit_code_; }
  bool wait_for(std::chrono::milliseconds timeout);  // true once it has ended and is reaped
  void send_signal(int sig);

  // SIGTERM, wait up to `grace`; when it is still there, SIGKILL and reap.
  void terminate(std::chrono::milliseconds grace);

 private:
  pid_t pid_;
  bool reaped_ = false;
  int exit_code_ = -1;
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
