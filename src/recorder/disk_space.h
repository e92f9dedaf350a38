// Free space before and during a capture: a clip, a session or a screenshot starts only when
// its file system has room for it, and a running session stops cleanly before the disk fills.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "core/config.h"
#include "core/media_kind.h"
#include "recorder/screen.h"

namespace rewindo {

// Free bytes for an unprivileged writer on the file system holding `folder`; absent when it
// cannot be read.
using FreeSpace = std::function<std::optional<std::uintmax_t>(const std::filesystem::path&)>;
std::optional<std::uintmax_t> statvfs_free(const std::filesystem::path& folder);

// Bytes a capture of `kind` needs free before it starts: a clip the buffer at the bit rate
// with a quarter more plus 64 MiB, a session ten minutes at the bit rate, a screenshot four
// bytes for each pixel of `screen` with an eighth more plus 16 MiB (more than any PNG of it).
// Only a screenshot reads `screen`.
std::uintmax_t space_needed(MediaKind kind, const Config& cfg, ScreenSize screen = {});
// The library folder a capture of `kind` writes into (not created here).
std::filesystem::path capture_folder(MediaKind kind, const Config& cfg);
// A running session stops when less than two minutes at the bit rate are free.
std::uintmax_t session_floor(const Config& cfg);

class DiskGuard {
 public:
  static constexpr std::chrono::seconds SESSION_CHECK_EVERY{10};

  explicit DiskGuard(const Config& cfg, FreeSpace free_space = statvfs_free);

  // Any thread: whether a clip or a session may start. When not, says so ("Pouco espaço em
  // disco", what is free, where, and what is needed) and logs it. Unreadable free space never
  // blocks a capture.
  bool room_for(MediaKind kind) const { return room(kind, {}); }
  // The same for a screenshot of `screen`.
  bool room_for_screenshot(ScreenSize screen) const { return room(MediaKind::Screenshot, screen); }
  // room_for a session, as a session start asks it.
  std::function<bool()> session_room() const {
    return [this] { return room_for(MediaKind::Session); };
  }
  // Any thread: whether a running session must stop now.
  bool session_must_stop() const;

 private:
  bool room(MediaKind kind, ScreenSize screen) const;

  const Config& cfg_;
  FreeSpace free_space_;
};

}  // namespace rewindo
