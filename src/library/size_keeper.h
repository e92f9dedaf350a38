// The library's size limit: when the three library folders hold more than the limit, the local
// copies of the oldest recordings that every enabled destination already holds unchanged are
// removed until they fit. The recordings stay in the cloud and their tiles become cloud-only
// ones. A recording queued or being uploaded, selected, or younger than a day is never removed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "cloud/destinations.h"
#include "cloud/upload_ledger.h"
#include "cloud/uploader.h"
#include "core/async.h"
#include "core/config.h"
#include "core/library_events.h"
#include "core/main_loop.h"

namespace rewindo {

// Bytes in one GB of the limit: the program's sizes count 1024 MB to the GB.
inline constexpr std::uintmax_t LIMIT_GB_BYTES = std::uintmax_t{1} << 30;

// What one pass found and did.
struct SizePass {
  int removed = 0;
  std::uintmax_t freed = 0;
  std::uintmax_t total = 0;  // what the folders hold afterwards (0 without a limit)
  std::uintmax_t limit = 0;
  bool over = false;  // the folders still hold more than the limit
  bool operator==(const SizePass&) const = default;
};

// "Biblioteca: {n} arquivo(s) só na nuvem agora ({size} liberados)".
std::string removed_text(const SizePass& pass);

class SizeKeeper {
 public:
  using WallClock = std::function<std::chrono::system_clock::time_point()>;
  static constexpr std::chrono::seconds FIRST_PASS_AFTER{2};
  static constexpr std::chrono::hours PASS_EVERY{1};
  // A recording written, downloaded or moved in more recently stays.
  static constexpr std::chrono::hours KEEP_YOUNGER_THAN{24};
  static constexpr std::chrono::hours OVER_NOTICE_EVERY{24};

  SizeKeeper(const Config& cfg, const Destinations& destinations, const UploadLedger& ledger,
             const UploadService& uploads, MainLoop& loop, LibraryEvents& library, Spawn spawn = {},
             WallClock now = std::chrono::system_clock::now);
  SizeKeeper(const SizeKeeper&) = delete;
  SizeKeeper& operator=(const SizeKeeper&) = delete;

  // Main loop: when a limit is set, a pass on a worker that keeps the selected recordings (file
  // keys). Asked for while one runs, another follows it, with the selection of then.
  void keep(std::set<std::string> selected);
  // Main loop: from now on a pass FIRST_PASS_AFTER the start, then every PASS_EVERY; each is
  // asked of `library`, which knows the selection.
  void pass_hourly();

  // Any thread: one pass on the calling thread. Logs each removal; never takes the upload lock
  // while it removes a file.
  SizePass pass(const std::set<std::string>& selected) const;

 private:
  // The pass's notification, at most one a day when nothing could go.
  void tell(const SizePass& result);
  // Main loop: the grid's refresh, and the pass asked for meanwhile.
  void finished(const SizePass& result);
  bool removable(const std::string& path, const std::vector<std::string>& enabled,
                 const std::set<std::string>& selected) const;

  const Config& cfg_;
  const Destinations& destinations_;
  const UploadLedger& ledger_;
  const UploadService& uploads_;
  MainLoop& loop_;
  LibraryEvents& library_;
  Spawn spawn_;
  WallClock now_;
  // Main loop only.
  bool running_ = false;
  bool again_ = false;
  std::optional<Repeating> passes_;
  std::mutex notice_mutex_;  // guards last_over_notice_
  std::optional<std::chrono::system_clock::time_point> last_over_notice_;
};

}  // namespace rewindo
