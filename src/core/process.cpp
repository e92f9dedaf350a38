#include "core/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

#include "core/json_file.h"
#include "core/text.h"
#include "core/unique_fd.h"

extern char** environ;

namespace rewindo {

using namespace std::chrono;

std::string ProcessResult::error_text(const std::string& fallback) const {
  return trim(!err.empty() ? err : !out.empty() ? out : fallback);
}

std::string ProcessResult::error_line(const std::string& fallback) const {
  return last_line(error_text(fallback));
}

std::optional<std::filesystem::path> find_in_path(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos)
    return ::access(name.c_str(), X_OK) == 0 ? std::optional<std::filesystem::path>(name)
                                             : std::nullopt;
  const char* env = std::getenv("PATH");
  const std::string path = env ? env : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string dir = end > start ? path.substr(start, end - start) : ".";
    std::filesystem::path candidate = std::filesystem::path(dir) / name;
    std::error_code ec;
    if (::access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate, ec))
      return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

namespace {

std::string errno_text(int err) { return std::strerror(err); }

// The result of starting a child: its pid, and the read ends when output is captured.
struct Started {
  pid_t pid = -1;
  UniqueFd out, err;
};

// What the child's standard descriptors become, and the parent's ends of any pipes.
struct Stdio {
  UniqueFd null, file, out_w, err_w;
  int fds[3] = {0, 1, 2};
  Started ends;
};

UniqueFd open_or_throw(const std::filesystem::path& path, int flags) {
  UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC, 0600));
  if (fd.get() < 0) throw std::runtime_error(path.string() + ": " + errno_text(errno));
  return fd;
}

void make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error(errno_text(errno));
  read_end.reset(p[0]);
  write_end.reset(p[1]);
}

Stdio prepare_stdio(const ProcessOptions& opt) {
  Stdio s;
  s.null = open_or_throw("/dev/null", O_RDWR);
  s.fds[0] = s.null.get();
  switch (opt.output) {
    case Output::Capture:
      make_pipe(s.ends.out, s.out_w);
      make_pipe(s.ends.err, s.err_w);
      s.fds[1] = s.out_w.get();
      s.fds[2] = s.err_w.get();
      break;
    case Output::Stream:
      make_pipe(s.ends.out, s.out_w);
      s.fds[1] = s.fds[2] = s.out_w.get();
      break;
    case Output::Discard:
      s.fds[1] = s.fds[2] = s.null.get();
      break;
    case Output::AppendToFile:
      s.file = open_or_throw(opt.output_file, O_WRONLY | O_APPEND | O_CREAT);
      s.fds[1] = s.fds[2] = s.file.get();
      break;
    case Output::Inherit:
      break;
  }
  return s;
}

// Signals whose handlers or blocking of ours must not reach the child.
constexpr int RESET_SIGNALS[] = {SIGPIPE, SIGUSR1, SIGTERM, SIGINT, SIGCHLD, SIGHUP};

pid_t posix_spawn_child(const char* exe, char* const argv[], char* const envp[], const Stdio& stdio,
                        bool new_session) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  std::unique_ptr<posix_spawn_file_actions_t, void (*)(posix_spawn_file_actions_t*)> fa_guard(
      &fa, [](posix_spawn_file_actions_t* p) { posix_spawn_file_actions_destroy(p); });
  for (int fd = 0; fd < 3; ++fd) posix_spawn_file_actions_adddup2(&fa, stdio.fds[fd], fd);
  // Nothing of ours beyond the standard three reaches the child.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  std::unique_ptr<posix_spawnattr_t, void (*)(posix_spawnattr_t*)> attr_guard(
      &attr, [](posix_spawnattr_t* p) { posix_spawnattr_destroy(p); });
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : RESET_SIGNALS) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  // Its own process group (or session), so that a time-out kills its children too.
  flags |= new_session ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP;
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, flags);

  pid_t pid = -1;
  const int rc = posix_spawn(&pid, exe, &fa, &attr, argv, envp);
  if (rc != 0) throw std::runtime_error(std::string(argv[0]) + ": " + errno_text(rc));
  return pid;
}

