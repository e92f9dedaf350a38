// A private desktop for the application benchmarks: a temporary HOME, a PATH of the test
// doubles and the real tools, and an Xvfb display of its own.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/process.h"

namespace rewindo::bench {

namespace fs = std::filesystem;

double median(std::vector<double> v);
double now_epoch();
// Asks `holds` every `every` until it holds or `limit` has passed; whether it held.
bool poll_until(const std::function<bool()>& holds, std::chrono::milliseconds limit,
                std::chrono::milliseconds every = std::chrono::milliseconds(10));

struct Bed {
  fs::path build, home, bin, stamp, notify_log;
  std::string display;
  std::unique_ptr<ChildProcess> xvfb;

  explicit Bed(fs::path build_dir);
  ~Bed();

  // The base folder of the library, which holds the clips, sessions and screenshots folders.
  fs::path library() const { return home.parent_path() / "lib"; }
  // Lets GTK load the accessibility bridge, as on a desktop, in an application built in-process
  // after this call: the benchmark then runs inside dbus-run-session, which the bridge's bus needs.
  static void load_accessibility_bridge();
  // Adds the remotes to the settings as enabled destinations, before the application starts.
  void enable_destinations(const std::vector<std::string>& remotes) const;
  // Whether the notify-send double has shown a notification with this title.
  bool notified(const std::string& title) const;

  // Short real clips in the library's clips folder, made by ffmpeg's test source.
  void fill_library(int clips) const;
  // Small placeholder recordings over the three library folders, older than any clip.
  void add_old_recordings(int count) const;
  std::unique_ptr<ChildProcess> start_app();
  size_t stamps() const;
  double last_stamp() const;
};

}  // namespace rewindo::bench
