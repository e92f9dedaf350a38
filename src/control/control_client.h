// The short-lived control client: hands one action text to the running instance.
#pragma once

#include <string>

namespace rewindo {

// Connects to control.sock (3 s time-out), writes the text and closes.
// Throws std::system_error when any step fails.
void send_action(const std::string& text);

}  // namespace rewindo
