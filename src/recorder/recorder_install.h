// Installing the recorder's Flatpak for the user: the commands, the reading of flatpak's output
// (a progress fraction and its last error line) and the run on a worker that can be cancelled.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async.h"
#include "core/process.h"

namespace rewindo {

// In order: the user's Flathub remote (added only when missing), then the recorder, for the user
// and without questions. Not `--noninteractive`: that mode prints no progress.
std::vector<Argv> recorder_install_commands();
// The same commands as the user would type them, one a line.
std::string recorder_install_hint();

// Reads flatpak's output a line at a time into the fraction done of the whole installation.
// flatpak rewrites its progress line with "\r" when its output is not a terminal, so a line may
// hold several updates; each reads "Installing 2/3… ████ 45%  1.2 MB/s  00:04" in any language:
// the "step/steps" word and the "N%" word are what count.
class InstallOutput {
 public:
  // The fraction (0 to 1) when this line moved it forward.
  std::optional<double> feed(std::string_view line);
  // The last line that flatpak marked as an error ("error: …", "erro: …"), else the last line it
  // printed that was no progress; empty when it printed neither. Trimmed, valid UTF-8.
  std::string last_error() const;

 private:
  std::optional<double> read_segment(std::string_view segment);

  int step_ = 1;
  int steps_ = 1;
  double fraction_ = 0;
  std::string error_;
  std::string last_;
};

struct InstallResult {
  bool ok = false;
  bool cancelled = false;
  std::string error;  // flatpak's last error line when it failed
};

// One installation at a time, on a worker; the events come on that worker, `done` last.
class RecorderInstaller {
 public:
  struct Events {
    std::function<void(double fraction)> progress;
    std::function<void(const InstallResult&)> done;
  };

  // A flatpak that has not ended `grace` after a cancel is killed.
  explicit RecorderInstaller(Spawn spawn = {},
                             std::chrono::milliseconds grace = std::chrono::seconds(5));
  RecorderInstaller(const RecorderInstaller&) = delete;
  RecorderInstaller& operator=(const RecorderInstaller&) = delete;
  // Ends a running installation; its worker finishes on its own.
  ~RecorderInstaller();

  // False, starting nothing, while one runs.
  bool start(Events events);
  // Ends the running flatpak with its whole process group: SIGTERM, then SIGKILL after the grace
  // period; nothing after it starts.
  void cancel();
  bool running() const;

 private:
  struct Run;
  static InstallResult install(Run& run, const Events& events);

  Spawn spawn_;
  std::chrono::milliseconds grace_;
  std::shared_ptr<Run> run_;  // the current or last run; touched by the owner's thread only
};

}  // namespace rewindo
