#include "ui/main_loop.h"

#include <glib.h>

#include <iostream>
#include <memory>

namespace rewindo::ui {

namespace {

gboolean run_posted(gpointer data) {
  std::unique_ptr<Task> task(static_cast<Task*>(data));
  try {
    (*task)();
  } catch (const std::exception& e) {
    std::cerr << "rewindo: " << e.what() << std::endl;
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

void post_to_main(Task task) { g_idle_add(run_posted, new Task(std::move(task))); }

PostFn MainLoopInbox::poster() const {
  return [alive = std::weak_ptr<const char>(alive_)](Task task) {
    // Checked on the main loop, where the owner is destroyed too: it cannot go between the check
    // and the task.
    post_to_main([alive, task = std::move(task)] {
      if (!alive.expired()) task();
    });
  };
}

}  // namespace rewindo::ui
