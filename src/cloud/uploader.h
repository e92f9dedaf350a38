// Queueing recordings for upload and the uploader that works through the queue with rclone,
// stamps the ledger, optionally deletes the local file and asks the library to refresh.
//
// The upload lock guards every read-change-write of the queue, the uploader's stamps and its
// running flag; it is never held while rclone runs. One uploader works at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cloud/destinations.h"
#include "cloud/upload_ledger.h"
#include "cloud/upload_queue.h"
#include "core/async.h"
#include "core/config.h"
#include "core/foreground.h"
#include "core/media_kind.h"
#include "core/window_port.h"

namespace rewindo {

// rclone's upload output beyond this size is dropped when an uploader starts.
inline constexpr std::uintmax_t RCLONE_LOG_LIMIT = 5242880;

class UploadService {
 public:
  // `window` (absent in tools without one) hears of each finished upload.
  UploadService(Config& cfg, const Destinations& destinations, UploadLedger& ledger,
                WindowPort* window, Spawn spawn = {});
  UploadService(const UploadService&) = delete;
  UploadService& operator=(const UploadService&) = delete;

  // Also taken by the catalogue sync (its ledger merge) and the download (its stamp).
  std::mutex& upload_lock() { return lock_; }

  // Queues each existing recording for each remote (the enabled destinations when none are
  // given), skipping pairs already held unchanged unless forced and pairs already waiting.
  // Notifies the outcome, starts the uploader when something was added; returns the number added.
  int enqueue_files(const std::vector<std::string>& files,
                    const std::optional<std::vector<std::string>>& remotes, bool force = false);
  // A new recording: queued for its routed destinations when cloud upload is on and its kind
  // may be uploaded. Silent at every gate.
  void maybe_upload(const std::optional<std::string>& path, MediaKind kind, const AppName& app);
  void upload_now(const std::string& path, const std::optional<std::string>& remote = std::nullopt,
                  bool force = false);
  void upload_existing();
  void upload_selected(const std::set<std::string>& selected);

  // The uploader loop, on the calling thread; returns at once when another one runs.
  void process_uploads();
  void start_uploader();

  // Removes every queued upload of the file.
  void drop_queued(const std::string& path);
  // Removes the file's ledger entry and every queued upload of it.
  void forget_uploaded(const std::string& path);

  bool uploading() const;

 private:
  std::optional<QueueItem> next_entry();
  // False when the uploader must stop: the queue could not be rewritten, or the quit ended the
  // copy.
  bool upload_entry(const QueueItem& item);
  bool remove_entry(const QueueKey& key);
  void delete_when_everywhere(const std::string& path);

  Config& cfg_;
  const Destinations& destinations_;
  UploadLedger& ledger_;
  UploadQueue queue_;
  WindowPort* window_;
  Spawn spawn_;
  mutable std::mutex lock_;  // the upload lock
  bool uploading_ = false;   // guarded by lock_
};

}  // namespace rewindo
