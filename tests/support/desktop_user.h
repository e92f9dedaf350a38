// The unprivileged user that the test compositors run as when the tests run as root (sway
// refuses root), and the processes of a compositor's session.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "core/process.h"
#include "support/test_env.h"

struct passwd;

namespace rewindo::test {

// The user `rewindo-bed`, made when missing; null when it cannot be.
const passwd* desktop_user();
// What runs a program as that user when we are root; empty otherwise (or when it is missing).
Argv as_desktop_user();
// A /proc file of NUL-separated strings (environ, cmdline).
std::vector<std::string> nul_separated(const fs::path& file);
// Every process whose environment names this runtime folder: a compositor and all it started.
std::vector<pid_t> processes_of_runtime(const fs::path& runtime);

}  // namespace rewindo::test
