/*
 * Plays the scripting side of KWin on a D-Bus connection served by its own thread. The constructor
 * starts serve and waits for it to register the object and ask for the name; calls from the bus
 * then reach answer on that thread, which records them and keeps the loaded path and the running
 * flag under one mutex. Starting a script, or a test calling activate from its own thread, reads
 * the receiver out of the script's text and sends it the window's state.
 */
#include "support/fake_kwin.h"

#include <gio/gio.h>

#include <nlohmann/json.hpp>

#include "core/json_file.h"
#include "support/private_bus.h"
#include "support/test_env.h"

namespace rewindo::test {

namespace {

constexpr const char* SCRIPTING_XML =
    "<node><interface name='org.kde.kwin.Scripting'>"
    "<method name='loadScript'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='i' direction='out'/></method>"
    "<method name='start'/>"
    "<method name='unloadScript'><arg type='s' direction='in'/><arg type='b' direction='out'/>"
    "</method></interface></node>";

// What the script's text names as its receiver: its line "var receiver = {...};".
nlohmann::json receiver_of(const std::string& script_path) {
  const std::string text = read_text_file(script_path).value_or("");
  const std::string marker = "var receiver = ";
  const size_t start = text.find(marker);
  if (start == std::string::npos) return nullptr;
  const size_t from = start + marker.size();
  // Takes the text up to the first ";\n": from the line var receiver = {"path": "/A"}; only
  // {"path": "/A"} is parsed. Malformed JSON gives a discarded value instead of an exception, and
  // the is_object check in activate turns it away like null.
  return nlohmann::json::parse(text.substr(from, text.find(";\n", from) - from), nullptr, false);
}

void on_scripting_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                       GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
  static_cast<FakeKWin*>(data)->answer(method, params, invocation);
}

}  // namespace

FakeKWin::FakeKWin(const std::string& address, Behaviour behaviour) : behaviour_(behaviour) {
  thread_ = std::thread([this, address] { serve(address); });
  wait_until([this] { return ready_.load(); });
}

FakeKWin::~FakeKWin() {
  // Quitting from another thread is allowed and wakes the loop; the join then keeps the members
  // alive until serve has cleaned up.
  g_main_loop_quit(loop_);
  thread_.join();
}

void FakeKWin::serve(const std::string& address) {
  GMainContext* context = g_main_context_new();
  // GDBus delivers method calls to the context that is the thread's default at registration, so
  // this must come first for answer to run on this thread.
  g_main_context_push_thread_default(context);
  loop_ = g_main_loop_new(context, FALSE);
  bus_ = connect_to(address);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(SCRIPTING_XML, nullptr);
  static const GDBusInterfaceVTable vtable{on_scripting_call, nullptr, nullptr, {}};
  const guint object = behaviour_.scripting ? g_dbus_connection_register_object(
                                                  bus_, "/Scripting", node->interfaces[0], &vtable,
                                                  this, nullptr, nullptr)
                                            : 0;
  GVariant* owned = g_dbus_connection_call_sync(
      bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.kde.KWin", 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      nullptr);
  if (owned) g_variant_unref(owned);
  // Set after the object and the name request, since the constructor waits for it before a test
  // makes calls.
  ready_ = true;
  g_main_loop_run(loop_);
  if (object != 0) g_dbus_connection_unregister_object(bus_, object);
  g_dbus_node_info_unref(node);
  g_dbus_connection_close_sync(bus_, nullptr, nullptr);
  g_object_unref(bus_);
  g_main_loop_unref(loop_);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

void FakeKWin::record(const std::string& call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(call);
}

std::vector<std::string> FakeKWin::calls() {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FakeKWin::answer(const std::string& method, GVariant* params,
                      GDBusMethodInvocation* invocation) {
  if (method == "loadScript") {
    const char *path = nullptr, *name = nullptr;
    g_variant_get(params, "(&s&s)", &path, &name);
    record(method + " " + path + " " + name);
    {
      std::lock_guard lock(mutex_);
      if (behaviour_.script_id >= 0) script_ = path;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(i)", behaviour_.script_id));
  } else if (method == "unloadScript") {
    const char* name = nullptr;
    g_variant_get(params, "(&s)", &name);
    record(method + " " + name);
    bool was_running = false;
    {
      std::lock_guard lock(mutex_);
      // The reply tells whether a script ran before this call, so the flag is read before it is
      // cleared.
      was_running = running_;
      running_ = false;
      script_.clear();
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", was_running));
  } else {
    // Running before the call shows: a test that saw "start" may activate windows at once.
    start_script();
    record(method);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

// A script starts by telling the window active then: none here.
void FakeKWin::start_script() {
  {
    std::lock_guard lock(mutex_);
    if (script_.empty() || running_) return;
    running_ = true;
  }
  // activate takes the same mutex, which is not recursive, so the lock has to be released first.
  if (behaviour_.script_calls) activate(false, "", "");
}

void FakeKWin::activate(bool fullscreen, const std::string& resource_class,
                        const std::string& caption) {
  std::string script;
  {
    std::lock_guard lock(mutex_);
    if (!running_) return;
    // Copying the path lets the file be read and the bus call be made without holding the lock.
    script = script_;
  }
  const nlohmann::json receiver = receiver_of(script);
  if (!receiver.is_object()) return;
  // Without a callback the message is sent with no reply expected, so an absent receiver goes
  // unnoticed here.
  g_dbus_connection_call(
      bus_, receiver.value("service", "").c_str(), receiver.value("path", "").c_str(),
      receiver.value("iface", "").c_str(), receiver.value("method", "").c_str(),
      g_variant_new("(bss)", fullscreen, resource_class.c_str(), caption.c_str()), nullptr,
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

}  // namespace rewindo::test
