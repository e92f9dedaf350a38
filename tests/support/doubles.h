// The doubles of the recorder (flatpak) and of the desktop (notify-send, xdg-open) on a
// sandbox PATH, each recording what it was given into a file of one folder.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/json_file.h"
#include "recorder/engine.h"
#include "support/test_env.h"

namespace rewindo::test {

// Engine intervals for the recorder double, which answers within a few hundred milliseconds:
// a launch still gets five seconds, and nothing waits for whole seconds in vain.
inline constexpr EngineIntervals QUICK_ENGINE{.poll = std::chrono::milliseconds(50),
                                              .budget = std::chrono::milliseconds(5000),
                                              .grace = std::chrono::milliseconds(500),
                                              .restart_pause = std::chrono::milliseconds(50)};

// Title and body of every notification the notify-send double wrote into `log`, in order.
std::vector<std::pair<std::string, std::string>> read_notifications(const fs::path& log);

class Doubles {
 public:
  Doubles(PathSandbox& sandbox, fs::path dir);

  // The recorder double's knobs, read anew by each of its calls.
  void knobs(const Json& values) const;
  void request_knob(const std::string& request, const Json& behaviour) const;

  // Every command line the recorder double was given, in order.
  std::vector<Argv> recorder_commands() const;
  // The requests sent through gsr-cli ("status", "save-replay", ...), in order.
  std::vector<std::string> recorder_requests() const;
  // How many recorders were launched (the query of its capture options is none).
  int launches() const;
  void clear_recorder_commands() const;

  // The argument vector of every notification sent, in order.
  std::vector<Argv> notification_commands() const;
  // Title and body of every notification sent, in order.
  std::vector<std::pair<std::string, std::string>> notifications() const;
  bool notified(const std::string& title, const std::string& body) const;

  fs::path recorder_log() const { return dir_ / "gsr-commands.log"; }
  fs::path notify_log() const { return dir_ / "notify.log"; }
  fs::path open_log() const { return dir_ / "open.log"; }
  fs::path knobs_file() const { return dir_ / "gsr-control.json"; }

 private:
  fs::path dir_;
};

}  // namespace rewindo::test
