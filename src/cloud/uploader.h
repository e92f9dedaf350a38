// Queueing recordings for upload and the uploader that works through the queue with rclone,
// stamps the ledger, optionally deletes the local file and asks the library to refresh. It
// shows what it does (the copy in progress and the queue) through the window, cancels uploads,
// and starts no new copy while a full-screen application is in front when the user asks so.
//
// The upload lock guards every read-change-write of the queue, the uploader's stamps, its
// running flag and what it shows; it is never held while rclone runs. One uploader works at a
// time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cloud/destinations.h"
#include "cloud/upload_ledger.h"
#include "cloud/upload_progress.h"
#include "cloud/upload_queue.h"
#include "core/action_table.h"
#include "core/async.h"
#include "core/config.h"
#include "core/foreground.h"
#include "core/library_events.h"
#include "core/main_loop.h"
#include "core/media_kind.h"
#include "core/process.h"

namespace rewindo {

// rclone's upload output beyond this size is dropped when an uploader starts.
inline constexpr std::uintmax_t RCLONE_LOG_LIMIT = 5242880;

// The tiles' bars and buttons and the tray's tooltip, on the main loop.
class UploadsDisplay {
 public:
  virtual ~UploadsDisplay() = default;
  virtual void show_uploads(const UploadsView& view) = 0;
};

class UploadService {
 public:
  // The window as the uploads reach it, on `loop`: `library` hears of each finished upload
  // and `display` of each change.
  struct Window {
    MainLoop& loop;
    LibraryEvents& library;
    UploadsDisplay& display;
  };

  // `window` is absent in tools without one.
  UploadService(Config& cfg, const Destinations& destinations, UploadLedger& ledger,
                std::optional<Window> window, Spawn spawn = {});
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
  // may be uploaded. Silent at every gate; a rule that sends nowhere is named in a notification.
  void maybe_upload(const std::optional<std::string>& path, MediaKind kind, const AppName& app);
  // Main loop, before the uploader starts: `hook` hears, on the uploader's thread, of each copy
  // that reached its destination of a clip that maybe_upload queued in this run.
  using ClipUploaded = std::function<void(const std::string& path, const std::string& remote)>;
  void when_clip_uploaded(ClipUploaded hook);
  void upload_now(const std::string& path, const std::optional<std::string>& remote = std::nullopt,
                  bool force = false);
  void upload_existing();
  // The verbs "upload-existing" and "cancel-upload:{path}".
  void add_verbs(ActionTable& table);
  void upload_selected(const std::set<std::string>& selected);

  // The uploader loop, on the calling thread; returns at once when another one runs.
  void process_uploads();
  void start_uploader();

  // Removes every queued upload of the file.
  void drop_queued(const std::string& path);
  // Removes the file's ledger entry and every queued upload of it.
  void forget_uploaded(const std::string& path);

  // Any thread but the main loop (it waits for a running copy to end): removes the file's
  // queued uploads and ends its running copy, stamping nothing; a copy that had already
  // finished stays stamped. True when something was cancelled.
  bool cancel_upload(const std::string& path);
  // Main loop: the same on a worker, then "Envio cancelado" with the name.
  void cancel_upload_later(const std::string& path);

  // Main loop: whether a full-screen application is in front. While it is and the setting asks
  // so, no new copy starts; when it leaves, the queue runs on.
  void set_game_in_front(bool in_front);
  bool paused() const;

  // What the window shows of the uploads now.
  UploadsView view() const;
  // Any thread: lets the window know that what it shows changed (at most four updates a second
  // go); the uploader calls it itself, the settings panel after a save.
  void changed();

  bool uploading() const;
  // Any thread: whether the file (its key) waits in the queue or is being copied.
  bool has_upload(const std::string& key) const;

 private:
  std::optional<QueueItem> next_entry();
  // False when the uploader must stop: the queue could not be rewritten, or the quit ended the
  // copy.
  bool upload_entry(const QueueItem& item);
  // After a copy that did not succeed: its outcome in the queue, the notification and the
  // cloud; false when the queue could not be rewritten.
  bool copy_failed(const QueueItem& item, const ProcessResult& copy, bool staged);
  // Whether copies to the remote go under the staged name first (see UploadOptions): where it
  // moves files on the server, or rclone cannot tell. Asked once per remote.
  bool stages_copies(const std::string& remote);
  bool remove_entry(const QueueKey& key);
  // Takes the entry in progress out of the queue, unless a cancel took it out already: then an
  // entry of the same file and destination queued after the cancel is a new request and stays.
  bool dequeue_current_locked(const QueueKey& key);
  void delete_when_everywhere(const std::string& path);
  // Ends the entry in progress (under the upload lock) and wakes a waiting cancel.
  void finish_entry_locked();
  bool paused_locked() const;
  // The queue's entries read again after a change of the queue (under the upload lock); true
  // when they differ from before.
  bool queue_changed_locked();
  void took_stats(const RcloneStats& stats);

  Config& cfg_;
  const Destinations& destinations_;
  UploadLedger& ledger_;
  UploadQueue queue_;
  std::optional<Window> window_;
  Spawn spawn_;
  mutable std::mutex lock_;  // the upload lock
  // Guarded by lock_: the running flag, the entry being copied with its number, its latest
  // statistics and whether a cancel took it out of the queue, the paths waiting in the queue, the
  // application in front, and whether a cancel ended the copy.
  bool uploading_ = false;
  std::optional<QueueItem> current_;
  unsigned long entries_taken_ = 0;  // tells the entry in progress from a later one of its file
  bool current_dequeued_ = false;
  std::optional<RcloneStats> stats_;
  std::vector<QueueKey> waiting_;
  bool game_in_front_ = false;
  bool cancel_took_ = false;
  std::condition_variable entry_done_;
  std::map<std::string, bool> server_moves_;  // by remote root; guarded by lock_
  std::set<std::string> new_clips_;           // maybe_upload's clips; guarded by lock_
  ClipUploaded clip_uploaded_;                // guarded by lock_
  ProcessCancel cancel_;                      // of the running copy
  UpdateGate gate_;
};

}  // namespace rewindo
