// The main loop of plain tests: tasks posted from any thread wait until the test thread runs them.
#pragma once

#include <deque>
#include <mutex>

#include "core/async.h"
#include "support/test_env.h"

namespace rewindo::test {

class PostedTasks {
 public:
  PostFn post_fn() {
    return [this](Task t) {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(t));
    };
  }
  void run_pending() {
    std::deque<Task> batch;
    {
      std::lock_guard lock(mutex_);
      batch.swap(tasks_);
    }
    for (auto& t : batch) t();
  }
  // Runs posted tasks until the predicate holds or the time-out passes.
  bool run_until(const std::function<bool()>& pred,
                 std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    return wait_until([&] { return run_pending(), pred(); }, timeout);
  }

 private:
  std::mutex mutex_;
  std::deque<Task> tasks_;
};

}  // namespace rewindo::test
