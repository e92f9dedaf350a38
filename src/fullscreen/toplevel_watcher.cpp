/*
 * Follows the compositor's toplevels over a Wayland connection and keeps the latest reading ready
 * for other threads. The constructor connects, binds the manager and collects the first toplevels
 * on the calling thread, then starts a thread that runs the event loop. There the listener
 * callbacks fill the ToplevelList, and a done, closed or finished event publishes a new reading
 * under the mutex that active_info also takes. The destructor wakes and joins the thread before
 * the connection is torn down.
 */
#include "fullscreen/toplevel_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "core/log.h"
#include "fullscreen/toplevel_list.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

namespace rewindo {

namespace {

// Version 2 brought the full-screen state.
constexpr std::uint32_t MIN_VERSION = 2;
// The bind uses the lower of this and the advertised version. HANDLE_LISTENER has a handler for
// each event up to version 3, including parent, so a higher bind could bring events without one.
constexpr std::uint32_t MAX_VERSION = 3;

}  // namespace

struct ToplevelWatcher::Connection {
  ToplevelWatcher* owner = nullptr;
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  zwlr_foreign_toplevel_manager_v1* manager = nullptr;
  std::map<zwlr_foreign_toplevel_handle_v1*, ToplevelList::Id> handles;
  ToplevelList::Id next_id = 1;
  ToplevelList list;

  // The proxies belong to the display, so they go before the disconnect. The null checks allow for
  // a constructor that returned partway.
  ~Connection() {
    for (const auto& [handle, id] : handles) zwlr_foreign_toplevel_handle_v1_destroy(handle);
    if (manager) zwlr_foreign_toplevel_manager_v1_destroy(manager);
    if (registry) wl_registry_destroy(registry);
    if (display) wl_display_disconnect(display);
  }

  ToplevelList::Id id_of(zwlr_foreign_toplevel_handle_v1* handle) const {
    const auto found = handles.find(handle);
    // Ids start at 1, so 0 can stand for a handle that is not in the map.
    return found == handles.end() ? 0 : found->second;
  }
  // The manager's and handles' events come only during a dispatch, which only the
  // connection's thread runs once it started (the constructor's before that).
  void changed() {
    // There is no owner during the constructor's roundtrips: events then only fill the list, and
    // the constructor takes the first reading itself.
    if (owner) owner->publish(list.reading());
  }
};

namespace {

using Connection = ToplevelWatcher::Connection;

Connection& connection(void* data) { return *static_cast<Connection*>(data); }

void on_title(void* data, zwlr_foreign_toplevel_handle_v1* handle, const char* title) {
  Connection& c = connection(data);
  c.list.set_title(c.id_of(handle), title ? title : "");
}

void on_app_id(void* data, zwlr_foreign_toplevel_handle_v1* handle, const char* app_id) {
  Connection& c = connection(data);
  c.list.set_app_id(c.id_of(handle), app_id ? app_id : "");
}

void on_output(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}

void on_state(void* data, zwlr_foreign_toplevel_handle_v1* handle, wl_array* state) {
  Connection& c = connection(data);
  // The array's size is in bytes: 8 bytes hold two values.
  c.list.set_state(c.id_of(handle), toplevel_state(static_cast<const std::uint32_t*>(state->data),
                                                   state->size / sizeof(std::uint32_t)));
}

void on_done(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
  Connection& c = connection(data);
  c.list.done(c.id_of(handle));
  c.changed();
}

void on_closed(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
  Connection& c = connection(data);
  c.list.closed(c.id_of(handle));
  // Taken out of the map as well, or ~Connection would destroy the handle a second time.
  c.handles.erase(handle);
  zwlr_foreign_toplevel_handle_v1_destroy(handle);
  c.changed();
}

void on_parent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}

const zwlr_foreign_toplevel_handle_v1_listener HANDLE_LISTENER = {
    .title = on_title,
    .app_id = on_app_id,
    .output_enter = on_output,
    .output_leave = on_output,
    .state = on_state,
    .done = on_done,
    .closed = on_closed,
    .parent = on_parent,
};

void on_toplevel(void* data, zwlr_foreign_toplevel_manager_v1*,
                 zwlr_foreign_toplevel_handle_v1* handle) {
  Connection& c = connection(data);
  // The id and the listener are set within this event, before the handle's own events are
  // dispatched; libwayland discards events for a proxy without a listener.
  c.handles[handle] = c.next_id++;
  zwlr_foreign_toplevel_handle_v1_add_listener(handle, &HANDLE_LISTENER, &c);
}

void on_finished(void* data, zwlr_foreign_toplevel_manager_v1* manager) {
  Connection& c = connection(data);
  log("the compositor ended its list of windows: no full screen seen from now on");
  zwlr_foreign_toplevel_manager_v1_destroy(manager);
  // Null keeps ~Connection from destroying the manager again.
  c.manager = nullptr;
  c.list = ToplevelList();
  c.changed();
}

const zwlr_foreign_toplevel_manager_v1_listener MANAGER_LISTENER = {
    .toplevel = on_toplevel,
    .finished = on_finished,
};

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
               std::uint32_t version) {
  Connection& c = connection(data);
  if (c.manager || std::strcmp(interface, zwlr_foreign_toplevel_manager_v1_interface.name) != 0 ||
      version < MIN_VERSION)
    return;
  c.manager = static_cast<zwlr_foreign_toplevel_manager_v1*>(
      wl_registry_bind(registry, name, &zwlr_foreign_toplevel_manager_v1_interface,
                       std::min(version, MAX_VERSION)));
  zwlr_foreign_toplevel_manager_v1_add_listener(c.manager, &MANAGER_LISTENER, &c);
}

