/*
 * Runs a headless sway for a test and finds what belongs to it through its runtime folder. The
 * constructor writes the config, picks the user, spawns the compositor and waits first for its two
 * sockets, then for an answer to msg; ready_ stays false when a step fails. The folder's path in
 * XDG_RUNTIME_DIR also marks the session's processes, which session_processes looks up in /proc
 * for x_display and end_the_rest. The destructor ends clients, compositor and leftovers in that
 * order, then restores WAYLAND_DISPLAY.
 */
#include "support/sway_session.h"

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace rewindo::test {

namespace {

constexpr const char* SWAY_USER = "rewindo-bed";

// The unprivileged user's ids, the user made first when missing.
const passwd* sway_user() {
  // getpwnam returns static storage that a later lookup may overwrite, so the caller should use
  // the ids right away.
  if (const passwd* pw = ::getpwnam(SWAY_USER)) return pw;
  ProcessOptions o;
  o.timeout = std::chrono::seconds(20);
  run_process({"/usr/sbin/useradd", "--system", "--no-create-home", "--shell",
               "/usr/sbin/nologin", SWAY_USER},
              o);
  // Still null when useradd failed; the constructor then returns without a compositor.
  return ::getpwnam(SWAY_USER);
}

// The first entry of `dir` whose name starts with `prefix` and does not end in `.lock`.
std::string entry_starting(const fs::path& dir, const std::string& prefix) {
  // With an error code, a folder that cannot be read yields no entries instead of throwing.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    // A compositor's socket has a lock file beside it: of "wayland-1.lock" and "wayland-1", only
    // the second is returned.
    if (name.rfind(prefix, 0) == 0 && e.path().extension() != ".lock") return e.path().string();
  }
  return "";
}

// A /proc file of NUL-separated strings.
std::vector<std::string> nul_separated(const fs::path& file) {
  // A process may end, or deny access, before its file is read; the list is then empty.
  std::ifstream in(file);
  std::vector<std::string> items;
  for (std::string item; std::getline(in, item, '\0');) items.push_back(item);
  return items;
}

}  // namespace

SwaySession::SwaySession() {
  const char* w = std::getenv("WAYLAND_DISPLAY");
  saved_wayland_display_ = w ? w : "";
  Argv argv{real("sway"), "-c", (runtime_.path() / "config").string()};
  // "force" starts XWayland at once instead of at the first X client, so x_display has a process
  // to find. The temporary stream closes at the end of the statement, before sway reads the file.
  std::ofstream(runtime_.path() / "config") << "xwayland force\n";
  ::chmod(runtime_.path().c_str(), 0755);
  if (::geteuid() == 0) {
    const passwd* pw = sway_user();
    if (!pw) return;
    ::chown(runtime_.path().c_str(), pw->pw_uid, pw->pw_gid);
    ::chmod(runtime_.path().c_str(), 0700);
    // setpriv switches the ids and then runs what follows "--", so as_user_ can be put in front of
    // any command.
    as_user_ = {real("setpriv"), "--reuid=" + std::to_string(pw->pw_uid),
                "--regid=" + std::to_string(pw->pw_gid), "--clear-groups", "--"};
  }
  argv.insert(argv.begin(), as_user_.begin(), as_user_.end());
  ProcessOptions o;
  o.output = Output::Discard;
  o.end_with_parent = true;  // a test that crashes leaves no compositor behind
  // The empty WAYLAND_DISPLAY and DISPLAY keep sway off the display of the session that runs the
  // tests.
  o.environment = {"XDG_RUNTIME_DIR=" + runtime_.path().string(),
                   "HOME=" + runtime_.path().string(), "WLR_BACKENDS=headless",
                   "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1", "WAYLAND_DISPLAY=",
                   "DISPLAY="};
  sway_ = spawn_process(argv, o);
  wait_until(
      [&] {
        socket_ = entry_starting(runtime_.path(), "wayland-");
        ipc_ = entry_starting(runtime_.path(), "sway-ipc.");
        // An early exit of sway ends the wait without using up the 20 seconds; the sockets are
        // checked again below.
        return (!socket_.empty() && !ipc_.empty()) || sway_->has_exited();
      },
      std::chrono::seconds(20));
  if (socket_.empty() || ipc_.empty()) return;
  // An absolute WAYLAND_DISPLAY names the socket itself.
  ::setenv("WAYLAND_DISPLAY", socket_.c_str(), 1);
  // A socket file can exist before sway answers on it, so only a successful reply counts as ready.
  ready_ = wait_until([&] { return msg({"-t", "get_version"}).ok(); }, std::chrono::seconds(20),
                      std::chrono::milliseconds(50));
}

SwaySession::~SwaySession() {
  for (auto& client : clients_) client->terminate(std::chrono::seconds(2));
  if (sway_) sway_->terminate(std::chrono::seconds(5));
  // The process the compositor forks to start XWayland outlives a compositor that quits.
  end_the_rest();
  if (saved_wayland_display_.empty()) {
    ::unsetenv("WAYLAND_DISPLAY");
  } else {
    ::setenv("WAYLAND_DISPLAY", saved_wayland_display_.c_str(), 1);
  }
}

ProcessResult SwaySession::msg(const Argv& args) const {
  Argv argv{real("swaymsg"), "-s", ipc_};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions o;
  o.timeout = std::chrono::seconds(10);
  return run_process(argv, o);
}

std::vector<pid_t> SwaySession::session_processes() const {
  // The compositor and all it starts have its environment, which names our runtime folder.
  const std::string runtime_entry = "XDG_RUNTIME_DIR=" + runtime_.path().string();
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    // Names that are not numbers, such as "self", give 0 and are left out below.
    const pid_t pid = std::atoi(e.path().filename().c_str());
    // This is the environment a process was started with. Entries are compared whole, so a folder
    // whose path merely begins with ours does not match.
    const std::vector<std::string> env = nul_separated(e.path() / "environ");
    if (pid > 0 && std::find(env.begin(), env.end(), runtime_entry) != env.end())
      found.push_back(pid);
  }
  return found;
}

std::string SwaySession::x_display() const {
  for (pid_t pid : session_processes()) {
    const auto argv = nul_separated(fs::path("/proc") / std::to_string(pid) / "cmdline");
    // The display name is the first argument after the program, as in "Xwayland :1".
    if (argv.size() >= 2 && fs::path(argv[0]).filename() == "Xwayland") return argv[1];
  }
  return "";
}

void SwaySession::start_client(const Argv& argv, bool on_xwayland) {
  ProcessOptions o;
  o.output = Output::Discard;
  o.end_with_parent = true;
  o.environment = {"XDG_RUNTIME_DIR=" + runtime_.path().string()};
  if (on_xwayland) {
    std::string display;
    // The predicate keeps the last answer in `display`, which stays empty if the time runs out.
    wait_until([&] { return !(display = x_display()).empty(); }, std::chrono::seconds(20));
    o.environment.push_back("DISPLAY=" + display);
    o.environment.push_back("WAYLAND_DISPLAY=");
  } else {
    o.environment.push_back("DISPLAY=");
  }
  Argv as_user = as_user_;
  as_user.insert(as_user.end(), argv.begin(), argv.end());
  clients_.push_back(spawn_process(as_user, o));
}

void SwaySession::crash() {
  // SIGKILL gives the compositor no chance to clean up. Clients from start_client carry the same
  // runtime folder, so end_the_rest reaches them too.
  sway_->send_signal(SIGKILL);
  end_the_rest();
}

void SwaySession::end_the_rest() const {
  for (pid_t pid : session_processes()) ::kill(pid, SIGKILL);
}

}  // namespace rewindo::test
