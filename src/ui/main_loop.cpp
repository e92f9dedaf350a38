/*
 * Turns tasks from any thread into GLib sources that run once on the main loop. Each task travels
 * as a heap pointer that run_posted takes back; an inbox first wraps its tasks in a check, made
 * when they run, that it still lives.
 */
#include "ui/main_loop.h"

#include <glib.h>

#include <iostream>
#include <memory>

namespace rewindo::ui {

namespace {

gboolean run_posted(gpointer data) {
  // Owns the task from here, so it is freed even when it throws.
  std::unique_ptr<Task> task(static_cast<Task*>(data));
  try {
    (*task)();
  } catch (const std::exception& e) {
    std::cerr << "rewindo: " << e.what() << std::endl;
  }
  // Kept, the source would run again with a freed task.
  return G_SOURCE_REMOVE;
}

class GlibMainLoop : public MainLoop {
 public:
  void post(Task task) override { post_to_main(std::move(task)); }
  // g_timeout_add, like g_idle_add, is safe from any thread.
  void post_after(std::chrono::milliseconds delay, Task task) override {
    // A negative delay must not reach the cast: -1 would become 4294967295 ms.
    if (delay.count() <= 0) {
      post_to_main(std::move(task));
      return;
    }
    g_timeout_add(static_cast<guint>(delay.count()), run_posted, new Task(std::move(task)));
  }
};

}  // namespace

void post_to_main(Task task) { g_idle_add(run_posted, new Task(std::move(task))); }

MainLoop& main_loop() {
  // Never destroyed: a worker that outlives main() may still post through it while the process
  // exits.
  static GlibMainLoop* const loop = new GlibMainLoop();
  return *loop;
}

Task MainLoopInbox::while_alive(std::weak_ptr<const char> alive, Task task) {
  return [alive = std::move(alive), task = std::move(task)] {
    if (!alive.expired()) task();
  };
}

void MainLoopInbox::post(Task task) {
  main_loop().post(while_alive(alive_, std::move(task)));
}

void MainLoopInbox::post_after(std::chrono::milliseconds delay, Task task) {
  main_loop().post_after(delay, while_alive(alive_, std::move(task)));
}

}  // namespace rewindo::ui