// What a child bound to its starting thread needs between vfork and exec.
struct BoundChild {
  const char* exe;
  char* const* argv;
  char* const* envp;
  const int* fds;  // its standard three
  bool new_session;
  pid_t parent;
  std::optional<int> priority;  // its nice value, when not ours
};

// The child's side of spawn_bound_child. It shares our memory until it execs, so it makes
// async-signal-safe calls only, writes nothing of ours and never returns.
[[noreturn]] __attribute__((noinline)) void become_bound_child(const BoundChild& c) {
  // No handler of ours may run in here: every caught signal goes back to its default before
  // any is unblocked, and so do the ones we ignore that the child must not.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) {
    struct sigaction now {};
    if (::sigaction(s, nullptr, &now) != 0) continue;
    const bool reset =
        std::find(std::begin(RESET_SIGNALS), std::end(RESET_SIGNALS), s) != std::end(RESET_SIGNALS);
    if (now.sa_handler != SIG_DFL && (now.sa_handler != SIG_IGN || reset))
      ::sigaction(s, &dfl, nullptr);
  }
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != c.parent) ::_exit(127);  // we ended before the death signal was armed
  if (c.new_session)
    ::setsid();
  else
    ::setpgid(0, 0);
  if (c.priority) ::setpriority(PRIO_PROCESS, 0, *c.priority);
  for (int fd = 0; fd < 3; ++fd) ::dup2(c.fds[fd], fd);
  ::close_range(3, ~0U, 0);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(c.exe, c.argv, c.envp);
  ::_exit(127);
}

// The same set-up as posix_spawn_child by hand, because posix_spawn cannot ask for a death
// signal; vfork, as posix_spawn itself, so that a large process starts its child as quickly.
// Every signal stays blocked on this thread until the child has exec'd.
pid_t spawn_bound_child(const BoundChild& child) {
  sigset_t all, before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t pid = ::vfork();
  if (pid == 0) become_bound_child(child);
  const int err = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (pid < 0) throw std::runtime_error(std::string(child.argv[0]) + ": " + errno_text(err));
  return pid;
}

pid_t start_child_ending_with_parent(const char* exe, char* const argv[], char* const envp[],
                                     const Stdio& stdio, bool new_session,
                                     std::optional<int> priority) {
  const pid_t pid =
      spawn_bound_child({exe, argv, envp, stdio.fds, new_session, ::getpid(), priority});
  // Also from this side, where a sanitizer turns vfork into fork: the group exists as soon as
  // we return and a signal to it cannot miss (once the child has exec'd this fails harmlessly).
  if (!new_session) ::setpgid(pid, pid);
  return pid;
}

// Our environment with `extra` on top: an entry of ours whose name `extra` sets is left out.
std::vector<char*> child_environment(const std::vector<std::string>& extra) {
  const auto set_by_extra = [&](std::string_view entry) {
    const std::string_view name = entry.substr(0, entry.find('=') + 1);
    return std::any_of(extra.begin(), extra.end(),
                       [&](const std::string& e) { return e.starts_with(name); });
  };
  std::vector<char*> env;
  for (char** e = environ; *e; ++e)
    if (extra.empty() || !set_by_extra(*e)) env.push_back(*e);
  for (const auto& e : extra) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  return env;
}

// The nice value `by` above ours, as nice(1) gives it; absent when ours cannot be read.
std::optional<int> nicer_than_us(int by) {
  constexpr int LOWEST = 19;
  errno = 0;
  const int ours = ::getpriority(PRIO_PROCESS, 0);
  if (errno != 0) return std::nullopt;
  return std::min(ours + by, LOWEST);
}

