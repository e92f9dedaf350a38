#include "control/portal_shortcuts.h"

#include <gio/gio.h>

#include <algorithm>

namespace rewindo {

namespace {

constexpr const char* PORTAL = "org.freedesktop.portal.Desktop";
constexpr const char* DESKTOP_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts";
// The desktop entry's id, for the registry of host applications of newer portals.
constexpr const char* DESKTOP_ENTRY_ID = "app.rewindo.rewindo";

}  // namespace

struct PortalShortcuts::State : std::enable_shared_from_this<State> {
  GDBusConnection* bus = nullptr;
  PortalEvents events;
  std::chrono::milliseconds timeout{};
  GCancellable* cancel = g_cancellable_new();
  guint name_watch = 0;
  std::string owner;       // the portal's unique name while it is on the bus
  bool binding = false;    // a bind waits for its answer
  bool settled = false;    // a bind was answered or failed
  std::string settled_by;  // the owner then ("" when the portal was missing)
  unsigned attempt = 0;    // the bind in progress; answers to earlier ones are dropped
  unsigned tokens = 0;
  std::string session;
  guint response_signal = 0, activated_signal = 0, changed_signal = 0;
  guint timer = 0;
  std::vector<PortalShortcut> shortcuts;

  ~State();
  void create_session();
  void session_created(unsigned code, GVariant* results);
  void bind_shortcuts();
  void shortcuts_bound(unsigned code, GVariant* results);
  void fail(const std::string& reason);
  void close_session();
  void appeared(const std::string& new_owner);
  void vanished();
  std::string next_token() { return "rewindo" + std::to_string(++tokens); }
  std::string await_response(void (State::*handler)(unsigned code, GVariant* results));
  std::string request_path(const std::string& token) const;
};

namespace {

using State = PortalShortcuts::State;
using Weak = std::weak_ptr<State>;
using Reply = std::function<void(State&, GVariant* reply, const GError* error)>;
using SignalHandler = std::function<void(State&, GVariant* params)>;

// An answer on its way: the state it belongs to and what to do with it.
struct Pending {
  Weak state;
  Reply done;
};

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  const bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (auto state = pending->state.lock(); state && !cancelled) pending->done(*state, reply, error);
  if (reply) g_variant_unref(reply);
  if (error) g_error_free(error);
}

void call(State& state, const char* path, const char* interface, const char* method,
          GVariant* params, Reply done) {
  g_dbus_connection_call(state.bus, PORTAL, path, interface, method, params, nullptr,
                         G_DBUS_CALL_FLAGS_NONE, static_cast<int>(state.timeout.count()),
                         state.cancel, on_reply, new Pending{state.weak_from_this(), std::move(done)});
}

struct Subscription {
  Weak state;
  SignalHandler handler;
};

void on_signal(GDBusConnection*, const char*, const char*, const char*, const char*,
               GVariant* params, gpointer data) {
  auto* subscription = static_cast<Subscription*>(data);
  if (auto state = subscription->state.lock()) subscription->handler(*state, params);
}

guint subscribe(State& state, const char* interface, const char* member, const std::string& path,
                SignalHandler handler) {
  return g_dbus_connection_signal_subscribe(
      state.bus, PORTAL, interface, member, path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      on_signal, new Subscription{state.weak_from_this(), std::move(handler)},
      [](gpointer data) { delete static_cast<Subscription*>(data); });
}

void unsubscribe(GDBusConnection* bus, guint& id) {
  if (id != 0) g_dbus_connection_signal_unsubscribe(bus, id);
  id = 0;
}

GVariant* vardict(std::initializer_list<std::pair<const char*, std::string>> entries) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  for (const auto& [key, value] : entries)
    g_variant_builder_add(&builder, "{sv}", key, g_variant_new_string(value.c_str()));
  return g_variant_builder_end(&builder);
}

