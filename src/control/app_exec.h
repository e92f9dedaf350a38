// The program invoking itself: for autostart and for the hot keys.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/process.h"

namespace rewindo {

// The absolute path of our executable followed by the given arguments.
Argv app_exec(const std::vector<std::string>& args);

// The path that starts the executable `exe`: the installed bin/rewindo link when it leads to
// `exe`, otherwise `exe` itself (as in the build folder).
std::filesystem::path launch_path(const std::filesystem::path& exe);

// Quotes one argument for a POSIX shell: '' for empty, unchanged when only safe characters,
// otherwise single quotes with each inner quote written as '"'"'.
std::string shell_quote(const std::string& arg);
std::string shell_join(const Argv& argv);

}  // namespace rewindo
