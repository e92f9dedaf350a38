/*
 * Builds a private shortcuts portal for tests and talks to its backend over D-Bus. ShortcutsPortal
 * fills a portal folder, attaches to its own bus and spawns the backend; start_frontend adds the
 * frontend later, with the same environment() entries that WaylandSessionEnv puts on the test
 * process. ShortcutsControl holds the connection_ through which has_owner looks for bus names and
 * control sends the test's commands. Both start-ups wait until the new program owns its bus name,
 * so a test can go on as soon as they return.
 */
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

}  // namespace

ShortcutsControl::~ShortcutsControl() {
  if (connection_) g_object_unref(connection_);
}

void ShortcutsControl::attach(const std::string& bus_address) {
  // ShortcutsPortal calls this from its constructor body: bus_ is built after the ShortcutsControl
  // base, so the base cannot be given the address.
  connection_ = connect_to(bus_address);
  if (!connection_) throw std::runtime_error("no connection to " + bus_address);
}

ShortcutsPortal::ShortcutsPortal(std::vector<fs::path> other_portals) {
  fs::create_directories(dir_.path() / "portals");
  fs::copy_file(fs::path(REWINDO_PORTAL_DIR) / "rewindotest.portal",
                dir_.path() / "portals" / "rewindotest.portal");
  // Two portals with the same file name make create_symlink throw.
  for (const fs::path& portal : other_portals)
    fs::create_symlink(portal, dir_.path() / "portals" / portal.filename());
  attach(bus_.address());
  backend_ =
      PrivateBus::spawn({(build_dir() / "tests" / "shortcuts_backend").string()}, environment());
  // The spawn may return before the backend owns its name, and control reaches it by that name.
  if (!wait_until([this] { return has_owner(BACKEND_NAME); }))
    throw std::runtime_error("the shortcuts backend did not start");
}

ShortcutsPortal::~ShortcutsPortal() {
  // The frontend goes first, while its backend still runs. bus_ is destroyed after this body, and
  // the base releases connection_ last.
  stop_frontend();
  if (backend_) backend_->terminate(std::chrono::seconds(2));
}

std::vector<std::string> ShortcutsPortal::environment() const {
  return {"DBUS_SESSION_BUS_ADDRESS=" + bus_.address(),
          "XDG_DESKTOP_PORTAL_DIR=" + (dir_.path() / "portals").string(),
          "XDG_CURRENT_DESKTOP=sway"};
}

GDBusConnection* ShortcutsPortal::connect() const { return bus_.connect(); }

void ShortcutsPortal::start_frontend() {
  frontend_ = PrivateBus::spawn({FRONTEND, "--replace"}, environment(), frontend_log());
  if (!wait_until([this] { return has_owner(PORTAL_NAME); }))
    throw std::runtime_error("xdg-desktop-portal did not start");
}

void ShortcutsPortal::stop_frontend() {
  // frontend_ is null before the first start and after a stop, so the destructor can call this
  // again.
  if (!frontend_) return;
  frontend_->terminate(std::chrono::seconds(2));
  frontend_.reset();
  // Without this wait, a start_frontend that follows could see the old owner of PORTAL_NAME and
  // return too early.
  wait_until([this] { return !has_owner(PORTAL_NAME); });
}

std::string ShortcutsPortal::frontend_output() const {
  return read_text_file(frontend_log()).value_or("");
}

bool ShortcutsControl::has_owner(const std::string& name) const {
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  // A failed call counts as not owned, so the wait_until loops just ask again.
  if (!reply) return false;
  // g_variant_get writes a gboolean, which is an int; a bool would be too small for it.
  gboolean owned = false;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

void ShortcutsControl::control(const char* method, const std::string& a, const std::string& b) {
  // ChangeTrigger sends both strings, even empty ones; other methods send `a` when it has text and
  // no arguments otherwise, as GrantHeld does. The call consumes the floating reference of args,
  // so nothing releases it here.
  GVariant* args = nullptr;
  if (std::string(method) == "ChangeTrigger")
    args = g_variant_new("(ss)", a.c_str(), b.c_str());
  else if (!a.empty())
    args = g_variant_new("(s)", a.c_str());
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(connection_, BACKEND_NAME, "/org/freedesktop/portal/desktop",
                                  "app.rewindo.test.ShortcutsControl", method, args, nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) {
    // The text belongs to the error, so it is copied before the error is freed.
    const std::string message = error->message;
    g_error_free(error);
    throw std::runtime_error(message);
  }
  g_variant_unref(reply);
}

void ShortcutsControl::set_mode(const std::string& mode) { control("SetMode", mode); }

void ShortcutsControl::activate(const std::string& id) { control("Activate", id); }

void ShortcutsControl::grant_held() { control("GrantHeld"); }

void ShortcutsControl::change_trigger(const std::string& id, const std::string& description) {
  control("ChangeTrigger", id, description);
}

std::vector<std::string> ShortcutsControl::calls() {
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, BACKEND_NAME, "/org/freedesktop/portal/desktop",
      "app.rewindo.test.ShortcutsControl", "Calls", nullptr, G_VARIANT_TYPE("(as)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  std::vector<std::string> calls;
  // A failed call gives an empty list here, where control throws.
  if (!reply) return calls;
  GVariantIter* iter = nullptr;
  g_variant_get(reply, "(as)", &iter);
  // With "&s" the pointer leads into the reply, so the text is copied before the reply is
  // released.
  const char* call = nullptr;
  while (g_variant_iter_loop(iter, "&s", &call)) calls.emplace_back(call);
  g_variant_iter_free(iter);
  g_variant_unref(reply);
  return calls;
}

std::vector<std::string> ShortcutsControl::binds() {
  std::vector<std::string> binds;
  for (std::string& call : calls())
    if (call != "CreateSession") binds.push_back(std::move(call));
  return binds;
}

WaylandSessionEnv::WaylandSessionEnv(const ShortcutsPortal& portal) {
  for (const std::string& entry : portal.environment()) {
    // Only the first '=' splits, since a bus address has its own:
    // "DBUS_SESSION_BUS_ADDRESS=unix:path=/x" gives the value "unix:path=/x".
    const size_t eq = entry.find('=');
    set(entry.substr(0, eq), entry.substr(eq + 1));
  }
  set("WAYLAND_DISPLAY", "wayland-rewindo-test");
  set("GDK_BACKEND", "x11");
}

WaylandSessionEnv::~WaylandSessionEnv() {
  // Restoring in the order of saving is right while each name is set once; a second set of a name
  // would save the first one's value and put that back last.
  for (const auto& [name, value] : saved_)
    value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
}

void WaylandSessionEnv::set(const std::string& name, const std::string& value) {
  // The old value is copied before setenv, which may invalidate the pointer. An unset name is kept
  // as nullopt, apart from an empty value, so that it is unset again.
  const char* old = std::getenv(name.c_str());
  saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  ::setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace rewindo::test
