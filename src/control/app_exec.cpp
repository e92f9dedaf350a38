#include "control/app_exec.h"

#include <filesystem>

namespace rewindo {

std::filesystem::path launch_path(const std::filesystem::path& exe) {
#ifdef REWINDO_LAUNCH_LINK
  // Installed, the executable sits in a private folder and bin/ holds a link to it: commands
  // written down for later (the autostart entry) name the link, which stays put across updates.
  const auto link = (exe.parent_path() / REWINDO_LAUNCH_LINK).lexically_normal();
  std::error_code ec;
  if (std::filesystem::is_symlink(link, ec) && std::filesystem::equivalent(link, exe, ec))
    return link;
#endif
  return exe;
}

Argv app_exec(const std::vector<std::string>& args) {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  Argv argv{ec ? std::string("rewindo") : launch_path(exe).string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

namespace {

bool is_safe(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("@%+=:,./-_").find(c) != std::string_view::npos;
}

}  // namespace

std::string shell_quote(const std::string& arg) {
  if (arg.empty()) return "''";
  bool safe = true;
  for (char c : arg) safe = safe && is_safe(c);
  if (safe) return arg;
  std::string out = "'";
  for (char c : arg) {
    if (c == '\'')
      out += "'\"'\"'";
    else
      out += c;
  }
  return out + "'";
}

std::string shell_join(const Argv& argv) {
  std::string out;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i) out += ' ';
    out += shell_quote(argv[i]);
  }
  return out;
}

}  // namespace rewindo