std::string lookup_string(GVariant* dict, const char* key) {
  const char* value = nullptr;
  if (dict && g_variant_lookup(dict, key, "&s", &value)) return value;
  return "";
}

// The shortcuts of a Bind answer or of ShortcutsChanged: a(sa{sv}).
std::vector<BoundShortcut> bound_shortcuts(GVariant* list) {
  std::vector<BoundShortcut> bound;
  if (!list || !g_variant_is_of_type(list, G_VARIANT_TYPE("a(sa{sv})"))) return bound;
  GVariantIter iter;
  g_variant_iter_init(&iter, list);
  const char* id = nullptr;
  GVariant* props = nullptr;
  while (g_variant_iter_loop(&iter, "(&s@a{sv})", &id, &props))
    bound.push_back({id, lookup_string(props, "trigger_description")});
  return bound;
}

std::string response_reason(unsigned code) {
  return code == 1 ? "recusado pelo usuário" : "cancelado (resposta " + std::to_string(code) + ")";
}

}  // namespace

State::~State() {
  g_cancellable_cancel(cancel);
  close_session();
  unsubscribe(bus, response_signal);
  if (name_watch != 0) g_bus_unwatch_name(name_watch);
  if (timer != 0) g_source_remove(timer);
  g_object_unref(cancel);
  g_object_unref(bus);
}

std::string State::request_path(const std::string& token) const {
  std::string sender = g_dbus_connection_get_unique_name(bus);
  sender.erase(0, sender.find_first_not_of(':'));
  std::replace(sender.begin(), sender.end(), '.', '_');
  return std::string(DESKTOP_PATH) + "/request/" + sender + "/" + token;
}

void State::fail(const std::string& reason) {
  if (!binding) return;
  binding = false;
  settled = true;
  settled_by = owner;
  if (timer != 0) g_source_remove(timer);
  timer = 0;
  events.failed(reason);
}

void State::close_session() {
  unsubscribe(bus, activated_signal);
  unsubscribe(bus, changed_signal);
  if (session.empty()) return;
  // Not waited for: the portal ends the session, or is gone with it.
  g_dbus_connection_call(bus, PORTAL, session.c_str(), "org.freedesktop.portal.Session", "Close",
                         nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr,
                         nullptr);
  session.clear();
}

void State::appeared(const std::string& new_owner) {
  owner = new_owner;
  if (settled && !binding && owner != settled_by) events.returned();
}

void State::vanished() {
  owner.clear();
  // Its sessions went with it.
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
  state_->name_watch = g_bus_watch_name_on_connection(
      bus, PORTAL, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char* owner, gpointer data) {
        if (auto state = static_cast<Weak*>(data)->lock()) state->appeared(owner);
      },
      [](GDBusConnection*, const char*, gpointer data) {
        if (auto state = static_cast<Weak*>(data)->lock()) state->vanished();
      },
      new Weak(state_), [](gpointer data) { delete static_cast<Weak*>(data); });
}

PortalShortcuts::~PortalShortcuts() = default;

void PortalShortcuts::bind(std::vector<PortalShortcut> shortcuts) {
  State& state = *state_;
  state.shortcuts = std::move(shortcuts);
  state.close_session();
  unsubscribe(state.bus, state.response_signal);
  ++state.attempt;
  state.binding = true;
  if (state.timer != 0) g_source_remove(state.timer);
  state.timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(state.timeout.count()),
      [](gpointer data) {
        if (auto s = static_cast<Weak*>(data)->lock()) {
          s->timer = 0;
          s->fail("sem resposta do portal em " + std::to_string((s->timeout.count() + 999) / 1000) +
                  " s");
        }
        return G_SOURCE_REMOVE;
      },
      new Weak(state_), [](gpointer data) { delete static_cast<Weak*>(data); });
  // Older portals have no registry: the call fails, and the bind goes on all the same.
  const unsigned attempt = state.attempt;
  call(state, DESKTOP_PATH, "org.freedesktop.host.portal.Registry", "Register",
       g_variant_new("(s@a{sv})", DESKTOP_ENTRY_ID, vardict({})),
       [attempt](State& s, GVariant*, const GError*) {
         if (s.attempt == attempt) s.create_session();
       });
}

