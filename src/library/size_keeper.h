// The library's size limit: when the three library folders hold more than the limit, the local
// copies of the oldest recordings that every enabled destination already holds unchanged are
// removed until they fit. Just before a removal each enabled destination is asked for the copy
// itself: one that is missing or differs keeps the file and loses its stamp (the file is queued
// again), and a destination that does not answer keeps it for this pass. The recordings stay in
// the cloud and their tiles become cloud-only ones. A recording queued or being uploaded,
// selected, or younger than a day is never removed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cloud/cloud_copy.h"
#include "cloud/destinations.h"
#include "cloud/upload_ledger.h"
#include "cloud/uploader.h"
#include "core/async.h"
#include "core/config.h"
#include "core/library_events.h"
#include "core/main_loop.h"
#include "core/paths.h"

namespace rewindo {

// Bytes in one GB of the limit: the program's sizes count 1024 MB to the GB.
inline constexpr std::uintmax_t LIMIT_GB_BYTES = std::uintmax_t{1} << 30;

// A recording kept because destinations no longer hold it as it is.
struct KeptCopy {
  std::string path;
  std::vector<std::string> remotes;  // the destinations whose stamps were dropped
  bool operator==(const KeptCopy&) const = default;
};

// What one pass found and did (or, planned, would do by the ledger alone).
struct SizePass {
  int removed = 0;
  std::uintmax_t freed = 0;
  std::uintmax_t total = 0;  // what the folders hold afterwards (0 without a limit)
  std::uintmax_t limit = 0;
  bool over = false;  // the folders still hold more than the limit
  std::vector<std::string> removed_paths;
  std::vector<KeptCopy> kept;
  bool operator==(const SizePass&) const = default;
};

// "Biblioteca: {n} arquivo(s) só na nuvem agora ({size} liberados)".
std::string removed_text(const SizePass& pass);
// The names removed (the first three) and how to get them back.
std::string removed_body(const SizePass& pass);
// The question before a lowered limit's first pass: how many recordings would leave, how much.
std::string lower_limit_question(const SizePass& planned);
// The names kept with their destinations (the first three), and that they are sent again.
std::string kept_body(const SizePass& pass);

class SizeKeeper {
 public:
  using WallClock = std::function<std::chrono::system_clock::time_point()>;
  static constexpr std::chrono::seconds FIRST_PASS_AFTER{2};
  static constexpr std::chrono::hours PASS_EVERY{1};
  // A recording written, downloaded or moved in more recently stays.
  static constexpr std::chrono::hours KEEP_YOUNGER_THAN{24};
  static constexpr std::chrono::hours OVER_NOTICE_EVERY{24};

  // Main loop: whether the files a pass would remove may go; false keeps them.
  using AskToRemove = std::function<bool(const SizePass& planned)>;

  // The day's notice is remembered in `notice_file` across starts.
  SizeKeeper(const Config& cfg, const Destinations& destinations, UploadLedger& ledger,
             UploadService& uploads, MainLoop& loop, LibraryEvents& library, Spawn spawn = {},
             WallClock now = std::chrono::system_clock::now,
             fs::path notice_file = paths().limit_notice);
  SizeKeeper(const SizeKeeper&) = delete;
  SizeKeeper& operator=(const SizeKeeper&) = delete;

  // Main loop: when a limit is set, a pass on a worker that keeps the selected recordings (file
  // keys). Asked for while one runs, another follows it, with the selection of then.
  void keep(std::set<std::string> selected);
  // Main loop: the limit was just lowered. What the first pass would remove is planned on a
  // worker; when that is anything, `ask` decides on the main loop, and no pass runs until then.
  // A yes runs the pass (asked of `library`); a no runs none.
  void limit_lowered(std::set<std::string> selected, AskToRemove ask);
  // Main loop: from now on a pass FIRST_PASS_AFTER the start, then every PASS_EVERY; each is
  // asked of `library`, which knows the selection.
  void pass_hourly();

  // Any thread: one pass on the calling thread. Logs each removal; never takes the upload lock
  // while it removes a file. Planned: what it would remove by the ledger, asking no destination
  // and removing nothing.
  enum class Mode { Remove, Plan };
  SizePass pass(const std::set<std::string>& selected, Mode mode = Mode::Remove);

 private:
  // The pass's notification, at most one a day when nothing could go.
  void tell(const SizePass& result);
  // Main loop: the grid's refresh, and the pass asked for meanwhile.
  void finished(const SizePass& result);
  bool removable(const std::string& path, const std::vector<std::string>& enabled,
                 const std::set<std::string>& selected) const;
  // Asks every enabled destination for the file's copy just before its removal: true when all
  // hold it as it is. A copy missing or different drops its stamp and lands in `result.kept`.
  bool held_everywhere(const std::string& path, const std::vector<std::string>& enabled,
                       CloudCopies& copies, SizePass& result);
  // The notice's day, as the file holds it.
  std::optional<std::chrono::system_clock::time_point> stored_notice() const;
  void store_notice(std::chrono::system_clock::time_point at) const;

  const Config& cfg_;
  const Destinations& destinations_;
  UploadLedger& ledger_;
  UploadService& uploads_;
  MainLoop& loop_;
  LibraryEvents& library_;
  Spawn spawn_;
  WallClock now_;
  fs::path notice_file_;
  // Main loop only.
  bool running_ = false;
  bool again_ = false;
  bool asking_ = false;  // a lowered limit waits for its answer
  std::optional<Repeating> passes_;
  std::mutex notice_mutex_;  // guards last_over_notice_
  std::optional<std::chrono::system_clock::time_point> last_over_notice_;
};

}  // namespace rewindo
