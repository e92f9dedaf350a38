// A GlobalShortcuts backend for the real xdg-desktop-portal frontend, which picks it through
// its .portal file (tests/portal). Tests steer it on its own control interface: how it answers
// the next binds ("bind", "other" keys than preferred, "refuse", "cancel", "slow": no answer),
// a key press (Activate), a change of keys made in the desktop's settings (ChangeTrigger) and the
// user's late consent to the binds held by "slow" (GrantHeld).
// Calls() lists the binds it received, one line each: "id=preferred trigger|description ...".
#include <gio/gio.h>

#include <map>
#include <string>
#include <vector>

namespace {

// The .portal file has to give this same name, since the frontend finds the backend by it.
constexpr const char* BUS_NAME = "org.freedesktop.impl.portal.desktop.rewindotest";
constexpr const char* OBJECT_PATH = "/org/freedesktop/portal/desktop";

// The frontend's requests to the backend: in the request's and the session's handles, then
// `arguments`; out the response and its results.
std::string request_method(const char* name, const char* arguments) {
  // Both leading object paths are part of every request, so ListShortcuts, which adds nothing,
  // passes "". The two results are the pair that answer() packs.
  return std::string("<method name='") + name +
         "'><arg type='o' direction='in'/><arg type='o' direction='in'/>" + arguments +
         "<arg type='u' direction='out'/><arg type='a{sv}' direction='out'/></method>";
}

// A key pressed or let go: the session, the shortcut, the time, options.
std::string key_signal(const char* name) {
  return std::string("<signal name='") + name +
         "'><arg type='o'/><arg type='s'/><arg type='t'/><arg type='a{sv}'/></signal>";
}

std::string introspection() {
  // GDBus checks a call's arguments against this description before on_call() runs, so the
  // g_variant_get() formats below can rely on the types. A signature changed here has to change in
  // its handler too.
  return "<node><interface name='org.freedesktop.impl.portal.GlobalShortcuts'>" +
         request_method("CreateSession",
                        "<arg type='s' direction='in'/><arg type='a{sv}' direction='in'/>") +
         request_method("BindShortcuts",
                        "<arg type='a(sa{sv})' direction='in'/><arg type='s' direction='in'/>"
                        "<arg type='a{sv}' direction='in'/>") +
         request_method("ListShortcuts", "") + key_signal("Activated") + key_signal("Deactivated") +
         R"xml(<signal name="ShortcutsChanged"><arg type="o"/><arg type="a(sa{sv})"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="app.rewindo.test.ShortcutsControl">
    <method name="SetMode"><arg type="s" name="mode" direction="in"/></method>
    <method name="Activate"><arg type="s" name="shortcut_id" direction="in"/></method>
    <method name="ChangeTrigger">
      <arg type="s" name="shortcut_id" direction="in"/>
      <arg type="s" name="trigger_description" direction="in"/>
    </method>
    <method name="GrantHeld"/>
    <method name="Calls"><arg type="as" name="calls" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.impl.portal.Session">
    <method name="Close"/>
    <signal name="Closed"/>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)xml";
}

struct Shortcut {
  // The trigger is first the preferred one, then what trigger_for() makes of it, then what
  // ChangeTrigger sets.
  std::string id, description, trigger;
};

// One state for the whole process, whatever the session. The handlers run on the main loop's
// thread, so it needs no lock.
struct Backend {
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* node = nullptr;
  std::string mode = "bind";
  // Written by grant() alone: it stays empty until a bind is granted, and control() reads that as
  // "nothing bound".
  std::string session;  // the last session made
  // Replaced as a whole by each grant, not added to.
  std::vector<Shortcut> bound;
  // Grows for the life of the process, and holds a "CreateSession" line for each session besides
  // the binds.
  std::vector<std::string> calls;
  // "slow": binds answered only when the test grants them.
  struct Held {
    // Not answered yet. The handler owns the invocation until it returns a value, so the pointer
    // stays good while it is held, and it must be answered exactly once.
    GDBusMethodInvocation* call;
    std::string session;
    std::vector<Shortcut> asked;
  };
  std::vector<Held> held;
};

Backend backend;

// "&s" lends a pointer into the dictionary, and the return copies it before the dictionary can go.
// A key that is absent or not a string gives "".
std::string lookup_string(GVariant* dict, const char* key) {
  const char* value = nullptr;
  if (g_variant_lookup(dict, key, "&s", &value)) return value;
  return "";
}

