/*
 * Decides whether a capture has room by comparing the bytes it needs, worked out from the settings
 * and the screen size, with the free bytes of the folder it writes into. DiskGuard asks this
 * before a start through room, and during a session through session_must_stop. Both read the free
 * space through the injected free_space_ and change no state of their own.
 */
#include "recorder/disk_space.h"

#include <sys/statvfs.h>

#include <algorithm>

#include "core/format.h"
#include "core/log.h"

namespace rewindo {

namespace {

constexpr std::uintmax_t MIB = 1024 * 1024;
constexpr std::uintmax_t SAVE_MARGIN = 64 * MIB;
constexpr std::uintmax_t SCREENSHOT_MARGIN = 16 * MIB;
// The start demand is well above the stop floor, so a session just allowed to start is not stopped
// at the next check.
constexpr long long SESSION_START_SECONDS = 600;
constexpr long long SESSION_FLOOR_SECONDS = 120;

// The recorder's bytes per second at the chosen bit rate (megabits).
std::uintmax_t bytes_per_second(const Config& cfg) {
  // Widened before multiplying and divided last: 20 megabits give 2,500,000 bytes.
  return static_cast<std::uintmax_t>(cfg.get(keys::BITRATE_MBPS)) * 1000 * 1000 / 8;
}

// A PNG stores at most four bytes a pixel (RGBA); its row filters, deflate's stored blocks and
// chunk headers add far less than an eighth.
std::uintmax_t screenshot_bytes(ScreenSize screen) {
  const auto [width, height] = screen;
  // A negative side cast directly would wrap to a huge number and refuse every screenshot;
  // clamped, it leaves just the margin.
  const auto pixels = static_cast<std::uintmax_t>(std::max(width, 0)) *
                      static_cast<std::uintmax_t>(std::max(height, 0));
  return pixels * 4 * 9 / 8 + SCREENSHOT_MARGIN;
}

}  // namespace

std::optional<std::uintmax_t> statvfs_free(const std::filesystem::path& folder) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return std::nullopt;
  // f_bavail leaves out blocks reserved for root and counts in units of f_frsize, not f_bsize.
  return static_cast<std::uintmax_t>(st.f_bavail) * st.f_frsize;
}

std::uintmax_t space_needed(MediaKind kind, const Config& cfg, ScreenSize screen) {
  switch (kind) {
    case MediaKind::Clip: {
      const auto buffer = static_cast<std::uintmax_t>(cfg.get(keys::BUFFER));
      // A 60-second buffer at 20 megabits: 150,000,000 bytes, 187,500,000 with the quarter,
      // 254,608,864 with the margin.
      return buffer * bytes_per_second(cfg) * 5 / 4 + SAVE_MARGIN;
    }
    case MediaKind::Session:
      return SESSION_START_SECONDS * bytes_per_second(cfg);
    case MediaKind::Screenshot:
      break;
  }
  return screenshot_bytes(screen);
}

std::filesystem::path capture_folder(MediaKind kind, const Config& cfg) {
  const Dirs folders = library_dirs(cfg.get(keys::BASE_DIR));
  switch (kind) {
    case MediaKind::Clip:
      return folders.clips;
    case MediaKind::Session:
      return folders.sessions;
    case MediaKind::Screenshot:
      break;
  }
  return folders.screenshots;
}

std::uintmax_t session_floor(const Config& cfg) {
  return SESSION_FLOOR_SECONDS * bytes_per_second(cfg);
}

DiskGuard::DiskGuard(const Config& cfg, FreeSpace free_space)
    : cfg_(cfg), free_space_(std::move(free_space)) {}

bool DiskGuard::room(MediaKind kind, ScreenSize screen) const {
  const std::filesystem::path folder = capture_folder(kind, cfg_);
  const auto free = free_space_(folder);
  const std::uintmax_t needed = space_needed(kind, cfg_, screen);
  if (!free || *free >= needed) return true;
  log("low disk space: " + std::to_string(*free) + " bytes free in " + folder.string() + ", " +
      std::to_string(needed) + " needed; capture not started");
  notify("Pouco espaço em disco", human_bytes(*free) + " livres em " + folder.string() +
                                      "; são necessários " + human_bytes(needed));
  return false;
}

bool DiskGuard::session_must_stop() const {
  const auto free = free_space_(capture_folder(MediaKind::Session, cfg_));
  // Unreadable free space keeps the session running, and so does exactly the floor.
  return free && *free < session_floor(cfg_);
}

}  // namespace rewindo
