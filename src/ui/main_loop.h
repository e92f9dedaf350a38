// The one way work reaches the main loop, from any thread.
#pragma once

#include "core/async.h"
#include "core/main_loop.h"

namespace rewindo::ui {

// Queues the task as a GLib idle callback (g_idle_add is safe from any thread); it runs once
// on the main loop. An error it throws is written to standard error, never into GLib.
void post_to_main(Task task);

// The GLib main loop as the plain subsystems reach it: `post` is post_to_main, `post_after` a
// GLib timeout of the same kind.
MainLoop& main_loop();

}  // namespace rewindo::ui
