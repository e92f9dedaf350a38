/*
 * Gives test processes an isolated setting: a private HOME, temporary folders, a sandboxed PATH
 * and an X display of their own. The classes change process-wide environment variables in their
 * constructors and put them back in their destructors, so nested objects must end in reverse
 * order. PathSandbox hides the system's programs, which is why real and link_real search fixed
 * folders instead of the PATH. XSession spawns its programs through real and uses wait_until to
 * learn when they are up.
 */
#include "support/test_env.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

namespace rewindo::test {

fs::path doubles_dir() { return REWINDO_DOUBLES_DIR; }
fs::path build_dir() { return REWINDO_BUILD_DIR; }

namespace {

fs::path make_temp_dir(const char* prefix) {
  // mkdtemp replaces the six X's in place, so this string must be writable and ends up as the
  // folder's path.
  std::string tmpl = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  // This also runs during static initialization, through home_ready, where no caller could catch
  // an exception.
  if (!::mkdtemp(tmpl.data())) std::abort();
  return tmpl;
}

// Every test process runs with a HOME of its own, created before any test looks at it.
struct PrivateHome {
  fs::path dir = make_temp_dir("rewindo-home-");
  PrivateHome() { ::setenv("HOME", dir.c_str(), 1); }
  ~PrivateHome() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

PrivateHome& private_home() {
  // Built on first use, so home() also works when the static initialization of another source file
  // calls it.
  static PrivateHome h;
  return h;
}

// The comma expression is there for its side effect: initializing the constant creates the private
// home.
[[maybe_unused]] const bool home_ready = (private_home(), true);

}  // namespace

fs::path home() { return private_home().dir; }

TempDir::TempDir() : path_(make_temp_dir("rewindo-tmp-")) {}
TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

PathSandbox::PathSandbox() {
  const char* p = std::getenv("PATH");
  saved_path_ = p ? p : "";
  ::setenv("PATH", dir().c_str(), 1);
}

// The PATH is restored before dir_, a member, is destroyed and its folder removed.
PathSandbox::~PathSandbox() { ::setenv("PATH", saved_path_.c_str(), 1); }

void PathSandbox::link_double(const std::string& name) {
  fs::create_symlink(doubles_dir() / name, dir() / name);
}

std::vector<pid_t> PathSandbox::running(const std::string& name) const {
  // A script's process has its interpreter as first argument and the script's path after it, so
  // the whole argument list is searched for the sandbox path.
  const std::string program = (dir() / name).string();
  return own_processes([&](const Argv& args) {
    return std::find(args.begin(), args.end(), program) != args.end();
  });
}

void PathSandbox::link_real(const std::string& name) {
  for (const char* d : {"/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
    if (fs::exists(fs::path(d) / name)) {
      fs::create_symlink(fs::path(d) / name, dir() / name);
      return;
    }
  }
  throw std::runtime_error("no real " + name + " on this machine");
}

void PathSandbox::write_script(const std::string& name, const std::string& body) {
  const fs::path f = dir() / name;
  // The temporary stream closes here; Linux refuses to run a file that is still open for writing.
  std::ofstream(f) << body;
  fs::permissions(f, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                         fs::perms::others_read | fs::perms::others_exec);
}

void PathSandbox::remove(const std::string& name) { fs::remove(dir() / name); }

bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout,
                std::chrono::milliseconds step) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // With a 100 ms time-out and a 40 ms step, the predicate runs at about 0, 40 and 80 ms, and once
  // more at 120 ms after the loop. That last call catches a change during the final sleep, and
  // gives a zero time-out one check.
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(step);
  }
  return pred();
}

std::vector<pid_t> own_children(const Argv& argv) {
  const auto parent_of = [](pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The program name in parentheses may itself hold spaces or ')', so the last ')' marks its
    // end. In "42 (a b) S 7", four characters on from it, past ") S ", is the parent id 7. A
    // process already gone gives 0, which is never our id.
    const size_t comm_end = text.rfind(')');
    return comm_end == std::string::npos ? 0 : std::atoi(text.c_str() + comm_end + 4);
  };
  std::vector<pid_t> children;
  for (pid_t pid : own_processes([&](const Argv& args) { return args == argv; }))
    if (parent_of(pid) == ::getpid()) children.push_back(pid);
  return children;
}

