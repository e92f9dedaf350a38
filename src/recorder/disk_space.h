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

namespace rewindo {

// Free bytes for an unprivileged writer on the file system holding `folder`; absent when it
// cannot be read.
using FreeSpace = std::function<std::optional<std::uintmax_t>(const std::filesystem::path&)>;
std::optional<std::uintmax_t> statvfs_free(const std::filesystem::path& folder);

// Bytes a capture of `kind` needs free before it starts: a clip the buffer at the bit rate
// with a quarter more plus 64 MiB, a session ten minutes at the bit rate, a screenshot 64 MiB.
std::uintmax_t space_needed(MediaKind kind, const Config& cfg);
// The library folder a capture of `kind` writes into (not created here).
std::filesystem::path capture_folder(MediaKind kind, const Config& cfg);
// A running session stops when less than two minutes at the bit rate are free.
std::uintmax_t session_floor(const Config& cfg);

class DiskGuard {
 public:
  static constexpr std::chrono::seconds SESSION_CHECK_EVERY{10};

  explicit DiskGuard(const Config& cfg, FreeSpace free_space = statvfs_free);

  // Any thread: whether a capture of `kind` may start. When not, says so ("Pouco espaço em
  // disco") and logs it. Unreadable free space never blocks a capture.
  bool room_for(MediaKind kind) const;
  // room_for a session, as a session start asks it.
  std::function<bool()> session_room() const {
    return [this] { return room_for(MediaKind::Session); };
  }
  // Any thread: whether a running session must stop now.
  bool session_must_stop() const;

 private:
  const Config& cfg_;
  FreeSpace free_space_;
};

}  // namespace rewindo