// Each request answers on its own object: its Response is subscribed before the call, with the
// token returned for the call to name it.
std::string State::await_response(void (State::*handler)(unsigned code, GVariant* results)) {
  const unsigned current = attempt;
  const std::string token = next_token();
  response_signal = subscribe(*this, "org.freedesktop.portal.Request", "Response",
                              request_path(token), [current, handler](State& s, GVariant* params) {
                                if (s.attempt != current) return;
                                unsigned code = 0;
                                GVariant* results = nullptr;
                                g_variant_get(params, "(u@a{sv})", &code, &results);
                                (s.*handler)(code, results);
                                g_variant_unref(results);
                              });
  return token;
}

void State::create_session() {
  const unsigned current = attempt;
  const std::string token = await_response(&State::session_created);
  call(*this, DESKTOP_PATH, SHORTCUTS, "CreateSession",
       g_variant_new("(@a{sv})",
                     vardict({{"handle_token", token}, {"session_handle_token", next_token()}})),
       [current](State& s, GVariant*, const GError* error) {
         if (error && s.attempt == current) s.fail(error->message);
       });
}

void State::session_created(unsigned code, GVariant* results) {
  unsubscribe(bus, response_signal);
  if (code != 0) {
    fail(response_reason(code));
    return;
  }
  session = lookup_string(results, "session_handle");
  if (session.empty() || !g_variant_is_object_path(session.c_str())) {
    session.clear();
    fail("sessão sem endereço");
    return;
  }
  activated_signal =
      subscribe(*this, SHORTCUTS, "Activated", DESKTOP_PATH, [](State& s, GVariant* params) {
        const char *on = nullptr, *id = nullptr;
        g_variant_get(params, "(&o&st@a{sv})", &on, &id, nullptr, nullptr);
        if (on == s.session) s.events.activated(id);
      });
  changed_signal =
      subscribe(*this, SHORTCUTS, "ShortcutsChanged", DESKTOP_PATH, [](State& s, GVariant* params) {
        const char* on = nullptr;
        GVariant* list = nullptr;
        g_variant_get(params, "(&o@a(sa{sv}))", &on, &list);
        if (on == s.session) s.events.bound(bound_shortcuts(list));
        g_variant_unref(list);
      });
  bind_shortcuts();
}

void State::bind_shortcuts() {
  const unsigned current = attempt;
  const std::string token = await_response(&State::shortcuts_bound);
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
  for (const PortalShortcut& shortcut : shortcuts)
    g_variant_builder_add(&list, "(s@a{sv})", shortcut.id.c_str(),
                          vardict({{"description", shortcut.description},
                                   {"preferred_trigger", shortcut.preferred_trigger}}));
  call(*this, DESKTOP_PATH, SHORTCUTS, "BindShortcuts",
       g_variant_new("(o@a(sa{sv})s@a{sv})", session.c_str(), g_variant_builder_end(&list), "",
                     vardict({{"handle_token", token}})),
       [current](State& s, GVariant*, const GError* error) {
         if (error && s.attempt == current) s.fail(error->message);
       });
}

// A bind answered after its time-out still counts: the keys then work after all.
void State::shortcuts_bound(unsigned code, GVariant* results) {
  unsubscribe(bus, response_signal);
  if (code != 0) {
    fail(response_reason(code));
    return;
  }
  GVariant* list = g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
  const std::vector<BoundShortcut> bound = bound_shortcuts(list);
  if (list) g_variant_unref(list);
  binding = false;
  settled = true;
  settled_by = owner;
  if (timer != 0) g_source_remove(timer);
  timer = 0;
  events.bound(bound);
}

}  // namespace rewindo
