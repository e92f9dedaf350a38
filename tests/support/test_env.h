// Fixtures shared by every test binary.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/process.h"
#include "core/unique_fd.h"

namespace rewindo::test {

namespace fs = std::filesystem;

// Folder of the doubles (flatpak, notify-send, xdg-open, ...) kept under tests/doubles.
fs::path doubles_dir();
// The build folder that holds `rewindo`, `librewindo-app.so` and the test helpers.
fs::path build_dir();
// The private HOME that every test process gets (set before main runs any test).
fs::path home();

// Stores a value of any type under a key, as a settings file edited by hand may hold it.
template <typename T>
void store_raw(Config& cfg, Key<T> key, Json value) {
  Json values = cfg.snapshot();
  values[std::string(key.name)] = std::move(value);
  cfg.replace(std::move(values));
}

// A fresh temporary folder, removed when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A PATH made of one private folder: only what a test puts there can be run.
// Doubles use absolute interpreters, so nothing else is needed on the PATH.
class PathSandbox {
 public:
  PathSandbox();
  ~PathSandbox();
  const fs::path& dir() const { return dir_.path(); }
  void link_double(const std::string& name);  // tests/doubles/<name>
  void link_real(const std::string& name);    // the system's own program
  void write_script(const std::string& name, const std::string& body);
  void remove(const std::string& name);
  // This user's processes running the sandbox's `name`: tests running beside this one, with
  // sandboxes of their own, are not counted.
  std::vector<pid_t> running(const std::string& name) const;

 private:
  TempDir dir_;
  std::string saved_path_;
};

// The working folder is `dir` while the object lives (relative paths resolve there).
class WorkingDir {
 public:
  explicit WorkingDir(const fs::path& dir) : saved_(fs::current_path()) { fs::current_path(dir); }
  ~WorkingDir() { fs::current_path(saved_); }
  WorkingDir(const WorkingDir&) = delete;
  WorkingDir& operator=(const WorkingDir&) = delete;

 private:
  fs::path saved_;
};

// The system's own program of that name, whatever the PATH holds; throws when missing. Valid
// until the thread's next call.
const char* real(const char* name);

// Polls until the predicate holds or the time-out passes; returns the last result.
bool wait_until(const std::function<bool()>& pred,
                std::chrono::milliseconds timeout = std::chrono::seconds(10),
                std::chrono::milliseconds step = std::chrono::milliseconds(20));

// Running children of this test process with exactly this argument vector.
std::vector<pid_t> own_children(const Argv& argv);

// An rclone configuration (`dir`/rclone.conf, made RCLONE_CONFIG) whose alias remote `name`
// stands for the folder `dir`/cloud; returns that folder.
fs::path local_rclone_remote(const fs::path& dir, const std::string& name);

// Lines of a text file (empty when missing).
std::vector<std::string> read_lines(const fs::path& file);

// An Xvfb server on a display of its own, optionally with openbox; DISPLAY points at it
// while the object lives. Every process is ended by its id.
class XSession {
 public:
  explicit XSession(bool with_window_manager = false, int width = 1280, int height = 720);
  ~XSession();
  const std::string& display() const { return display_; }

 private:
  std::string display_;
  std::string saved_display_;
  std::unique_ptr<ChildProcess> xvfb_, wm_;
  UniqueFd display_claim_;
};

}  // namespace rewindo::test
