#include "core/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

#include "core/text.h"
#include "core/unique_fd.h"

extern char** environ;

namespace rewindo {

using namespace std::chrono;

std::string ProcessResult::error_text(const std::string& fallback) const {
  return trim(!err.empty() ? err : !out.empty() ? out : fallback);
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

struct Pipes {
  UniqueFd out_r, out_w, err_r, err_w;
};

std::string errno_text(int err) { return std::strerror(err); }

// The result of starting a child: its pid, and the read ends when output is captured.
struct Started {
  pid_t pid = -1;
  UniqueFd out, err;
};

Started start_child(const Argv& argv, const ProcessOptions& opt) {
  if (argv.empty()) throw std::runtime_error("comando vazio");
  const auto exe = find_in_path(argv[0]);
  if (!exe) throw std::runtime_error(argv[0] + ": programa não encontrado");

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  std::unique_ptr<posix_spawn_file_actions_t, void (*)(posix_spawn_file_actions_t*)> fa_guard(
      &fa, [](posix_spawn_file_actions_t* p) { posix_spawn_file_actions_destroy(p); });

  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  Pipes pipes;
  UniqueFd file;
  switch (opt.output) {
    case Output::Capture: {
      int o[2], e[2];
      if (::pipe2(o, O_CLOEXEC) != 0) throw std::runtime_error(errno_text(errno));
      pipes.out_r.reset(o[0]);
      pipes.out_w.reset(o[1]);
      if (::pipe2(e, O_CLOEXEC) != 0) throw std::runtime_error(errno_text(errno));
      pipes.err_r.reset(e[0]);
      pipes.err_w.reset(e[1]);
      posix_spawn_file_actions_adddup2(&fa, pipes.out_w.get(), 1);
      posix_spawn_file_actions_adddup2(&fa, pipes.err_w.get(), 2);
      break;
    }
    case Output::Discard:
      posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_adddup2(&fa, 1, 2);
      break;
    case Output::AppendToFile:
      file.reset(::open(opt.output_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
      if (file.get() < 0)
        throw std::runtime_error(opt.output_file.string() + ": " + errno_text(errno));
      posix_spawn_file_actions_adddup2(&fa, file.get(), 1);
      posix_spawn_file_actions_adddup2(&fa, file.get(), 2);
      break;
    case Output::Inherit:
      break;
  }
  // Nothing of ours beyond the standard three reaches the child.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  std::unique_ptr<posix_spawnattr_t, void (*)(posix_spawnattr_t*)> attr_guard(
      &attr, [](posix_spawnattr_t* p) { posix_spawnattr_destroy(p); });
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGUSR1, SIGTERM, SIGINT, SIGCHLD, SIGHUP}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  // Its own process group (or session), so that a time-out kills its children too.
  flags |= opt.new_session ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP;
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, flags);

  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);

  Started s;
  const int rc = posix_spawn(&s.pid, exe->c_str(), &fa, &attr, cargv.data(), environ);
  if (rc != 0) throw std::runtime_error(argv[0] + ": " + errno_text(rc));
  s.out = std::move(pipes.out_r);
  s.err = std::move(pipes.err_r);
  return s;
}

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int decode_status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// Reads both pipes until they close and the child ends, or the deadline passes.
// Returns false on time-out.
bool collect(Started& s, std::optional<steady_clock::time_point> deadline, ProcessResult& r,
             int& status) {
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
        if (::waitpid(s.pid, &status, WNOHANG) == s.pid) exited = true;
        continue;
      }
      const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        (fds[i].fd == s.out.get() ? r.out : r.err).append(buf, static_cast<size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        (fds[i].fd == s.out.get() ? s.out : s.err).reset();
      }
    }
    if (!exited && pidfd.get() < 0 && ::waitpid(s.pid, &status, WNOHANG) == s.pid) exited = true;
  }
}

}  // namespace

ProcessResult run_process(const Argv& argv, const ProcessOptions& options) {
  ProcessResult r;
  Started s;
  try {
    s = start_child(argv, options);
  } catch (const std::exception& e) {
    r.error = e.what();
    return r;
  }
  r.started = true;
  std::optional<steady_clock::time_point> deadline;
  if (options.timeout.count() > 0) deadline = steady_clock::now() + options.timeout;
  int status = 0;
  if (!collect(s, deadline, r, status)) {
    ::kill(-s.pid, SIGKILL);
    ::kill(s.pid, SIGKILL);
    ::waitpid(s.pid, &status, 0);
    r.timed_out = true;
    r.error = argv[0] + ": tempo esgotado após " +
              std::to_string(duration_cast<seconds>(options.timeout).count()) + " s";
    return r;
  }
  r.exit_code = decode_status(status);
  return r;
}

ChildProcess::~ChildProcess() = default;

bool ChildProcess::has_exited() {
  if (reaped_) return true;
  int status;
  const pid_t got = ::waitpid(pid_, &status, WNOHANG);
  if (got == pid_) exit_code_ = decode_status(status);
  if (got == pid_ || (got < 0 && errno == ECHILD)) reaped_ = true;
  return reaped_;
}

bool ChildProcess::wait_for(milliseconds timeout) {
  const auto deadline = steady_clock::now() + timeout;
  UniqueFd pidfd(reaped_ ? -1 : pidfd_open(pid_));
  while (!has_exited()) {
    const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
    if (left <= 0) return false;
    if (pidfd.get() >= 0) {
      pollfd p{pidfd.get(), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left));
    } else {
      std::this_thread::sleep_for(milliseconds(std::min<long>(left, 10)));
    }
  }
  return true;
}

void ChildProcess::send_signal(int sig) {
  if (!has_exited()) ::kill(pid_, sig);
}

void ChildProcess::terminate(milliseconds grace) {
  if (has_exited()) return;
  send_signal(SIGTERM);
  if (wait_for(grace)) return;
  ::kill(pid_, SIGKILL);
  wait_for(milliseconds(2000));
}

std::unique_ptr<ChildProcess> spawn_process(const Argv& argv, const ProcessOptions& options) {
  ProcessOptions o = options;
  if (o.output == Output::Capture) o.output = Output::Discard;  // nobody would read the pipes
  Started s = start_child(argv, o);
  return std::make_unique<ChildProcess>(s.pid);
}

void spawn_detached(const Argv& argv, Output output) {
  ProcessOptions o;
  o.output = output == Output::Capture ? Output::Discard : output;
  Started s = start_child(argv, o);
  std::thread([pid = s.pid] { ::waitpid(pid, nullptr, 0); }).detach();
}

}  // namespace rewindo
