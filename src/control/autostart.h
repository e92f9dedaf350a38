// The desktop autostart entry that starts the program minimized at login.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/process.h"

namespace rewindo {

// The eight-line rewindo.desktop text for the given start command and icon file (the theme
// icon "media-playback-start" when there is none).
std::string autostart_entry(const Argv& command, const std::optional<std::filesystem::path>& icon);

// Writes the entry for `app_exec --minimized` at paths().autostart unless something is
// already there (whatever it holds). Failures are ignored.
void write_autostart_if_missing();

}  // namespace rewindo
