/*
 * Finds or creates the unprivileged account, builds the command prefix that switches to it, and
 * finds a session's processes through their environments.
 */
#include "support/desktop_user.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace rewindo::test {

namespace {

constexpr const char* DESKTOP_USER = "rewindo-bed";

}  // namespace

std::vector<std::string> nul_separated(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> items;
  for (std::string item; std::getline(in, item, '\0');) items.push_back(item);
  return items;
}

const passwd* desktop_user() {
  if (const passwd* pw = ::getpwnam(DESKTOP_USER)) return pw;
  ProcessOptions o;
  o.timeout = std::chrono::seconds(20);
  run_process({"/usr/sbin/useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin",
               DESKTOP_USER},
              o);
  // Looked up again, so a failed useradd shows as null.
  return ::getpwnam(DESKTOP_USER);
}

Argv as_desktop_user() {
  if (::geteuid() != 0) return {};
  const passwd* pw = desktop_user();
  if (!pw) return {};
  // The closing `--` keeps setpriv from reading the appended program's options as its own.
  return {real("setpriv"), "--reuid=" + std::to_string(pw->pw_uid),
          "--regid=" + std::to_string(pw->pw_gid), "--clear-groups", "--"};
}

std::vector<pid_t> processes_of_runtime(const fs::path& runtime) {
  const std::string runtime_entry = "XDG_RUNTIME_DIR=" + runtime.string();
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    // Names such as `self` give 0 and are dropped below.
    const pid_t pid = std::atoi(e.path().filename().c_str());
    // An environ that cannot be opened gives an empty list and so no match.
    const std::vector<std::string> env = nul_separated(e.path() / "environ");
    // Whole entries are compared, so `/run/a` does not match `/run/ab`.
    if (pid > 0 && std::find(env.begin(), env.end(), runtime_entry) != env.end())
      found.push_back(pid);
  }
  return found;
}

}  // namespace rewindo::test
