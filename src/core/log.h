// The program's log and desktop notifications; both callable from any thread, neither
// ever fails towards its caller.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/paths.h"

namespace rewindo {

// Appends "[HH:MM:SS] message" to app.log in one write, as one line (see one_line).
void log(const std::string& message);

// Shows a desktop notification through notify-send, when it is installed.
void notify(const std::string& title, const std::string& body = "");

// notify-send's argument vector for a notification of this program, with `options` (such as
// "--action=open=Abrir") before the title and body.
std::vector<std::string> notification_argv(const std::string& title, const std::string& body,
                                           const std::vector<std::string>& options = {});

// The program's icon: icon.png beside the executable, else the user's theme icon.
std::optional<fs::path> icon_path();

}  // namespace rewindo
