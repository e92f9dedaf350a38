// The one way work reaches the main loop, from any thread.
#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "core/async.h"
#include "core/main_loop.h"

namespace rewindo::ui {

// Queues the task as a GLib idle callback (g_idle_add is safe from any thread); it runs once
// on the main loop. An error it throws is written to standard error, never into GLib.
void post_to_main(Task task);

// The GLib main loop as the plain subsystems reach it: `post` is post_to_main, `post_after` a
// GLib timeout of the same kind.
MainLoop& main_loop();

// Where the results of workers reach one window or widget, which keeps it as a member: what is
// handed to it runs on the main loop while its owner lives, and is dropped (on the main loop)
// once the owner is gone. Made and destroyed on the main thread.
class MainLoopInbox : public MainLoop {
 public:
  MainLoopInbox() = default;
  MainLoopInbox(const MainLoopInbox&) = delete;
  MainLoopInbox& operator=(const MainLoopInbox&) = delete;

  // Any thread, while the inbox lives (a worker that may outlive it takes a callback).
  void post(Task task) override;
  void post_after(std::chrono::milliseconds delay, Task task) override;

  // A callback for a worker: called on any thread, even once the inbox is gone, it hands copies
  // of its arguments to `handler` on the main loop while the inbox lives.
  template <typename... Args, typename Handler>
  std::function<void(Args...)> callback(Handler handler) const {
    return [alive = std::weak_ptr<const char>(alive_), handler = std::move(handler)](Args... args) {
      post_to_main(while_alive(
          alive, [handler, ... values = std::decay_t<Args>(std::forward<Args>(args))]() mutable {
            handler(std::move(values)...);
          }));
    };
  }

 private:
  // Checked on the main loop, where the owner is destroyed too: it cannot go between the check
  // and the task.
  static Task while_alive(std::weak_ptr<const char> alive, Task task);

  std::shared_ptr<const char> alive_ = std::make_shared<const char>();
};

}  // namespace rewindo::ui
