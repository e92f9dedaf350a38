// Background work and the way its results travel back to the main loop.
#pragma once

#include <functional>
#include <string>

namespace rewindo {

using Task = std::function<void()>;

// Hands a task to the main loop; safe from any thread. The GTK half provides the real one
// (src/ui/main_loop.h); tests pass their own.
using PostFn = std::function<void(Task)>;

// Runs the task on a short-lived thread that is never joined. An error that reaches its top
// ends that thread alone; its text goes to standard error.
void run_in_background(const std::string& name, Task task);

}  // namespace rewindo
