#include "control/autostart.h"

#include "control/app_exec.h"
#include "core/json_file.h"
#include "core/log.h"
#include "core/paths.h"

namespace rewindo {

std::string autostart_entry(const Argv& command, const std::optional<std::filesystem::path>& icon) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Rewindo\n"
         "Comment=Replay e clipes com NVENC\n"
         "Exec=" +
         shell_join(command) + "\nIcon=" + (icon ? icon->string() : "media-playback-start") +
         "\nTerminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

void write_autostart_if_missing() {
  const std::filesystem::path& file = paths().autostart;
  std::error_code ec;
  // A dangling link or an unreadable entry counts as present: the user's, never replaced.
  if (std::filesystem::symlink_status(file, ec).type() != std::filesystem::file_type::not_found)
    return;
  try {
    std::filesystem::create_directories(file.parent_path());
    write_file_atomic(file, autostart_entry(app_exec({"--minimized"}), icon_path()));
  } catch (const std::exception&) {
    // No autostart entry this time; the program runs all the same.
  }
}

}  // namespace rewindo