void on_global_remove(void*, wl_registry*, std::uint32_t) {}

// Dispatches what is queued until the next read can be prepared; false when the connection
// failed.
bool prepare_read(wl_display* display) {
  // Once this succeeds, the caller owes a wl_display_read_events or a wl_display_cancel_read; each
  // path through the loop in run makes one of these calls.
  while (wl_display_prepare_read(display) != 0) {
    if (wl_display_dispatch_pending(display) < 0) return false;
  }
  return true;
}

const wl_registry_listener REGISTRY_LISTENER = {
    .global = on_global,
    .global_remove = on_global_remove,
};

}  // namespace

ToplevelWatcher::ToplevelWatcher() : wl_(std::make_unique<Connection>()) {
  Connection& c = *wl_;
  c.display = wl_display_connect(nullptr);
  if (!c.display) return;
  c.registry = wl_display_get_registry(c.display);
  // on_global sends the bind while the first roundtrip is dispatched, so a second one is needed to
  // wait for the toplevels. A manager still null after the first means that no suitable one was
  // offered.
  wl_registry_add_listener(c.registry, &REGISTRY_LISTENER, &c);
  // The globals, then the toplevels open now with their details.
  if (wl_display_roundtrip(c.display) < 0 || !c.manager || wl_display_roundtrip(c.display) < 0)
    return;
  reading_ = c.list.reading();
  stop_.reset(eventfd(0, EFD_CLOEXEC));
  if (!stop_.valid()) return;
  c.owner = this;
  ok_ = true;
  thread_ = std::thread([this] { run(); });
}

ToplevelWatcher::~ToplevelWatcher() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    // Raises the eventfd's counter, which makes it readable and ends the endless poll. The join
    // has to finish before the members go, since run uses wl_, stop_ and mutex_.
    [[maybe_unused]] const ssize_t written = ::write(stop_.get(), &one, sizeof one);
    thread_.join();
  }
}

ActiveWindowInfo ToplevelWatcher::active_info() {
  std::lock_guard lock(mutex_);
  return reading_;
}

void ToplevelWatcher::publish(const ActiveWindowInfo& reading) {
  std::lock_guard lock(mutex_);
  reading_ = reading;
}

void ToplevelWatcher::run() {
  wl_display* display = wl_->display;
  pollfd fds[2] = {{wl_display_get_fd(display), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
  while (prepare_read(display)) {
    // Sends requests the callbacks queued, such as handle destroys, before a wait that has no
    // timeout.
    wl_display_flush(display);
    if (::poll(fds, 2, -1) < 0) {
      wl_display_cancel_read(display);
      if (errno == EINTR) continue;
      break;
    }
    // A requested stop returns without touching the reading; the breaks below lead to the neutral
    // reading instead.
    if (fds[1].revents) {
      wl_display_cancel_read(display);
      return;
    }
    if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0) break;
  }
  log("lost the connection to the compositor: no full screen seen from now on");
  publish(ActiveWindowInfo());
}

}  // namespace rewindo
