// The main loop as the plain subsystems reach it. The GTK half implements it once
// (src/ui/main_loop.h); tests pass a fake that runs the tasks on the test thread.
#pragma once

#include <chrono>
#include <memory>

#include "core/async.h"

namespace rewindo {

class MainLoop {
 public:
  virtual ~MainLoop() = default;

  // Any thread: runs the task once on the main loop.
  virtual void post(Task task) = 0;
  // Any thread: the same, not before `delay` has passed.
  virtual void post_after(std::chrono::milliseconds delay, Task task) = 0;
};

// A task run on the main loop every `every` (the first time after `first`, by default `every`
// as well) until this object goes. Main loop only.
class Repeating {
 public:
  Repeating(MainLoop& loop, std::chrono::milliseconds every, Task task);
  Repeating(MainLoop& loop, std::chrono::milliseconds first, std::chrono::milliseconds every,
            Task task);
  ~Repeating();
  Repeating(const Repeating&) = delete;
  Repeating& operator=(const Repeating&) = delete;

 private:
  struct Schedule;
  static void arm(const std::shared_ptr<Schedule>& schedule, std::chrono::milliseconds delay);

  std::shared_ptr<Schedule> schedule_;
};

}  // namespace rewindo