Started start_child(const Argv& argv, const ProcessOptions& opt) {
  if (argv.empty()) throw std::runtime_error("comando vazio");
  const auto exe = find_in_path(argv[0]);
  if (!exe) throw std::runtime_error(argv[0] + ": programa não encontrado");
  Stdio stdio = prepare_stdio(opt);

  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  const std::vector<char*> envp = child_environment(opt.environment);

  const std::optional<int> priority =
      opt.nicer > 0 ? nicer_than_us(opt.nicer) : std::optional<int>();
  if (opt.end_with_parent) {
    stdio.ends.pid = start_child_ending_with_parent(exe->c_str(), cargv.data(), envp.data(), stdio,
                                                    opt.new_session, priority);
  } else {
    stdio.ends.pid =
        posix_spawn_child(exe->c_str(), cargv.data(), envp.data(), stdio, opt.new_session);
    // posix_spawn sets no priority: lowered as the child starts.
    if (priority) ::setpriority(PRIO_PROCESS, static_cast<id_t>(stdio.ends.pid), *priority);
  }
  return std::move(stdio.ends);
}

// The children that threads of ours are waiting for in run_process. An id leaves the set before
// its child is reaped, so a signal sent under the lock always reaches the child's own group.
class WaitedChildren {
 public:
  bool ending() {
    std::lock_guard lock(mutex_);
    return ending_;
  }

  // False when the program is quitting: the child's group is then killed at once.
  bool add(pid_t pid) {
    std::lock_guard lock(mutex_);
    if (ending_) {
      signal(pid, SIGKILL);
      return false;
    }
    pids_.insert(pid);
    return true;
  }

  // Before the reaping; true when the program had begun to quit meanwhile.
  bool remove(pid_t pid) {
    bool quitting;
    {
      std::lock_guard lock(mutex_);
      pids_.erase(pid);
      quitting = ending_;
    }
    gone_.notify_all();
    return quitting;
  }

  void end_all(milliseconds grace) {
    std::unique_lock lock(mutex_);
    ending_ = true;
    const auto none_left = [&] { return pids_.empty(); };
    signal_all(SIGTERM);
    if (gone_.wait_for(lock, grace, none_left)) return;
    signal_all(SIGKILL);
    gone_.wait_for(lock, KILLED_GRACE, none_left);
  }

 private:
  static constexpr milliseconds KILLED_GRACE{2000};

  static void signal(pid_t pid, int sig) {
    ::kill(-pid, sig);
    ::kill(pid, sig);  // in case it has not yet joined its own group
  }
  void signal_all(int sig) {
    for (const pid_t pid : pids_) signal(pid, sig);
  }

  std::mutex mutex_;
  std::condition_variable gone_;
  std::set<pid_t> pids_;  // guarded by mutex_, as is ending_
  bool ending_ = false;
};

// Never destroyed: threads that are still waiting may use it while the process exits.
WaitedChildren& waited_children() {
  static auto* const waited = new WaitedChildren;
  return *waited;
}

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int decode_status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// Whether the child has ended, without reaping it: until it is reaped its id (and its process
// group's) cannot name another process, so a time-out may still signal them.
bool ended(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

// Hands each complete line of `pending` to `on_line`, keeping the unfinished rest. A "\r" ends a
// line too: progress rewritten in place comes as it is printed.
void hand_out_lines(std::string& pending, const std::function<void(std::string_view)>& on_line) {
  size_t start = 0;
  for (size_t nl; (nl = pending.find_first_of("\r\n", start)) != std::string::npos; start = nl + 1)
    on_line(std::string_view(pending).substr(start, nl + 1 - start));
  pending.erase(0, start);
}

// Reads both pipes until they close and the child ends, or the deadline passes; with a line
// reader, standard output goes to it line by line instead of into the result.
// Returns false on time-out. The child is left for the caller to reap.
bool collect(Started& s, std::optional<steady_clock::time_point> deadline, ProcessResult& r,
             const std::function<void(std::string_view)>& on_line) {
  UniqueFd pidfd(pidfd_open(s.pid));
  bool exited = false;
  char buf[8192];
  while (true) {
    if (exited && s.out.get() < 0 && s.err.get() < 0) return true;
    int wait_ms = -1;
    if (deadline) {
      const auto left = duration_cast<milliseconds>(*deadline - steady_clock::now()).count();
      if (left <= 0) return false;
      wait_ms = static_cast<int>(left);
    }
    pollfd fds[3];
    int n = 0;
    if (s.out.get() >= 0) fds[n++] = {s.out.get(), POLLIN, 0};
    if (s.err.get() >= 0) fds[n++] = {s.err.get(), POLLIN, 0};
    if (!exited && pidfd.get() >= 0) fds[n++] = {pidfd.get(), POLLIN, 0};
    // Without a pidfd the child's state is looked at in short steps.
    if (!exited && pidfd.get() < 0 && (wait_ms < 0 || wait_ms > 10)) wait_ms = 10;
    const int ready = ::poll(fds, n, wait_ms);
    if (ready < 0 && errno != EINTR) return false;
    for (int i = 0; i < n && ready > 0; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == pidfd.get()) {
        exited = ended(s.pid);
        continue;
      }
      const bool is_out = fds[i].fd == s.out.get();
      const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        (is_out ? r.out : r.err).append(buf, static_cast<size_t>(got));
        if (is_out && on_line) hand_out_lines(r.out, on_line);
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        (is_out ? s.out : s.err).reset();
        if (is_out && on_line && !r.out.empty()) on_line(std::exchange(r.out, {}));
      }
    }
    if (!exited && pidfd.get() < 0) exited = ended(s.pid);
  }
}

}  // namespace

