// The window as the plain subsystems see it (all their ports), with a main loop that runs
// posted tasks on the test thread: tasks posted from any thread wait until run_pending or
// run_until. The loop's clock is the steady clock, moved ahead by pass_time. The main-loop calls
// are recorded by name; a test that wants their values overrides them.
#pragma once

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cloud/catalogue.h"
#include "cloud/item_actions.h"
#include "cloud/provider_login.h"
#include "cloud/uploader.h"
#include "core/library_events.h"
#include "core/main_loop.h"
#include "fullscreen/replay_policy.h"
#include "fullscreen/status_refresh.h"
#include "support/test_env.h"

namespace rewindo::test {

class FakeWindow : public MainLoop,
                   public LibraryEvents,
                   public PolicyDisplay,
                   public StatusDisplay,
                   public SpaceDisplay,
                   public ItemDisplay,
                   public LoginDisplay,
                   public UploadsDisplay {
 public:
  // Hears each window call by name, on the test thread.
  using Record = std::function<void(const std::string&)>;

  explicit FakeWindow(Record record = {}) : record_(std::move(record)) {}

  void post(Task task) override {
    std::lock_guard lock(mutex_);
    queue_.push_back({now_locked(), std::move(task)});
  }
  // Waits in the queue until its time has come.
  void post_after(std::chrono::milliseconds delay, Task task) override {
    std::lock_guard lock(mutex_);
    queue_.push_back({now_locked() + delay, std::move(task)});
  }
  // The uploads' window: all of it this one.
  UploadService::Window uploads_window() { return {*this, *this, *this}; }

  // Any thread: nothing recorded here.
  void recorded(const std::optional<std::string>&, MediaKind, const AppName&) override {}
  void refresh_library() override { called("refresh_library"); }
  void keep_library_size() override { called("keep_library_size"); }
  void refresh_status() override { called("refresh_status"); }
  void session_changed() override { called("session_changed"); }
  void replay_started() override { called("replay_started"); }
  void show_waiting(const StatusView&) override { called("show_waiting"); }
  void set_pill(PillState, const std::string&) override { called("set_pill"); }
  void policy_decided() override { called("policy_decided"); }
  void show_status(const StatusView&) override { called("show_status"); }
  void set_switch(bool) override { called("set_switch"); }
  void show_space(const std::string&) override { called("show_space"); }
  void link_ready(const std::string&, const std::string&, const std::string&) override {
    called("link_ready");
  }
  void link_copied(const std::string&) override { called("link_copied"); }
  void selection_deleted() override { called("selection_deleted"); }
  void show_login_link(const std::string&) override { called("show_login_link"); }
  void login_finished(const LoginResult&) override { called("login_finished"); }
  void show_uploads(const UploadsView&) override { called("show_uploads"); }

  bool run_until(const std::function<bool()>& pred,
                 std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    return wait_until([&] { return run_pending(), pred(); }, timeout);
  }
  // Runs the tasks whose time has come, in the order posted.
  void run_pending() {
    std::deque<Task> tasks;
    {
      std::lock_guard lock(mutex_);
      const auto now = now_locked();
      for (auto it = queue_.begin(); it != queue_.end();) {
        if (it->first > now) {
          ++it;
          continue;
        }
        tasks.push_back(std::move(it->second));
        it = queue_.erase(it);
      }
    }
    for (auto& t : tasks) {
      t();
      ++ran_;
    }
  }
  // Moves the loop's clock ahead, then runs what came due (and what that posts without a
  // delay); a task posted with a delay meanwhile counts it from the new time.
  void pass_time(std::chrono::milliseconds time) {
    {
      std::lock_guard lock(mutex_);
      ahead_ += time;
    }
    for (int before = -1; before != ran_;) {
      before = ran_;
      run_pending();
    }
  }
  // Runs posted tasks for a while: long enough for a stray worker to show itself.
  void settle() {
    run_until([] { return false; }, std::chrono::milliseconds(400));
  }
  int ran() const { return ran_; }
  bool is_main_thread() const { return std::this_thread::get_id() == main_; }

  // The window calls so far, in order, and how often one was made.
  const std::vector<std::string>& calls() const { return calls_; }
  int count(const std::string& call) const {
    return static_cast<int>(std::count(calls_.begin(), calls_.end(), call));
  }
  void forget_calls() { calls_.clear(); }

 protected:
  void called(const std::string& name) {
    calls_.push_back(name);
    if (record_) record_(name);
  }

 private:
  using Clock = std::chrono::steady_clock;

  Clock::time_point now_locked() const { return Clock::now() + ahead_; }

  Record record_;
  std::thread::id main_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::deque<std::pair<Clock::time_point, Task>> queue_;
  Clock::duration ahead_{0};        // guarded by mutex_
  int ran_ = 0;                     // test thread only
  std::vector<std::string> calls_;  // test thread only
};

}  // namespace rewindo::test
