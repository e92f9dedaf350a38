#include "core/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace rewindo {

namespace {

fs::path home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

}  // namespace

Paths Paths::for_home(const fs::path& home, const fs::path& app_dir) {
  Paths p;
  p.home = home;
  p.app_dir = app_dir;
  p.cfg_dir = home / ".config" / "rewindo";
  p.cfg_file = p.cfg_dir / "config.json";
  p.cache = home / ".cache" / "rewindo";
  p.thumbs = p.cache / "thumbs";
  p.gsr_log = p.cache / "gsr.log";
  p.gsr_sock = p.cache / "gsr.sock";
  p.lock_file = p.cache / "app.lock";
  p.pid_file = p.cache / "app.pid";
  p.queue_file = p.cache / "upload_queue.json";
  p.uploaded_file = p.cache / "uploaded.json";
  p.limit_notice = p.cache / "library_notice.json";
  p.control_sock = p.cache / "control.sock";
  p.app_log = p.cache / "app.log";
  p.rclone_log = p.cache / "rclone.log";
  p.xbindkeysrc = p.cache / "xbindkeysrc";
  p.autostart = home / ".config" / "autostart" / "rewindo.desktop";
  return p;
}

void make_private_dir(const fs::path& dir) {
  std::error_code ec;
  if (dir.empty() || fs::is_directory(dir, ec)) return;
  make_private_dir(dir.parent_path());
  if (::mkdir(dir.c_str(), 0700) == 0) return;
  const int err = errno;
  if (err != EEXIST || !fs::is_directory(dir, ec))
    throw fs::filesystem_error(
        "mkdir", dir, std::error_code(err == EEXIST ? ENOTDIR : err, std::generic_category()));
}

void ensure_cache_dir() {
  const fs::path& cache = paths().cache;
  make_private_dir(cache);
  // A folder left open by hand or by an earlier version is closed; one that is not ours stays.
  ::chmod(cache.c_str(), 0700);
}

fs::path executable_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : exe.parent_path();
}

const Paths& paths() {
  static const Paths p = Paths::for_home(home_dir(), executable_dir());
  return p;
}

std::string path_argument(const fs::path& path) {
  if (path.empty() || path.is_absolute()) return path.string();
  return "./" + path.string();
}

std::string opener_argument(const std::string& target) {
  const size_t end = target.find("://");
  const std::string_view scheme = std::string_view(target).substr(0, end);
  // ASCII only, whatever the locale.
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  const auto scheme_char = [&](char c) {
    return letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  };
  const bool address = end != std::string::npos && end > 0 && letter(scheme.front()) &&
                       std::all_of(scheme.begin(), scheme.end(), scheme_char);
  return address ? target : path_argument(target);
}

namespace {

constexpr size_t PRIVATE_STEM_BYTES = 64;

// The stem in ASCII letters, digits, "-", "_" and "." only, each run of other bytes one "_", at
// most PRIVATE_STEM_BYTES long: no other program reads a character of it differently (rclone
// takes "␊" for a line break) and the whole name stays far below the file systems' limit.
std::string portable_stem(const std::string& stem) {
  std::string out;
  for (const char c : stem) {
    if (out.size() == PRIVATE_STEM_BYTES) break;
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.';
    if (plain)
      out += c;
    else if (out.empty() || out.back() != '_')
      out += '_';
  }
  return out;
}

}  // namespace

fs::path private_name_beside(const fs::path& file, std::string_view suffix) {
  static std::atomic<unsigned long> counter{0};
  // Appended piece by piece: GCC 12 warns (-Wrestrict) on a chain that starts from a literal.
  std::string name = ".";
  name += portable_stem(file.stem().string());
  name += '.';
  name += std::to_string(::getpid());
  name += '-';
  name += std::to_string(counter++);
  name += suffix;
  return file.parent_path() / name;
}

}  // namespace rewindo
