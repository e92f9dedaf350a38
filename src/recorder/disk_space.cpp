#include "recorder/disk_space.h"

#include <sys/statvfs.h>

#include "core/format.h"
#include "core/log.h"

namespace rewindo {

namespace {

constexpr std::uintmax_t MIB = 1024 * 1024;
constexpr std::uintmax_t SAVE_MARGIN = 64 * MIB;
constexpr long long SESSION_START_SECONDS = 600;
constexpr long long SESSION_FLOOR_SECONDS = 120;

// The recorder's bytes per second at the chosen bit rate (megabits).
std::uintmax_t bytes_per_second(const Config& cfg) {
  return static_cast<std::uintmax_t>(cfg.get(keys::BITRATE_MBPS)) * 1000 * 1000 / 8;
}

}  // namespace

std::optional<std::uintmax_t> statvfs_free(const std::filesystem::path& folder) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uintmax_t>(st.f_bavail) * st.f_frsize;
}

std::uintmax_t space_needed(MediaKind kind, const Config& cfg) {
  switch (kind) {
    case MediaKind::Clip: {
      const auto buffer = static_cast<std::uintmax_t>(cfg.get(keys::BUFFER));
      return buffer * bytes_per_second(cfg) * 5 / 4 + SAVE_MARGIN;
    }
    case MediaKind::Session:
      return SESSION_START_SECONDS * bytes_per_second(cfg);
    case MediaKind::Screenshot:
      break;
  }
  return SAVE_MARGIN;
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

bool DiskGuard::room_for(MediaKind kind) const {
  const std::filesystem::path folder = capture_folder(kind, cfg_);
  const auto free = free_space_(folder);
  const std::uintmax_t needed = space_needed(kind, cfg_);
  if (!free || *free >= needed) return true;
  log("low disk space: " + std::to_string(*free) + " bytes free in " + folder.string() + ", " +
      std::to_string(needed) + " needed; capture not started");
  notify("Pouco espaço em disco", human_bytes(*free) + " livres em " + folder.string());
  return false;
}

bool DiskGuard::session_must_stop() const {
  const auto free = free_space_(capture_folder(MediaKind::Session, cfg_));
  return free && *free < session_floor(cfg_);
}

}  // namespace rewindo
