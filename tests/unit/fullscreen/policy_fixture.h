// A replay policy wired to the real Engine and the recorder double, a fake screen, and a main
// loop that runs posted tasks on the test thread.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <thread>

#include "fullscreen/replay_policy.h"
#include "support/doubles.h"
#include "support/fake_window.h"
#include "support/test_env.h"

namespace rewindo::test {

// What the X server would report; tests change it while the policy runs.
class FakeScreen {
 public:
  void show(const std::string& cls, bool fs, const std::string& title = "") {
    std::lock_guard lock(mutex_);
    info_ = {fs, cls, title, 1};
    broken_ = false;
  }
  void break_reading() {
    std::lock_guard lock(mutex_);
    broken_ = true;
  }
  ActiveWindowInfo read() const {
    std::lock_guard lock(mutex_);
    if (broken_) throw std::runtime_error("X connection lost");
    return info_;
  }

 private:
  mutable std::mutex mutex_;
  ActiveWindowInfo info_;
  bool broken_ = false;
};

// Standard error of this process goes to a file while the object lives: the place where a
// worker ended by an error leaves its trace.
class StderrCapture {
 public:
  StderrCapture() : file_(dir_.path() / "stderr") {
    std::fflush(stderr);
    saved_ = ::dup(2);
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~StderrCapture() {
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
  }
  std::string text() const { return read_text_file(file_).value_or(""); }

 private:
  TempDir dir_;
  fs::path file_;
  int saved_ = -1;
};

class PolicyTest : public ::testing::Test {
 protected:
  PolicyTest() {
    cfg.set(keys::BASE_DIR, (tmp.path() / "Rewindo").string());
    cfg.set(keys::MONITOR, "DP-1");
  }
  ~PolicyTest() override { engine.stop(); }

  void knobs(const Json& k) { doubles.knobs(k); }

  // What the recorder was asked, in order: "launch" for a new recorder, else the request
  // name; status checks left out.
  std::vector<std::string> recorder_actions() const {
    std::vector<std::string> actions;
    for (const auto& argv : doubles.recorder_commands()) {
      if (argv.size() > 2 && argv[2] == "--command=gpu-screen-recorder") {
        actions.push_back("launch");
      } else if (argv.size() > 6 && argv[2] == "--command=gsr-cli" && argv[6] != "status") {
        actions.push_back(argv[6]);
      }
    }
    return actions;
  }

  // Title and body of every notification sent.
  std::vector<std::pair<std::string, std::string>> notifications() const {
    return doubles.notifications();
  }

  // Runs the main loop until the hooks have seen the event `n` times.
  void run_until_count(const std::string& event, int n,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    ASSERT_TRUE(loop.run_until([&] { return count(event) >= n; }, timeout)) << event;
  }
  // Forgets what the recorder and notify-send were asked so far.
  void clear_logs() {
    std::ofstream(doubles.recorder_log(), std::ios::trunc);
    std::ofstream(doubles.notify_log(), std::ios::trunc);
  }
  int count(const std::string& event) const {
    return static_cast<int>(std::count(events.begin(), events.end(), event));
  }

  void record(std::string e) {
    EXPECT_TRUE(loop.is_main_thread()) << e << " ran off the main loop";
    events.push_back(std::move(e));
  }

  // The window's calls under the names the tests use.
  FakeWindow::Record window_calls() {
    return [this](const std::string& call) {
      record(call == "refresh_status" ? "tick" : call == "session_changed" ? "session_ui" : call);
    };
  }

  // The policy's own displays, with their values.
  class PolicyWindow : public FakeWindow {
   public:
    explicit PolicyWindow(PolicyTest& test) : FakeWindow(test.window_calls()), test_(test) {}
    void show_waiting(const StatusView& v) override {
      test_.record("waiting:" + v.pill_text + "|" + v.detail + (v.switch_off ? "|off" : ""));
    }
    void set_pill(PillState s, const std::string& text) override {
      test_.record(std::string("pill:") + pill_class(s) + ":" + text);
    }
    // Handed on as the window does.
    void replay_started() override {
      test_.record("replay_started");
      test_.policy.replay_started();
    }
    // The window asks for the storage space after the first decision when it has destinations.
    void policy_decided() override {
      if (test_.has_targets) test_.record("space");
    }

   private:
    PolicyTest& test_;
  };

  PathSandbox sandbox;
  TempDir tmp;
  Doubles doubles{sandbox, tmp.path()};
  Config cfg;
  Engine engine{cfg, QUICK_ENGINE};
  ForegroundState fg;
  FakeScreen screen;
  std::vector<std::string> events;  // main loop only
  PolicyWindow loop{*this};
  bool has_targets = false;
  DiskGuard disk{cfg};
  ReplayPolicy policy{engine, cfg, fg, [this] { return screen.read(); }, loop, loop, loop, disk};
};

}  // namespace rewindo::test
