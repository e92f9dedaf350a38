// Background work and the way its results travel back to the main loop.
#pragma once

#include <functional>
#include <string>

namespace rewindo {

using Task = std::function<void()>;

// Starts a task on a thread of its own. The subsystems that start workers take one, so that
// tests can run the work when they choose; left empty, it stands for `on_own_thread`.
using Spawn = std::function<void(Task)>;

// Runs the task when leaving the scope, also when an error ends the worker.
struct Finally {
  Task task;
  ~Finally() { task(); }
};

// Runs the task on a short-lived thread that is never joined. An error that reaches its top
// ends that thread alone; its text goes to standard error.
void run_in_background(const std::string& name, Task task);

// `spawn`, or when it is empty a Spawn that runs each task through run_in_background under
// `name`.
Spawn or_own_thread(Spawn spawn, const std::string& name);

}  // namespace rewindo
