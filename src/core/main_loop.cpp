/*
 * Builds repetition from one-shot posts: each step runs the task, then posts its successor.
 */
#include "core/main_loop.h"

namespace rewindo {

struct Repeating::Schedule {
  MainLoop& loop;
  std::chrono::milliseconds every;
  Task task;
  bool stopped = false;
};

Repeating::Repeating(MainLoop& loop, std::chrono::milliseconds every, Task task)
    : Repeating(loop, every, every, std::move(task)) {}

Repeating::Repeating(MainLoop& loop, std::chrono::milliseconds first,
                     std::chrono::milliseconds every, Task task)
    : schedule_(std::make_shared<Schedule>(Schedule{loop, every, std::move(task)})) {
  arm(schedule_, first);
}

// The armed step keeps the schedule alive; once stopped, it neither runs nor arms again.
Repeating::~Repeating() { schedule_->stopped = true; }

void Repeating::arm(const std::shared_ptr<Schedule>& schedule, std::chrono::milliseconds delay) {
  schedule->loop.post_after(delay, [schedule] {
    if (schedule->stopped) return;
    // Even if the task destroys its Repeating, the captured pointer keeps the schedule valid.
    schedule->task();
    // The delay counts from the task's end: 100 ms after a 30 ms task puts starts at least 130 ms
    // apart.
    arm(schedule, schedule->every);
  });
}

}  // namespace rewindo
