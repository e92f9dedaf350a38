/*
 * Runs a global shortcuts session with the desktop portal over D-Bus. A bind is a chain of
 * asynchronous steps: register the program, create a session, subscribe to its signals and bind
 * the shortcuts, with one timer over the whole chain. The steps share one State, and the signal
 * and answer callbacks here hold it weakly, so a late one finds nothing once it is destroyed.
 * Results leave through PortalEvents, which also tells when a portal under a new owner makes
 * another bind worthwhile.
 */
#include "control/portal_shortcuts.h"

#include <gio/gio.h>

#include "core/gio_callbacks.h"
#include "core/portal_request.h"

namespace rewindo {

namespace {

constexpr const char* SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts";
// The desktop entry's id, for the registry of host applications of newer portals.
constexpr const char* DESKTOP_ENTRY_ID = "app.rewindo.rewindo";
// How long a request is listened to after the bind gave up on it: a grant the user gives in the
// desktop's dialog after the fallback started still takes the keys back from the daemon.
constexpr std::chrono::minutes LATE_ANSWER{10};

}  // namespace

struct PortalShortcuts::State : std::enable_shared_from_this<State> {
  GDBusConnection* bus = nullptr;
  PortalEvents events;
  std::chrono::milliseconds timeout{};
  // Covers the Register call only; the later requests are dropped by resetting `request`.
  GCancellable* cancel = g_cancellable_new();
  guint name_watch = 0;
  std::string owner;       // the portal's unique name while it is on the bus
  bool binding = false;    // a bind waits for its answer
  bool settled = false;    // a bind was answered or failed
  std::string settled_by;  // the owner then ("" when the portal was missing)
  unsigned attempt = 0;    // the bind in progress; a registry answer to an earlier one is dropped
  // The session's object path, empty while there is none. Signal handlers compare against it to
  // ignore other sessions.
  std::string session;
  guint activated_signal = 0, changed_signal = 0;
  guint timer = 0;
  std::unique_ptr<PortalRequest> request;  // CreateSession, then BindShortcuts
  // Kept from bind() because they are sent only after the session has been created.
  std::vector<PortalShortcut> shortcuts;

  ~State();
  void start_timer();
  void create_session();
  void session_created(const PortalAnswer& answer);
  void bind_shortcuts();
  void shortcuts_bound(const PortalAnswer& answer);
  void settle();
  void fail(const std::string& reason);
  void close_session();
  void appeared(const std::string& new_owner);
  void vanished();
  void ask(const char* method, std::function<GVariant*(const std::string& token)> parameters,
           void (State::*answered)(const PortalAnswer&));
};

namespace {

using State = PortalShortcuts::State;
using Weak = std::weak_ptr<State>;
using SignalHandler = std::function<void(State&, GVariant* params)>;

struct Subscription {
  Weak state;
  SignalHandler handler;
};

void on_signal(GDBusConnection*, const char*, const char*, const char*, const char*,
               GVariant* params, gpointer data) {
  auto* subscription = static_cast<Subscription*>(data);
  // The lock also keeps the State alive until the handler returns.
  if (auto state = subscription->state.lock()) subscription->handler(*state, params);
}

// The subscription matches the signal for whatever session it concerns, so each handler must
// compare the session path. GLib owns the Subscription and frees it through the last argument once
// it is unsubscribed.
guint subscribe(State& state, const char* member, SignalHandler handler) {
  return g_dbus_connection_signal_subscribe(
      state.bus, PORTAL_SERVICE, SHORTCUTS, member, PORTAL_PATH, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      on_signal, new Subscription{state.weak_from_this(), std::move(handler)},
      [](gpointer data) { delete static_cast<Subscription*>(data); });
}

void unsubscribe(GDBusConnection* bus, guint& id) {
  if (id != 0) g_dbus_connection_signal_unsubscribe(bus, id);
  // Zeroing the caller's id makes a second call harmless, as when the portal vanishes and a new
  // bind then closes the session.
  id = 0;
}

// The result is a floating reference, which the g_variant_new or builder call it is passed to
// takes over.
GVariant* vardict(std::initializer_list<std::pair<const char*, std::string>> entries) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  for (const auto& [key, value] : entries)
    g_variant_builder_add(&builder, "{sv}", key, g_variant_new_string(value.c_str()));
  return g_variant_builder_end(&builder);
}

// The shortcuts of a Bind answer or of ShortcutsChanged: a(sa{sv}).
std::vector<BoundShortcut> bound_shortcuts(GVariant* list) {
  std::vector<BoundShortcut> bound;
  if (!list || !g_variant_is_of_type(list, G_VARIANT_TYPE("a(sa{sv})"))) return bound;
  GVariantIter iter;
  g_variant_iter_init(&iter, list);
  const char* id = nullptr;
  GVariant* props = nullptr;
  // The loop call releases `props` on each round, and `id` only borrows from the list. Leaving the
  // loop early would require releasing `props` by hand.
  while (g_variant_iter_loop(&iter, "(&s@a{sv})", &id, &props))
    bound.push_back({id, portal_result_string(props, "trigger_description")});
  return bound;
}

// Older portals have no registry: whatever it answers, the bind goes on.
void register_then(State& state, void (*next)(State&)) {
  // Carries the attempt number at the time of the call. If a second bind raises it from 1 to 2
  // while the first Register is pending, the first answer no longer matches and only the second
  // creates a session.
  struct Pending {
    Weak state;
    unsigned attempt;
    void (*next)(State&);
  };
  g_dbus_connection_call(
      state.bus, PORTAL_SERVICE, PORTAL_PATH, "org.freedesktop.host.portal.Registry", "Register",
      g_variant_new("(s@a{sv})", DESKTOP_ENTRY_ID, vardict({})), nullptr, G_DBUS_CALL_FLAGS_NONE,
      static_cast<int>(state.timeout.count()), state.cancel,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        // Must be read before the error is freed below. Cancellation is the one error that stops
        // the chain.
        const bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        if (reply) g_variant_unref(reply);
        if (error) g_error_free(error);
        if (auto s = pending->state.lock(); s && !cancelled && s->attempt == pending->attempt)
          pending->next(*s);
      },
      new Pending{state.weak_from_this(), state.attempt, next});
}

}  // namespace

