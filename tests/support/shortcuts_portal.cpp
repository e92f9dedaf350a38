#include "support/shortcuts_portal.h"

#include <gio/gio.h>

#include <cstdlib>
#include <stdexcept>

#include "core/json_file.h"

namespace rewindo::test {

namespace {

constexpr const char* FRONTEND = "/usr/libexec/xdg-desktop-portal";
constexpr const char* BACKEND_NAME = "org.freedesktop.impl.portal.desktop.rewindotest";
constexpr const char* PORTAL_NAME = "org.freedesktop.portal.Desktop";

// A session bus of its own, without activation: only what the test starts is on it.
constexpr const char* BUS_CONFIG = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

std::unique_ptr<ChildProcess> spawn_on_bus(const Argv& argv, std::vector<std::string> env) {
  ProcessOptions options;
  options.output = Output::Discard;
  options.end_with_parent = true;
  options.environment = std::move(env);
  return spawn_process(argv, options);
}

}  // namespace

ShortcutsPortal::ShortcutsPortal(std::vector<fs::path> other_portals) {
  fs::create_directories(dir_.path() / "portals");
  fs::copy_file(fs::path(REWINDO_PORTAL_DIR) / "rewindotest.portal",
                dir_.path() / "portals" / "rewindotest.portal");
  for (const fs::path& portal : other_portals)
    fs::create_symlink(portal, dir_.path() / "portals" / portal.filename());
  write_file_atomic(dir_.path() / "bus.conf", BUS_CONFIG);

  ProcessOptions options;
  options.output = Output::Stream;
  options.end_with_parent = true;
  bus_ = spawn_process({"/usr/bin/dbus-daemon", "--config-file=" + (dir_.path() / "bus.conf").string(),
                        "--nofork", "--print-address"},
                       options);
  std::string line;
  if (bus_->read_line(line, std::chrono::steady_clock::now() + std::chrono::seconds(10)) !=
      ChildProcess::Read::Line)
    throw std::runtime_error("dbus-daemon gave no address");
  address_ = line.substr(0, line.find('\n'));
  connection_ = connect();
  if (!connection_) throw std::runtime_error("no connection to " + address_);
  backend_ = spawn_on_bus({(build_dir() / "tests" / "shortcuts_backend").string()}, environment());
  if (!wait_until([this] { return has_owner(BACKEND_NAME); }))
    throw std::runtime_error("the shortcuts backend did not start");
}

ShortcutsPortal::~ShortcutsPortal() {
  stop_frontend();
  if (backend_) backend_->terminate(std::chrono::seconds(2));
  if (connection_) g_object_unref(connection_);
  if (bus_) bus_->terminate(std::chrono::seconds(2));
}

std::vector<std::string> ShortcutsPortal::environment() const {
  return {"DBUS_SESSION_BUS_ADDRESS=" + address_,
          "XDG_DESKTOP_PORTAL_DIR=" + (dir_.path() / "portals").string(),
          "XDG_CURRENT_DESKTOP=sway"};
}

GDBusConnection* ShortcutsPortal::connect() const {
  return g_dbus_connection_new_for_address_sync(
      address_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

void ShortcutsPortal::start_frontend() {
  frontend_ = spawn_on_bus({FRONTEND, "--replace"}, environment());
  if (!wait_until([this] { return has_owner(PORTAL_NAME); }))
    throw std::runtime_error("xdg-desktop-portal did not start");
}

void ShortcutsPortal::stop_frontend() {
  if (!frontend_) return;
  frontend_->terminate(std::chrono::seconds(2));
  frontend_.reset();
  wait_until([this] { return !has_owner(PORTAL_NAME); });
}

bool ShortcutsPortal::has_owner(const std::string& name) const {
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (!reply) return false;
  gboolean owned = false;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

void ShortcutsPortal::control(const char* method, const std::string& a, const std::string& b) {
  GVariant* args = nullptr;
  if (std::string(method) == "ChangeTrigger")
    args = g_variant_new("(ss)", a.c_str(), b.c_str());
  else if (!a.empty())
    args = g_variant_new("(s)", a.c_str());
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, BACKEND_NAME, "/org/freedesktop/portal/desktop",
      "app.rewindo.test.ShortcutsControl", method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr, &error);
  if (!reply) {
    const std::string message = error->message;
    g_error_free(error);
    throw std::runtime_error(message);
  }
  g_variant_unref(reply);
}

void ShortcutsPortal::set_mode(const std::string& mode) { control("SetMode", mode); }

void ShortcutsPortal::activate(const std::string& id) { control("Activate", id); }

void ShortcutsPortal::change_trigger(const std::string& id, const std::string& description) {
  control("ChangeTrigger", id, description);
}

std::vector<std::string> ShortcutsPortal::calls() {
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, BACKEND_NAME, "/org/freedesktop/portal/desktop",
      "app.rewindo.test.ShortcutsControl", "Calls", nullptr, G_VARIANT_TYPE("(as)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  std::vector<std::string> calls;
  if (!reply) return calls;
  GVariantIter* iter = nullptr;
  g_variant_get(reply, "(as)", &iter);
  const char* call = nullptr;
  while (g_variant_iter_loop(iter, "&s", &call)) calls.emplace_back(call);
  g_variant_iter_free(iter);
  g_variant_unref(reply);
  return calls;
}

std::vector<std::string> ShortcutsPortal::binds() {
  std::vector<std::string> binds;
  for (std::string& call : calls())
    if (call != "CreateSession") binds.push_back(std::move(call));
  return binds;
}

WaylandSessionEnv::WaylandSessionEnv(const ShortcutsPortal& portal) {
  for (const std::string& entry : portal.environment()) {
    const size_t eq = entry.find('=');
    set(entry.substr(0, eq), entry.substr(eq + 1));
  }
  set("WAYLAND_DISPLAY", "wayland-rewindo-test");
  set("GDK_BACKEND", "x11");
}

WaylandSessionEnv::~WaylandSessionEnv() {
  for (const auto& [name, value] : saved_)
    value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
}

void WaylandSessionEnv::set(const std::string& name, const std::string& value) {
  const char* old = std::getenv(name.c_str());
  saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  ::setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace rewindo::test
