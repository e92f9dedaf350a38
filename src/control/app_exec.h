// The program invoking itself: for autostart and for the hot keys.
#pragma once

#include <string>
#include <vector>

#include "core/process.h"

namespace rewindo {

// The absolute path of our executable followed by the given arguments.
Argv app_exec(const std::vector<std::string>& args);

// Quotes one argument for a POSIX shell: '' for empty, unchanged when only safe characters,
// otherwise single quotes with each inner quote written as '"'"'.
std::string shell_quote(const std::string& arg);
std::string shell_join(const Argv& argv);

}  // namespace rewindo