// The bus reference goes last because close_session() still sends a message and unsubscribes on
// it.
State::~State() {
  g_cancellable_cancel(cancel);
  request.reset();
  close_session();
  if (name_watch != 0) g_bus_unwatch_name(name_watch);
  if (timer != 0) g_source_remove(timer);
  g_object_unref(cancel);
  g_object_unref(bus);
}

// One deadline for the whole bind, whichever request is slow.
void State::start_timer() {
  // Without this the deadline of an earlier bind could fail the new one.
  if (timer != 0) g_source_remove(timer);
  timer = call_once_after(timeout, shared_from_this(), [](State& s) {
    // The source has already fired, so its id is cleared before settle() could try to remove it.
    s.timer = 0;
    // Rounds up to whole seconds: 1500 ms gives (1500 + 999) / 1000 = 2, and 3000 ms gives 3.
    s.fail("sem resposta do portal em " + std::to_string((s.timeout.count() + 999) / 1000) + " s");
  });
}

void State::settle() {
  binding = false;
  settled = true;
  settled_by = owner;
  if (timer != 0) g_source_remove(timer);
  timer = 0;
}

void State::fail(const std::string& reason) {
  // A bind fails at most once: after the deadline has reported it, a late refusal is dropped here.
  if (!binding) return;
  // The state is settled before the event, so a bind started from within the callback is not
  // marked as finished afterwards.
  settle();
  events.failed(reason);
}

void State::close_session() {
  unsubscribe(bus, activated_signal);
  unsubscribe(bus, changed_signal);
  // With no session there is nothing to close. Otherwise the no-auto-start flag below keeps this
  // call from launching a portal just to end a session.
  if (session.empty()) return;
  // Not waited for: the portal ends the session, or is gone with it.
  g_dbus_connection_call(bus, PORTAL_SERVICE, session.c_str(), "org.freedesktop.portal.Session",
                         "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr,
                         nullptr, nullptr);
  session.clear();
}

void State::appeared(const std::string& new_owner) {
  owner = new_owner;
  // If ":1.5" settled the last bind, seeing ":1.5" again does nothing, while ":1.9" after a
  // restart asks for a new bind. During a bind nothing is reported.
  if (settled && !binding && owner != settled_by) events.returned();
}

// No Close is sent, as there is nobody to receive it. A bind in progress is not failed here; its
// timer keeps running.
void State::vanished() {
  owner.clear();
  // Its sessions and requests went with it.
  request.reset();
  session.clear();
  unsubscribe(bus, activated_signal);
  unsubscribe(bus, changed_signal);
}