ProcessResult run_process(const Argv& argv, const ProcessOptions& options) {
  ProcessResult r;
  WaitedChildren& waited = waited_children();
  if (waited.ending()) {
    r.interrupted = true;
    r.error = (argv.empty() ? std::string("comando") : argv[0]) + ": o programa está saindo";
    return r;
  }
  // Forked from this thread, which waits for it: the death signal follows this thread's end.
  ProcessOptions armed = options;
  armed.end_with_parent = true;
  Started s;
  try {
    s = start_child(argv, armed);
  } catch (const std::exception& e) {
    r.error = e.what();
    return r;
  }
  r.started = true;
  std::optional<steady_clock::time_point> deadline;
  if (options.timeout.count() > 0) deadline = steady_clock::now() + options.timeout;
  const bool watched = waited.add(s.pid);
  const bool wanted = !options.cancel || options.cancel->attach(s.pid);
  const bool done = watched && wanted && collect(s, deadline, r, options.on_line);
  const bool quitting = !watched || waited.remove(s.pid);
  if (options.cancel) options.cancel->detach();
  if (!done) {
    // Not reaped yet, so these ids are still the child's own.
    ::kill(-s.pid, SIGKILL);
    ::kill(s.pid, SIGKILL);
  }
  int status = 0;
  ::waitpid(s.pid, &status, 0);  // the one reaping
  if (done) r.exit_code = decode_status(status);
  if (done && WIFSIGNALED(status)) {
    r.signal = WTERMSIG(status);
    r.error = argv[0] + ": encerrado pelo sinal " + std::to_string(r.signal);
  }
  if (quitting && r.exit_code != 0) {
    r.interrupted = true;
    r.error = argv[0] + ": interrompido, o programa está saindo";
    return r;
  }
  if (options.cancel && options.cancel->cancelled() && r.exit_code != 0) {
    r.cancelled = true;
    r.error = argv[0] + ": cancelado";
    return r;
  }
  if (!done) {
    r.timed_out = true;
    r.error = argv[0] + ": tempo esgotado após " +
              std::to_string(duration_cast<seconds>(options.timeout).count()) + " s";
  }
  return r;
}

void end_waited_processes(milliseconds grace) { waited_children().end_all(grace); }

void ProcessCancel::cancel(int sig) {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  if (pid_ > 0) {
    ::kill(-pid_, sig);
    ::kill(pid_, sig);  // in case it has not yet joined its own group
  }
}

bool ProcessCancel::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

void ProcessCancel::reset() {
  std::lock_guard lock(mutex_);
  cancelled_ = false;
}

bool ProcessCancel::attach(pid_t pid) {
  std::lock_guard lock(mutex_);
  pid_ = pid;
  return !cancelled_;
}

void ProcessCancel::detach() {
  std::lock_guard lock(mutex_);
  pid_ = -1;
}

ChildProcess::~ChildProcess() = default;

bool ChildProcess::reap_locked() {
  if (reaped_) return true;
  int status;
  const pid_t got = ::waitpid(pid_, &status, WNOHANG);
  if (got == pid_) exit_code_ = decode_status(status);
  if (got == pid_ || (got < 0 && errno == ECHILD)) reaped_ = true;
  return reaped_;
}

