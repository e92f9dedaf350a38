/*
 * Keeps a script loaded in KWin and serves the last window it reported, falling back to another
 * source while KWin tells nothing. When KWin appears on the bus, its owner name is stored and the
 * script is written, loaded and started, each step following from the reply to the one before; the
 * script's first call then ends the wait. A failure at any step, or KWin leaving, switches
 * readings to the fallback until the script calls again. Replies and method calls hold only weak
 * references to the shared state, so they may arrive after the watcher is gone.
 */
#include "fullscreen/kwin_watcher.h"

#include <gio/gio.h>

#include <cstdlib>
#include <mutex>

#include "core/gio_callbacks.h"
#include "core/json_file.h"
#include "core/log.h"
#include "fullscreen/fullscreen_watcher.h"
#include "fullscreen/kwin_script.h"

namespace rewindo {

namespace {

constexpr const char* SCRIPTING_PATH = "/Scripting";
constexpr const char* SCRIPTING_INTERFACE = "org.kde.kwin.Scripting";
constexpr std::chrono::milliseconds KWIN_TIMEOUT{5000};

constexpr const char* LIMITED_TITLE = "Detecção de tela cheia limitada";
constexpr const char* LIMITED_BODY =
    "O KWin não informa a janela ativa ao Rewindo: o replay automático só percebe jogos em tela "
    "cheia que rodam no XWayland (X11).";

}  // namespace

// The mutex covers just what active_info() reads, since that may run on any thread. It is held for
// short assignments and for creating the fallback, never while the fallback is being read.
struct KWinWatcher::State : std::enable_shared_from_this<State> {
  GDBusConnection* bus = nullptr;
  Parts parts;
  GCancellable* cancel = g_cancellable_new();
  GDBusNodeInfo* receiver = nullptr;
  guint object = 0;
  guint name_watch = 0;
  guint first_call_timer = 0;
  std::string owner;     // KWin's unique name while it is on the bus
  unsigned attempt = 0;  // the load in progress; answers to earlier ones are dropped
  bool loaded = false;   // KWin holds the script
  bool told = false;     // the notification is shown once

  std::mutex mutex;
  bool from_kwin = false;                      // guarded by mutex
  ActiveWindowInfo reading;                    // guarded by mutex
  std::shared_ptr<FullscreenSource> fallback;  // guarded by mutex

