#include "control/instance_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string_view>
#include <system_error>

#include "core/json_file.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"

namespace rewindo {

InstanceLock::~InstanceLock() { ::close(fd_); }

namespace {

constexpr const char* CANNOT_SHOW =
    "o Rewindo já está aberto, mas não foi possível mostrar a janela";

// The executable a process runs, as the kernel names it; empty when it cannot be read (the
// process is gone, or is another user's).
std::string executable_of(const std::string& pid) {
  std::error_code ec;
  std::string exe = fs::read_symlink("/proc/" + pid + "/exe", ec).string();
  if (ec) return "";
  // A program replaced on disk while it runs (an upgrade) is still the same program.
  constexpr std::string_view deleted = " (deleted)";
  if (exe.ends_with(deleted)) exe.resize(exe.size() - deleted.size());
  return exe;
}

// The process named in app.pid, when it is a running instance of this program: the file may be
// stale (written before a crash and a reboot) and the id now another program's.
std::optional<pid_t> running_instance() {
  const auto text = read_text_file(paths().pid_file);
  if (!text) return std::nullopt;
  const std::string digits = trim(*text);
  long pid = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (ec != std::errc() || end != digits.data() + digits.size() || pid <= 0) return std::nullopt;
  const std::string ours = executable_of("self");
  if (ours.empty() || executable_of(std::to_string(pid)) != ours) return std::nullopt;
  return static_cast<pid_t>(pid);
}

void ask_running_instance_to_show() {
  const auto pid = running_instance();
  if (pid && ::kill(*pid, SIGUSR1) == 0) return;
  notify("Rewindo", CANNOT_SHOW);
  std::cerr << "rewindo: " << CANNOT_SHOW << std::endl;
}

}  // namespace

std::unique_ptr<InstanceLock> acquire_lock() {
  ensure_cache_dir();
  const int fd = ::open(paths().lock_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), paths().lock_file.string());
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ask_running_instance_to_show();
    ::close(fd);
    return nullptr;
  }
  auto lock = std::make_unique<InstanceLock>(fd);
  write_file_atomic(paths().pid_file, std::to_string(::getpid()));
  return lock;
}

}  // namespace rewindo
