// Whether the desktop shows StatusNotifier items (KDE, GNOME with the AppIndicator extension,
// ...): asked of the session bus's StatusNotifierWatcher.
#pragma once

#include <giomm.h>

#include <chrono>
#include <functional>

namespace rewindo::ui {

// True when a watcher owns its name on the session bus and reports a registered host. A
// missing bus, watcher or answer within `timeout` counts as no host.
bool status_notifier_host_present(std::chrono::milliseconds timeout);

// Calls `on_host` on the main loop when a host registers with the watcher later on
// (a panel started after the program, as at the start of a session).
class StatusNotifierHostWatch {
 public:
  explicit StatusNotifierHostWatch(std::function<void()> on_host);
  ~StatusNotifierHostWatch();
  StatusNotifierHostWatch(const StatusNotifierHostWatch&) = delete;
  StatusNotifierHostWatch& operator=(const StatusNotifierHostWatch&) = delete;

 private:
  Glib::RefPtr<Gio::DBus::Connection> bus_;
  guint subscription_ = 0;
};

}  // namespace rewindo::ui
