#include "control/instance_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <system_error>

#include "core/json_file.h"
#include "core/paths.h"
#include "core/text.h"

namespace rewindo {

InstanceLock::~InstanceLock() { ::close(fd_); }

namespace {

void ask_running_instance_to_show() {
  const auto text = read_text_file(paths().pid_file);
  if (!text) return;
  const std::string digits = trim(*text);
  long pid = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (ec != std::errc() || end != digits.data() + digits.size() || pid <= 0) return;
  ::kill(static_cast<pid_t>(pid), SIGUSR1);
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