bool ChildProcess::has_exited() {
  std::lock_guard lock(mutex_);
  return reap_locked();
}

int ChildProcess::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

bool ChildProcess::wait_for(milliseconds timeout) {
  const auto deadline = steady_clock::now() + timeout;
  UniqueFd pidfd;
  {
    // Opened while it cannot be reaped by another thread, so the id is still the child's.
    std::lock_guard lock(mutex_);
    if (reap_locked()) return true;
    pidfd.reset(pidfd_open(pid_));
  }
  while (!has_exited()) {
    const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
    if (left <= 0) return false;
    if (pidfd.valid()) {
      pollfd p{pidfd.get(), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left));
    } else {
      std::this_thread::sleep_for(milliseconds(std::min<long>(left, 10)));
    }
  }
  return true;
}

void ChildProcess::send_signal(int sig) {
  std::lock_guard lock(mutex_);
  if (!reap_locked()) ::kill(pid_, sig);
}

void ChildProcess::signal_group(int sig) {
  // An ended but unreaped leader still holds the group's id, so the group is still its own.
  std::lock_guard lock(mutex_);
  if (!reaped_) ::kill(-pid_, sig);
}

void ChildProcess::end(milliseconds grace, bool group) {
  if (has_exited()) return;
  const auto signal = [&](int sig) { group ? signal_group(sig) : send_signal(sig); };
  signal(SIGTERM);
  if (wait_for(grace)) return;
  signal(SIGKILL);
  wait_for(milliseconds(2000));
}

void ChildProcess::terminate(milliseconds grace) { end(grace, false); }

void ChildProcess::terminate_group(milliseconds grace) { end(grace, true); }

ChildProcess::Read ChildProcess::read_line(std::string& line, steady_clock::time_point deadline) {
  while (true) {
    if (const size_t nl = unread_.find('\n'); nl != std::string::npos) {
      line = unread_.substr(0, nl + 1);
      unread_.erase(0, nl + 1);
      return Read::Line;
    }
    if (!output_.valid()) {
      if (unread_.empty()) return Read::Ended;
      line = std::exchange(unread_, {});
      return Read::Line;
    }
    const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
    if (left <= 0) return Read::TimedOut;
    pollfd p{output_.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000000)));
    if (ready < 0 && errno != EINTR) output_.reset();
    if (ready <= 0) continue;
    char buf[4096];
    const ssize_t got = ::read(output_.get(), buf, sizeof buf);
    if (got > 0)
      unread_.append(buf, static_cast<size_t>(got));
    else if (got == 0 || (errno != EINTR && errno != EAGAIN))
      output_.reset();
  }
}

std::unique_ptr<ChildProcess> spawn_process(const Argv& argv, const ProcessOptions& options) {
  ProcessOptions o = options;
  if (o.output == Output::Capture) o.output = Output::Discard;  // nobody would read the pipes
  Started s = start_child(argv, o);
  return std::make_unique<ChildProcess>(s.pid, std::move(s.out));
}

std::vector<pid_t> own_processes(const std::function<bool(const Argv&)>& match) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    struct stat st {};
    if (::stat(it->path().c_str(), &st) != 0 || st.st_uid != ::getuid()) continue;
    const auto cmdline = read_text_file(it->path() / "cmdline");
    if (!cmdline || cmdline->empty()) continue;
    Argv args;
    for (size_t start = 0; start < cmdline->size();) {
      const size_t nul = std::min(cmdline->find('\0', start), cmdline->size());
      args.push_back(cmdline->substr(start, nul - start));
      start = nul + 1;
    }
    if (match(args)) found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

void spawn_detached(const Argv& argv, Output output) {
  ProcessOptions o;
  // Nobody would read a pipe.
  o.output = output == Output::Capture || output == Output::Stream ? Output::Discard : output;
  Started s = start_child(argv, o);
  std::thread([pid = s.pid] { ::waitpid(pid, nullptr, 0); }).detach();
}

}  // namespace rewindo
