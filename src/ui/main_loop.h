// The one way work reaches the main loop, from any thread.
#pragma once

#include "core/async.h"

namespace rewindo::ui {

// Queues the task as a GLib idle callback (g_idle_add is safe from any thread); it runs once
// on the main loop. An error it throws is written to standard error, never into GLib.
void post_to_main(Task task);

}  // namespace rewindo::ui
