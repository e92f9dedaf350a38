#include "core/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>

#include "core/process.h"
#include "core/text.h"

namespace rewindo {

void log(const std::string& message) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[16];
  std::strftime(stamp, sizeof stamp, "[%H:%M:%S] ", &local);
  // A message that holds a line break (a typed key, another program's error) stays one line.
  const std::string line = stamp + one_line(message) + "\n";
  const int fd = ::open(paths().app_log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // One write of the whole line keeps lines of different threads apart.
  [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
  ::close(fd);
}

Argv notification_argv(const std::string& title, const std::string& body, const Argv& options) {
  Argv argv{"notify-send", "-a", "Rewindo", "-t", "3500"};
  if (const auto icon = icon_path()) {
    argv.push_back("-i");
    argv.push_back(icon->string());
  }
  argv.insert(argv.end(), options.begin(), options.end());
  // Titles and bodies hold file names and other programs' errors: none may read as an option.
  argv.push_back("--");
  argv.push_back(title);
  argv.push_back(body);
  return argv;
}

void notify(const std::string& title, const std::string& body) {
  if (!find_in_path("notify-send")) return;
  try {
    spawn_detached(notification_argv(title, body), Output::Discard);
  } catch (const std::exception&) {
    // Nothing reports whether a notification was shown.
  }
}

std::optional<fs::path> icon_path() {
  const fs::path candidates[] = {
      paths().app_dir / "icon.png",
      paths().home / ".local/share/icons/hicolor/256x256/apps/rewindo.png"};
  for (const auto& c : candidates) {
    std::error_code ec;
    if (fs::exists(c, ec)) return c;
  }
  return std::nullopt;
}

}  // namespace rewindo
