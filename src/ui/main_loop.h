// The one way work reaches the main loop, from any thread.
#pragma once

#include "core/async.h"

namespace rewindo::ui {

// Queues the task as a GLib idle callback (g_idle_add is safe from any thread); it runs once
// on the main loop. An error it throws is written to standard error, never into GLib.
void post_to_main(Task task);

// Deletes the object on a later turn of the main loop: for a menu or dialog whose own handler
// may still be running when it is done with.
template <typename T>
void delete_later(T* object) {
  post_to_main([object] { delete object; });
}

}  // namespace rewindo::ui
