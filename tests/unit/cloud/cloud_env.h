// Fixtures of the cloud tests: a private rclone configuration with a local (alias) remote and,
// on demand, a WebDAV remote served by the real rclone on 127.0.0.1; an rclone wrapper on the
// PATH that records each copy before running the real one; the notify-send double; a library.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cloud/destinations.h"
#include "cloud/upload_ledger.h"
#include "cloud/uploader.h"
#include "support/fake_window.h"
#include "support/test_env.h"

namespace rewindo::test {

// `rclone serve webdav` over a folder, on a free port of 127.0.0.1; ended by its id.
class WebdavServer {
 public:
  explicit WebdavServer(const fs::path& root);
  ~WebdavServer();
  int port() const { return port_; }
  void stop();

 private:
  int port_ = 0;
  std::unique_ptr<ChildProcess> child_;
};

// Collects the tasks the service starts; the test runs them on threads it joins.
class DeferredSpawn {
 public:
  Spawn spawn();
  size_t pending() const;
  void run_all();  // runs every collected task (and those they start) to its end

 private:
  mutable std::mutex mutex_;
  std::vector<Task> tasks_;
};

struct LinkShown {
  std::string path, link, destination;
  auto operator<=>(const LinkShown&) const = default;
};

// The window with the values of the cloud's calls kept, besides their names.
class CloudWindow : public FakeWindow {
 public:
  void show_space(const std::string& text) override {
    FakeWindow::show_space(text);
    space_labels.push_back(text);
  }
  void link_ready(const std::string& path, const std::string& link,
                  const std::string& destination) override {
    FakeWindow::link_ready(path, link, destination);
    links.push_back({path, link, destination});
  }

  void link_copied(const std::string& link) override {
    FakeWindow::link_copied(link);
    copied_links.push_back(link);
  }

  void show_uploads(const UploadsView& view) override {
    FakeWindow::show_uploads(view);
    uploads_shown.push_back({std::chrono::steady_clock::now(), view});
  }

  std::vector<std::string> space_labels;
  std::vector<LinkShown> links;
  std::vector<std::string> copied_links;
  // Each update of the uploads, with the time it reached the main loop.
  std::vector<std::pair<std::chrono::steady_clock::time_point, UploadsView>> uploads_shown;
};

struct Note {
  std::string title, body;
  auto operator<=>(const Note&) const = default;
};
// Notifications arrive from processes that are not waited for, so tests compare them in order.
std::vector<Note> sorted(std::vector<Note> notes);
void PrintTo(const Note& n, std::ostream* os);

// One copy that the rclone wrapper saw: rclone's process id, whether the local file existed
// when it started, the file and the destination folder.
struct CopyCall {
  int pid = 0;
  bool file_present = false;
  std::string file, folder;
};

// A folder that cannot be written (made read-only, or immutable when running as root) for as
// long as the object lives; `ok()` is false when neither works here.
class UnwritableFolder {
 public:
  explicit UnwritableFolder(fs::path dir);
  ~UnwritableFolder();
  bool ok() const { return ok_; }

 private:
  bool writable() const;
  bool set_immutable(bool on) const;

  fs::path dir_;
  bool ok_ = false, immutable_ = false;
};

class CloudTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Puts the rclone wrapper on the PATH (the sandbox starts with the notify-send double only).
  void use_rclone();
  // Adds the remote "dav" for a WebDAV server over <tmp>/dav and starts it.
  WebdavServer& start_webdav();
  void set_targets(const std::vector<std::pair<std::string, bool>>& remotes_enabled);
  // A recording of `size` bytes in the library subfolder ("Clipes", "Sessoes", "Screenshots").
  fs::path make_recording(const std::string& sub, const std::string& name, size_t size = 64);
  // The folder a local destination "loc:<folder>" writes to.
  fs::path local_remote_dir(const std::string& folder) const;

  std::vector<Note> notes() const;
  void clear_notes() const;
  // Waits until at least `n` notifications arrived, then returns them all, sorted.
  std::vector<Note> wait_notes(size_t n) const;
  std::vector<CopyCall> copy_calls() const;
  Json queue_file() const;
  void write_queue_file(const Json& q) const;
  // Runs every started uploader and waits for it.
  void run_uploads() { spawn.run_all(); }

  TempDir tmp;
  PathSandbox sandbox;
  Config cfg;
  ForegroundState fg;
  Destinations destinations{cfg, fg};
  std::unique_ptr<UploadLedger> ledger;
  DeferredSpawn spawn;
  CloudWindow window;
  std::unique_ptr<UploadService> service;
  std::unique_ptr<WebdavServer> webdav;

 private:
  void write_rclone_config() const;
};

}  // namespace rewindo::test