fs::path local_rclone_remote(const fs::path& dir, const std::string& name) {
  const fs::path cloud = dir / "cloud";
  fs::create_directories(cloud);
  // The file is complete before RCLONE_CONFIG names it. The variable stays set after the return,
  // and a later call replaces it.
  std::ofstream(dir / "rclone.conf")
      << "[" << name << "]\ntype = alias\nremote = " << cloud.string() << "\n";
  ::setenv("RCLONE_CONFIG", (dir / "rclone.conf").c_str(), 1);
  return cloud;
}

std::vector<std::string> read_lines(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

const char* real(const char* name) {
  static thread_local std::string found;
  for (const char* d : {"/usr/bin", "/bin", "/usr/local/bin"}) {
    found = std::string(d) + "/" + name;
    if (fs::exists(found)) return found.c_str();
  }
  throw std::runtime_error(std::string("no ") + name + " on this machine");
}

namespace {

// Test processes starting together may pick the same number before either Xvfb holds it; a
// lock of our own, released when the process ends, settles which one takes it.
UniqueFd claim_display(int n) {
  const std::string name = "/tmp/.rewindo-display-" + std::to_string(n) + ".lock";
  // The lock belongs to this open file and goes when it is closed. O_CLOEXEC keeps it out of the
  // programs we start, which could otherwise hold the number after this process ended.
  UniqueFd fd(::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return UniqueFd();
  return fd;
}

}  // namespace

XSession::XSession(bool with_window_manager, int width, int height) {
  const char* d = std::getenv("DISPLAY");
  saved_display_ = d ? d : "";
  // A display number of our own: the first free one from a start that differs per process.
  for (int n = 100 + ::getpid() % 800;; ++n) {
    // Process id 12345 starts at 100 + 345 = 445 and counts up from there. The two X files reveal
    // servers that do not use our lock. A skipped number's claim is released at the end of its
    // round.
    UniqueFd claim = claim_display(n);
    if (!claim.valid() || fs::exists("/tmp/.X" + std::to_string(n) + "-lock") ||
        fs::exists("/tmp/.X11-unix/X" + std::to_string(n)))
      continue;
    display_ = ":" + std::to_string(n);
    ProcessOptions o;
    o.output = Output::Discard;
    o.end_with_parent = true;  // a test that crashes leaves no server behind
    xvfb_ = spawn_process({real("Xvfb"), display_, "-screen", "0",
                           std::to_string(width) + "x" + std::to_string(height) + "x24",
                           "-nolisten", "tcp", "-noreset"},
                          o);
    const fs::path sock = "/tmp/.X11-unix/X" + std::to_string(n);
    // A socket alone is not enough: the server may have exited while a socket of that name exists,
    // so has_exited is asked again after the wait.
    if (wait_until([&] { return fs::exists(sock) || xvfb_->has_exited(); },
                   std::chrono::seconds(10)) &&
        !xvfb_->has_exited()) {
      // Moved into the member, the claim lasts as long as the session instead of ending with this
      // round.
      display_claim_ = std::move(claim);
      break;
    }
    xvfb_.reset();
  }
  ::setenv("DISPLAY", display_.c_str(), 1);
  if (with_window_manager) {
    ProcessOptions o;
    o.output = Output::Discard;
    o.end_with_parent = true;
    // openbox and xprop find the server through DISPLAY, so it has to be set before this point.
    wm_ = spawn_process({real("openbox"), "--sm-disable"}, o);
    // openbox owns the WM selection once it manages the screen.
    wait_until(
        [] {
          ProcessOptions q;
          q.timeout = std::chrono::seconds(2);
          auto r = run_process({real("xprop"), "-root", "_NET_SUPPORTING_WM_CHECK"}, q);
          // xprop can succeed even when the property is missing, so its output has to name a
          // window.
          return r.ok() && r.out.find("window id") != std::string::npos;
        },
        std::chrono::seconds(10), std::chrono::milliseconds(50));
  }
}

XSession::~XSession() {
  // The window manager is a client of the server, so it ends first. display_claim_ is released
  // after this body, once the server has been ended.
  if (wm_) wm_->terminate(std::chrono::seconds(2));
  if (xvfb_) xvfb_->terminate(std::chrono::seconds(2));
  if (saved_display_.empty())
    ::unsetenv("DISPLAY");
  else
    ::setenv("DISPLAY", saved_display_.c_str(), 1);
}

}  // namespace rewindo::test