// The result is a floating reference, taken over by the container it is put in, so callers don't
// unref it. As the type is given in full, an empty vector still makes a valid empty array.
GVariant* shortcuts_variant(const std::vector<Shortcut>& shortcuts) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
  for (const Shortcut& s : shortcuts) {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&props, "{sv}", "description",
                          g_variant_new_string(s.description.c_str()));
    g_variant_builder_add(&props, "{sv}", "trigger_description",
                          g_variant_new_string(s.trigger.c_str()));
    g_variant_builder_add(&list, "(s@a{sv})", s.id.c_str(), g_variant_builder_end(&props));
  }
  return g_variant_builder_end(&list);
}

// Uses up both the invocation and the floating results: neither may be touched after this.
// Response 0 means granted; bind_shortcuts() sends 1 for "refuse" and 2 for "cancel".
void answer(GDBusMethodInvocation* call, unsigned response, GVariant* results) {
  g_dbus_method_invocation_return_value(call, g_variant_new("(u@a{sv})", response, results));
}

// An empty array has no child to take its type from, so the type is named.
GVariant* empty_results() { return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0); }

// Granted, with the session's shortcuts.
void answer_shortcuts(GDBusMethodInvocation* call, const std::vector<Shortcut>& shortcuts) {
  GVariantBuilder results;
  g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&results, "{sv}", "shortcuts", shortcuts_variant(shortcuts));
  answer(call, 0, g_variant_builder_end(&results));
}

// "other": the desktop binds its own choice, not the preferred trigger.
std::string trigger_for(const std::string& preferred, size_t index) {
  // The index counts from 0 within one bind: the first shortcut gets Ctrl+Alt+1, the second
  // Ctrl+Alt+2.
  if (backend.mode == "other") return "Ctrl+Alt+" + std::to_string(index + 1);
  return preferred;
}

void grant(const Backend::Held& bind) {
  // The state is stored before the answer goes out, so a test that acts on the answer at once
  // finds the session and its shortcuts in place.
  backend.bound = bind.asked;
  backend.session = bind.session;
  answer_shortcuts(bind.call, bind.asked);
}

void bind_shortcuts(GDBusMethodInvocation* call, GVariant* params) {
  const char* session = nullptr;
  GVariantIter* shortcuts = nullptr;
  // The null pointers skip the request handle, the parent window and the options. The session is
  // borrowed from params, but the iterator is allocated and has to be freed below.
  g_variant_get(params, "(&o&oa(sa{sv})&s@a{sv})", nullptr, &session, &shortcuts, nullptr, nullptr);
  std::vector<Shortcut> asked;
  std::string line;
  const char* id = nullptr;
  GVariant* props = nullptr;
  // The loop releases props at each step and at its end. Leaving it early would leak the current
  // one, and both id and props must be copied to outlast a step.
  while (g_variant_iter_loop(shortcuts, "(&s@a{sv})", &id, &props)) {
    Shortcut s{id, lookup_string(props, "description"), lookup_string(props, "preferred_trigger")};
    // Written before the trigger is replaced, so Calls() shows what was asked for even in "other"
    // mode. Two shortcuts give "clip=F8|Save shot=F9|Picture", whatever keys they get.
    line += (line.empty() ? "" : " ") + s.id + "=" + s.trigger + "|" + s.description;
    s.trigger = trigger_for(s.trigger, asked.size());
    asked.push_back(s);
  }
  g_variant_iter_free(shortcuts);
  backend.calls.push_back(line);
  // Any mode but "slow", "refuse" and "cancel" grants, an unknown one included. A held bind keeps
  // its own copies of the strings, as params ends with this call.
  if (backend.mode == "slow")
    backend.held.push_back({call, session, asked});
  else if (backend.mode == "refuse" || backend.mode == "cancel")
    answer(call, backend.mode == "refuse" ? 1 : 2, empty_results());
  else
    grant({call, session, asked});
}

// Declared ahead because the table needs both, create_session() needs the table and on_call()
// needs create_session().
void on_call(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
             GDBusMethodInvocation*, gpointer);
GVariant* on_property(GDBusConnection*, const char*, const char*, const char*, const char*,
                      GError**, gpointer);
const GDBusInterfaceVTable VTABLE = {on_call, on_property, nullptr, {}};

// The frontend closes the session's object when its caller closes the session or leaves. It
// passes on the answer's "shortcuts" (those the session already has: none), which it expects.
void create_session(GDBusMethodInvocation* call, GVariant* params) {
  const char* session = nullptr;
  g_variant_get(params, "(&o&o&s@a{sv})", nullptr, &session, nullptr, nullptr);
  backend.calls.push_back("CreateSession");
  // The frontend chose this path. The object is registered before the answer, so it is there by
  // the time the frontend learns that the session was made.
  g_dbus_connection_register_object(
      backend.bus, session,
      g_dbus_node_info_lookup_interface(backend.node, "org.freedesktop.impl.portal.Session"),
      &VTABLE, nullptr, nullptr, nullptr);
  answer_shortcuts(call, {});
}