PortalShortcuts::PortalShortcuts(GDBusConnection* bus, PortalEvents events,
                                 std::chrono::milliseconds timeout)
    : state_(std::make_shared<State>()) {
  state_->bus = G_DBUS_CONNECTION(g_object_ref(bus));
  state_->events = std::move(events);
  state_->timeout = timeout;
  // The state is filled in before it is handed to the watch.
  state_->name_watch = watch_bus_name(bus, PORTAL_SERVICE, state_);
}

PortalShortcuts::~PortalShortcuts() = default;

void PortalShortcuts::bind(std::vector<PortalShortcut> shortcuts) {
  State& state = *state_;
  state.shortcuts = std::move(shortcuts);
  state.request.reset();
  state.close_session();
  // Raised before register_then(), which records the number with its call.
  ++state.attempt;
  state.binding = true;
  state.start_timer();
  register_then(state, [](State& s) { s.create_session(); });
}

// A request of the bind: its answer comes to `answered` unless a newer bind replaced it first.
void State::ask(const char* method, std::function<GVariant*(const std::string& token)> parameters,
                void (State::*answered)(const PortalAnswer&)) {
  request = std::make_unique<PortalRequest>(
      bus, PortalCall{SHORTCUTS, method, std::move(parameters)}, LATE_ANSWER,
      [weak = weak_from_this(), answered](const PortalAnswer& answer) {
        if (auto s = weak.lock()) ((*s).*answered)(answer);
      });
}

void State::create_session() {
  ask(
      "CreateSession",
      [](const std::string& token) {
        return g_variant_new("(@a{sv})", vardict({{"handle_token", token},
                                                  {"session_handle_token", next_handle_token()}}));
      },
      &State::session_created);
}

void State::session_created(const PortalAnswer& answer) {
  if (!answer.granted()) {
    fail(answer.failure);
    return;
  }
  session = portal_result_string(answer.results.get(), "session_handle");
  // The path is used as a D-Bus address and as an "o" value, and both require valid syntax.
  // Clearing a bad one keeps close_session() from calling it.
  if (session.empty() || !g_variant_is_object_path(session.c_str())) {
    session.clear();
    fail("sessão sem endereço");
    return;
  }
  // Both signals are subscribed before BindShortcuts is sent, so an activation or change right
  // after the grant is not missed.
  activated_signal = subscribe(*this, "Activated", [](State& s, GVariant* params) {
    const char *on = nullptr, *id = nullptr;
    // "&" borrows the strings from `params`, and the null pointers skip the timestamp and options.
    g_variant_get(params, "(&o&st@a{sv})", &on, &id, nullptr, nullptr);
    if (on == s.session) s.events.activated(id);
  });
  changed_signal = subscribe(*this, "ShortcutsChanged", [](State& s, GVariant* params) {
    const char* on = nullptr;
    GVariant* list = nullptr;
    g_variant_get(params, "(&o@a(sa{sv}))", &on, &list);
    // Reported without settle(), since the desktop may change triggers long after the bind ended.
    if (on == s.session) s.events.bound(bound_shortcuts(list));
    // "@" in the format above handed over a reference of our own.
    g_variant_unref(list);
  });
  bind_shortcuts();
}

void State::bind_shortcuts() {
  ask(
      "BindShortcuts",
      [this](const std::string& token) {
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
        for (const PortalShortcut& shortcut : shortcuts)
          g_variant_builder_add(&list, "(s@a{sv})", shortcut.id.c_str(),
                                vardict({{"description", shortcut.description},
                                         {"preferred_trigger", shortcut.preferred_trigger}}));
        return g_variant_new("(o@a(sa{sv})s@a{sv})", session.c_str(), g_variant_builder_end(&list),
                             "", vardict({{"handle_token", token}}));
      },
      &State::shortcuts_bound);
}

// A bind answered after the deadline still counts: the keys then work after all.
void State::shortcuts_bound(const PortalAnswer& answer) {
  if (!answer.granted()) {
    fail(answer.failure);
    return;
  }
  // Null when the entry is missing or has another type; the bind then still counts as granted,
  // with an empty list.
  GVariant* list =
      g_variant_lookup_value(answer.results.get(), "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
  const std::vector<BoundShortcut> bound = bound_shortcuts(list);
  if (list) g_variant_unref(list);
  settle();
  events.bound(bound);
}

}  // namespace rewindo