  ~State();
  void load();
  void loaded_as(int id);
  void fail(const std::string& reason);
  void heard(const ActiveWindowInfo& info);
  void appeared(const std::string& new_owner);
  void vanished();
  void stop_waiting();
  ActiveWindowInfo active_info();
};

namespace {

using State = KWinWatcher::State;
using Weak = std::weak_ptr<State>;
using Reply = std::function<void(State&, GVariant* reply, const GError* error)>;

// An answer of KWin on its way, to the load it belongs to.
struct Pending {
  Weak state;
  unsigned attempt;
  Reply done;
};

// Takes back ownership of the Pending, so it is freed even when the state is gone or the answer is
// stale. The reply and error are released here too; a callback must copy what it wants to keep.
void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  auto state = pending->state.lock();
  // Example: a load sends its calls as attempt 1, KWin leaves (2) and returns (3); a late answer
  // marked 1 no longer matches and is dropped.
  if (state && state->attempt == pending->attempt) pending->done(*state, reply, error);
  if (reply) g_variant_unref(reply);
  if (error) g_error_free(error);
}

// The attempt number is taken when the call is sent, so load() must raise it first. KWin is never
// started by a call, and the state's cancellable ends calls still open at destruction.
void call_scripting(State& state, const char* method, GVariant* params, Reply done) {
  g_dbus_connection_call(state.bus, KWIN_SERVICE, SCRIPTING_PATH, SCRIPTING_INTERFACE, method,
                         params, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                         static_cast<int>(state.parts.timeout.count()), state.cancel, on_reply,
                         new Pending{state.weak_from_this(), state.attempt, std::move(done)});
}

// Not waited for: at the end, or for a script a run before us may have left.
void unload_script(GDBusConnection* bus) {
  g_dbus_connection_call(bus, KWIN_SERVICE, SCRIPTING_PATH, SCRIPTING_INTERFACE, "unloadScript",
                         g_variant_new("(s)", KWIN_SCRIPT_NAME), nullptr,
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
}

// The script's calls. Only KWin may tell.
void on_method_call(GDBusConnection*, const char* sender, const char*, const char*, const char*,
                    GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
  auto state = static_cast<Weak*>(data)->lock();
  // The owner is empty while KWin is away, and no sender equals an empty name, so calls are then
  // refused as well.
  if (!state || !sender || state->owner != sender) {
    g_dbus_method_invocation_return_dbus_error(
        invocation, "org.freedesktop.DBus.Error.AccessDenied", "only KWin tells the active window");
    return;
  }
  gboolean fullscreen = FALSE;
  const char* resource_class = nullptr;
  const char* caption = nullptr;
  // The & in the format borrows the strings from params instead of copying them; kwin_reading
  // makes the copies that outlive this call.
  g_variant_get(params, "(b&s&s)", &fullscreen, &resource_class, &caption);
  state->heard(kwin_reading(fullscreen, resource_class, caption));
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

const GDBusInterfaceVTable RECEIVER_VTABLE = {on_method_call, nullptr, nullptr, {}};

// A failed or timed-out query counts as no owner.
bool has_owner(GDBusConnection* bus, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
      static_cast<int>(KWIN_TIMEOUT.count()), nullptr, nullptr);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

}  // namespace

// The bus reference goes last because the steps before it still use the connection. Cancelled
// calls still reach on_reply, where the expired weak reference makes them do nothing but free
// their data.
State::~State() {
  g_cancellable_cancel(cancel);
  stop_waiting();
  if (loaded && !owner.empty()) {
    unload_script(bus);
    // The unload call is only queued until flushed; without this the process could exit and leave
    // the script running in KWin.
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
  if (name_watch != 0) g_bus_unwatch_name(name_watch);
  if (object != 0) g_dbus_connection_unregister_object(bus, object);
  if (receiver) g_dbus_node_info_unref(receiver);
  g_object_unref(cancel);
  g_object_unref(bus);
}

void State::stop_waiting() {
  if (first_call_timer != 0) g_source_remove(first_call_timer);
  first_call_timer = 0;
}

// The script calls us by the connection's unique name: a second instance has its own.
void State::load() {
  ++attempt;
  loaded = false;
  try {
    // The file must be in place before loadScript, which passes KWin its path rather than its
    // text.
    write_file_atomic(parts.script, kwin_script(g_dbus_connection_get_unique_name(bus)),
                      Durability::Renamed);
  } catch (const std::exception& e) {
    fail(std::string("cannot write the script: ") + e.what());
    return;
  }
  // Sent ahead of loadScript on the same connection, so KWin receives it first and a leftover
  // script of this name is gone before the new one loads.
  unload_script(bus);
  call_scripting(*this, "loadScript", g_variant_new("(ss)", parts.script.c_str(), KWIN_SCRIPT_NAME),
                 [](State& s, GVariant* reply, const GError* error) {
                   if (error) {
                     s.fail(std::string("loadScript: ") + error->message);
                     return;
                   }
                   // A reply of an unexpected type leaves -1, which loaded_as() treats as a
                   // refusal.
                   gint32 id = -1;
                   if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(i)")))
                     g_variant_get(reply, "(i)", &id);
                   s.loaded_as(id);
                 });
}

void State::loaded_as(int id) {
  if (id < 0) {
    fail("loadScript refused the script");
    return;
  }
  // Set before the start call is answered: even if starting fails, KWin holds the script and the
  // destructor has to unload it.
  loaded = true;
  call_scripting(*this, "start", nullptr, [](State& s, GVariant*, const GError* error) {
    if (error) s.fail(std::string("start: ") + error->message);
  });
  stop_waiting();
  // A successful start does not prove that the script works, so its first call must come within
  // the timeout.
  first_call_timer = call_once_after(parts.timeout, shared_from_this(), [](State& s) {
    // Cleared first, because fail() calls stop_waiting(), which would otherwise remove the source
    // that is running now.
    s.first_call_timer = 0;
    s.fail("the script never called");
  });
}

void State::fail(const std::string& reason) {
  stop_waiting();
  log("KWin tells no active window (" + reason + "): full screen seen for XWayland windows only");
  {
    std::lock_guard lock(mutex);
    from_kwin = false;
    // Created on the first failure and kept from then on, so later failures reuse it and a healthy
    // KWin never needs it.
    if (!fallback) fallback = parts.fallback();
  }
  if (told) return;
  told = true;
  parts.tell(LIMITED_TITLE, LIMITED_BODY);
}

// A call arriving after a failure, even a late first one, makes KWin the source again; the
// fallback stays but is no longer asked.
void State::heard(const ActiveWindowInfo& info) {
  stop_waiting();
  std::lock_guard lock(mutex);
  from_kwin = true;
  reading = info;
}

void State::appeared(const std::string& new_owner) {
  owner = new_owner;
  load();
}

// Answers still on their way belong to the KWin that went.
void State::vanished() {
  const bool was_there = !owner.empty();
  owner.clear();
  loaded = false;
  // Without a new number, a late error from the departed KWin could report a second failure.
  ++attempt;
  fail(was_there ? "KWin left the session bus" : "KWin is not on the session bus");
}

ActiveWindowInfo State::active_info() {
  std::shared_ptr<FullscreenSource> source;
  {
    std::lock_guard lock(mutex);
    if (from_kwin) return reading;
    // The copied pointer allows the fallback to be read outside the lock, so a slow read does not
    // hold up heard(). With neither source yet, the neutral record is returned.
    source = fallback;
  }
  return source ? source->active_info() : ActiveWindowInfo();
}

KWinWatcher::KWinWatcher(GDBusConnection* bus, Parts parts) : state_(std::make_shared<State>()) {
  State& state = *state_;
  state.bus = G_DBUS_CONNECTION(g_object_ref(bus));
  state.parts = std::move(parts);
  state.receiver = g_dbus_node_info_new_for_xml(kwin_receiver_xml().c_str(), nullptr);
  // The receiver is registered before the name is watched, so it exists by the time a script can
  // call. The heap-allocated weak pointer belongs to the registration, whose destroy callback
  // deletes it.
  state.object = g_dbus_connection_register_object(
      bus, KWIN_RECEIVER_PATH, state.receiver->interfaces[0], &RECEIVER_VTABLE, new Weak(state_),
      [](gpointer data) { delete static_cast<Weak*>(data); }, nullptr);
  state.name_watch = watch_bus_name(bus, KWIN_SERVICE, state_);
}

KWinWatcher::~KWinWatcher() = default;

ActiveWindowInfo KWinWatcher::active_info() { return state_->active_info(); }

std::unique_ptr<FullscreenSource> make_kwin_watcher() {
  // Null makes the caller try its next source, so the bus is not contacted outside KDE.
  if (!names_kde(std::getenv("XDG_CURRENT_DESKTOP"))) return nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return nullptr;
  std::unique_ptr<FullscreenSource> watcher;
  if (has_owner(bus, KWIN_SERVICE)) {
    watcher = std::make_unique<KWinWatcher>(
        bus, KWinWatcher::Parts{
                 paths().cache / "kwin-fullscreen.js",
                 [] { return std::make_unique<FullscreenWatcher>(); },
                 [](const std::string& title, const std::string& body) { notify(title, body); },
                 KWIN_TIMEOUT});
  } else {
    log("KDE Plasma without KWin on the session bus");
  }
  // The watcher took its own reference in its constructor; this drops the one from g_bus_get_sync
  // on both paths.
  g_object_unref(bus);
  return watcher;
}

}  // namespace rewindo
