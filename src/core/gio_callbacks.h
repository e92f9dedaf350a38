// GLib callbacks for an object that may go before them: each holds it weakly and does nothing
// once it is gone. GIO only.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <memory>
#include <type_traits>

namespace rewindo {

// Calls `target->appeared(owner)` and `target->vanished()` as the name gains and loses its owner,
// on the calling thread's default main context, for as long as `target` lives. Returns the
// watch's id for g_bus_unwatch_name.
template <typename T>
guint watch_bus_name(GDBusConnection* bus, const char* name, const std::shared_ptr<T>& target) {
  using Weak = std::weak_ptr<T>;
  return g_bus_watch_name_on_connection(
      bus, name, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char* owner, gpointer data) {
        if (auto t = static_cast<Weak*>(data)->lock()) t->appeared(owner);
      },
      [](GDBusConnection*, const char*, gpointer data) {
        if (auto t = static_cast<Weak*>(data)->lock()) t->vanished();
      },
      new Weak(target), [](gpointer data) { delete static_cast<Weak*>(data); });
}

// Calls `fire(*target)` once after `delay` on the calling thread's default main context, unless
// `target` is gone by then. Returns the source's id for g_source_remove.
template <typename T>
guint call_once_after(std::chrono::milliseconds delay, const std::shared_ptr<T>& target,
                      std::type_identity_t<void (*)(T&)> fire) {
  struct Call {
    std::weak_ptr<T> target;
    void (*fire)(T&);
  };
  return g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
      [](gpointer data) {
        const auto* call = static_cast<Call*>(data);
        if (auto t = call->target.lock()) call->fire(*t);
        return G_SOURCE_REMOVE;
      },
      new Call{target, fire}, [](gpointer data) { delete static_cast<Call*>(data); });
}

}  // namespace rewindo
