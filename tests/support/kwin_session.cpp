/*
 * Runs a real KWin for tests and controls it over its D-Bus scripting interface. The constructor
 * prepares the runtime folder, starts a copy of the program on the private bus and polls until
 * scripting answers and the Wayland socket exists; on an early return ready_ stays false, so
 * ready() must be checked before the session is used. Scripts pass through files in the shared
 * folder, X11 clients wait for Xwayland's display, and leftover processes are found by the runtime
 * folder and killed.
 */
#include "support/kwin_session.h"

#include <gio/gio.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/json_file.h"
#include "support/desktop_user.h"

namespace rewindo::test {

using namespace std::chrono_literals;

namespace {

constexpr const char* KWIN = "/usr/bin/kwin_wayland";
constexpr const char* SOCKET = "wayland-kwin";

// A call to KWin's scripting interface, waited for; null on failure.
GVariant* call_scripting(GDBusConnection* bus, const char* method, GVariant* params,
                         const char* reply_type) {
  // No service is started for the call; a missing KWin, five seconds without a reply or a reply of
  // another type all give null. The caller owns a non-null reply and must unref it.
  return g_dbus_connection_call_sync(bus, "org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting",
                                     method, params, G_VARIANT_TYPE(reply_type),
                                     G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, nullptr);
}

}  // namespace

std::string KWinSession::unavailable() {
  if (!fs::exists(KWIN)) return std::string(KWIN) + " is not installed";
  for (const char* program : {"/usr/bin/Xwayland", "/usr/bin/xterm", "/usr/bin/setpriv"})
    if (!fs::exists(program)) return std::string(program) + " is not installed";
  return "";
}

KWinSession::KWinSession() {
  ::chmod(shared_.path().c_str(), 0755);
  // As root, the runtime folder goes to the desktop's user with mode 0700, and as_user_ becomes
  // the command prefix that KWin and its clients share. Otherwise the prefix stays empty and they
  // run as the current user.
  if (::geteuid() == 0) {
    const passwd* pw = desktop_user();
    if (!pw) return;
    ::chown(runtime_.path().c_str(), pw->pw_uid, pw->pw_gid);
    ::chmod(runtime_.path().c_str(), 0700);
    as_user_ = as_desktop_user();
  }
  // KWin's file capability (raising its limits) forbids starting it in a container that may not
  // grant it; a copy has none.
  const fs::path kwin = runtime_.path() / "kwin_wayland";
  fs::copy_file(KWIN, kwin);
  ::chmod(kwin.c_str(), 0755);
  Argv argv = as_user_;
  argv.insert(argv.end(), {kwin.string(), "--virtual", "--xwayland", "--socket", SOCKET, "--width",
                           "1280", "--height", "720"});
  ProcessOptions o;
  o.output = Output::Discard;
  o.end_with_parent = true;
  o.environment = {"XDG_RUNTIME_DIR=" + runtime_.path().string(),
                   "HOME=" + runtime_.path().string(),
                   "DBUS_SESSION_BUS_ADDRESS=" + bus_address(),
                   "WAYLAND_DISPLAY=",
                   "DISPLAY=",
                   "QT_QPA_PLATFORM=",
                   "XDG_CURRENT_DESKTOP=KDE"};
  kwin_ = spawn_process(argv, o);
  control_ = connect_to(bus_address());
  if (!control_) return;
  ready_ = wait_until(
               [&] {
                 // An exited KWin ends the wait early, which is why has_exited is asked again
                 // below before the session counts as ready.
                 if (kwin_->has_exited()) return true;
                 GVariant* reply = call_scripting(control_, "isScriptLoaded",
                                                  g_variant_new("(s)", "none"), "(b)");
                 if (reply) g_variant_unref(reply);
                 return reply != nullptr && fs::exists(runtime_.path() / SOCKET);
               },
               30s, 50ms) &&
           !kwin_->has_exited();
}

KWinSession::~KWinSession() {
  // Clients end before the KWin they are connected to. kwin_ and control_ can be null after an
  // early return of the constructor.
  for (auto& client : clients_) client->terminate(2s);
  if (kwin_) kwin_->terminate(5s);
  end_the_rest();
  if (control_) g_object_unref(control_);
}

void KWinSession::start_client(const Argv& argv) {
  ProcessOptions o;
  o.output = Output::Discard;
  o.end_with_parent = true;
  std::string display;
  wait_until([&] { return !(display = x_display()).empty(); }, 20s);
  o.environment = {"XDG_RUNTIME_DIR=" + runtime_.path().string(), "DISPLAY=" + display,
                   "WAYLAND_DISPLAY=", "HOME=" + runtime_.path().string()};
  Argv command = as_user_;
  command.insert(command.end(), argv.begin(), argv.end());
  clients_.push_back(spawn_process(command, o));
}

bool KWinSession::run_script(const std::string& text) {
  const std::string name = "rewindo-test-" + std::to_string(++scripts_);
  const fs::path file = shared_.path() / (name + ".js");
  write_file_atomic(file, text);
  ::chmod(file.c_str(), 0644);
  GVariant* loaded = call_scripting(control_, "loadScript",
                                    g_variant_new("(ss)", file.c_str(), name.c_str()), "(i)");
  if (!loaded) return false;
  gint32 id = -1;
  g_variant_get(loaded, "(i)", &id);
  g_variant_unref(loaded);
  GVariant* started = call_scripting(control_, "start", nullptr, "()");
  if (started) g_variant_unref(started);
  // A negative id means KWin refused the script, even when start itself was answered. The reply is
  // already released, so started is only tested for null.
  return id >= 0 && started;
}

bool KWinSession::script_loaded(const std::string& name) {
  GVariant* reply =
      call_scripting(control_, "isScriptLoaded", g_variant_new("(s)", name.c_str()), "(b)");
  if (!reply) return false;
  gboolean loaded = FALSE;
  g_variant_get(reply, "(b)", &loaded);
  g_variant_unref(reply);
  return loaded;
}

std::string KWinSession::x_display() const {
  for (pid_t pid : processes_of_runtime(runtime_.path())) {
    // A command line of /usr/bin/Xwayland :1 -rootless gives ":1": the program is matched by file
    // name and the display is its first argument.
    const auto argv = nul_separated(fs::path("/proc") / std::to_string(pid) / "cmdline");
    if (argv.size() >= 2 && fs::path(argv[0]).filename() == "Xwayland") return argv[1];
  }
  return "";
}

void KWinSession::crash() {
  // SIGKILL leaves KWin no chance to end its children, so those are killed separately.
  kwin_->send_signal(SIGKILL);
  end_the_rest();
}

void KWinSession::end_the_rest() const {
  for (pid_t pid : processes_of_runtime(runtime_.path())) ::kill(pid, SIGKILL);
}

}  // namespace rewindo::test