// With no destination the signal goes to every listener on the bus. The floating args are used up.
void emit(const char* signal, GVariant* args) {
  g_dbus_connection_emit_signal(backend.bus, nullptr, OBJECT_PATH,
                                "org.freedesktop.impl.portal.GlobalShortcuts", signal, args,
                                nullptr);
}

void control(const char* method, GVariant* params, GDBusMethodInvocation* call) {
  const std::string name = method;
  // Both signals carry the session as an object path, and an empty string is not a valid one. The
  // error is already the reply, hence the return before the common one below.
  if ((name == "Activate" || name == "ChangeTrigger") && backend.session.empty()) {
    g_dbus_method_invocation_return_dbus_error(call, "app.rewindo.test.Error", "nothing bound");
    return;
  }
  if (name == "SetMode") {
    const char* mode = nullptr;
    g_variant_get(params, "(&s)", &mode);
    // Applies to binds received from now on; those already held stay held until GrantHeld.
    backend.mode = mode;
  } else if (name == "Activate") {
    const char* id = nullptr;
    g_variant_get(params, "(&s)", &id);
    // Microseconds to milliseconds: 5000000 becomes 5000. The id goes out as given, without a look
    // at the bound shortcuts.
    const auto now = static_cast<guint64>(g_get_monotonic_time() / 1000);
    emit("Activated",
         g_variant_new("(ost@a{sv})", backend.session.c_str(), id, now, empty_results()));
  } else if (name == "ChangeTrigger") {
    const char *id = nullptr, *trigger = nullptr;
    g_variant_get(params, "(&s&s)", &id, &trigger);
    // An id that isn't bound changes nothing, yet the signal still goes out with the full list.
    for (Shortcut& s : backend.bound)
      if (s.id == id) s.trigger = trigger;
    emit("ShortcutsChanged",
         g_variant_new("(o@a(sa{sv}))", backend.session.c_str(), shortcuts_variant(backend.bound)));
  } else if (name == "GrantHeld") {
    // Granted in order of arrival, so the last one's session and shortcuts are those that remain.
    // The list is then emptied because no invocation can be answered twice.
    for (const Backend::Held& bind : backend.held) grant(bind);
    backend.held.clear();
  } else if (name == "Calls") {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (const std::string& c : backend.calls) g_variant_builder_add(&list, "s", c.c_str());
    // This method has a result of its own, so it returns before the empty reply shared by the
    // others.
    g_dbus_method_invocation_return_value(call, g_variant_new("(as)", &list));
    return;
  }
  g_dbus_method_invocation_return_value(call, nullptr);
}

void on_call(GDBusConnection*, const char*, const char* path, const char* interface,
             const char* method, GVariant* params, GDBusMethodInvocation* call, gpointer) {
  const std::string iface = interface;
  const std::string name = method;
  // The control interface sits at the same object path as the portal's, so the interface tells
  // them apart, not the path.
  if (iface == "app.rewindo.test.ShortcutsControl") {
    control(method, params, call);
  } else if (iface == "org.freedesktop.impl.portal.Session") {
    // Close is the only method here. It is acknowledged, and the bound shortcuts stay as they are.
    g_dbus_method_invocation_return_value(call, nullptr);
    (void)path;
  } else if (name == "CreateSession") {
    create_session(call, params);
  } else if (name == "BindShortcuts") {
    bind_shortcuts(call, params);
  } else {
    // What is left is ListShortcuts, answered with the last granted list whichever session it
    // names.
    answer_shortcuts(call, backend.bound);
  }
}

GVariant* on_property(GDBusConnection*, const char*, const char*, const char*, const char*,
                      GError**, gpointer) {
  // Serves "version" on both interfaces that have it; the value's type must be the "u" they
  // declare.
  return g_variant_new_uint32(1);
}

}  // namespace

int main() {
  GError* error = nullptr;
  backend.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!backend.bus) return 1;
  backend.node = g_dbus_node_info_new_for_xml(introspection().c_str(), &error);
  // The objects are registered before the name is asked for, so whoever sees the name appear can
  // call them straight away.
  for (const char* iface :
       {"org.freedesktop.impl.portal.GlobalShortcuts", "app.rewindo.test.ShortcutsControl"})
    g_dbus_connection_register_object(backend.bus, OBJECT_PATH,
                                      g_dbus_node_info_lookup_interface(backend.node, iface),
                                      &VTABLE, nullptr, nullptr, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, false);
  // The last handler runs when the name can't be had or is lost, and ends the loop and with it the
  // process.
  g_bus_own_name_on_connection(
      backend.bus, BUS_NAME, G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
      [](GDBusConnection*, const char*, gpointer data) {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
      },
      loop, nullptr);
  g_main_loop_run(loop);
  return 0;
}
