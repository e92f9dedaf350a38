// Per-file actions on the cloud copies of a recording: open it in the Google Drive viewer, create
// and revoke a share link, download it back into the library, and delete it locally, in the cloud
// or both. Checks run on the caller's thread (the main loop); rclone runs on a worker, which
// reports by notification and reaches the window only through its ports.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/destinations.h"
#include "cloud/upload_ledger.h"
#include "cloud/uploader.h"
#include "core/action_table.h"
#include "core/async.h"
#include "core/config.h"
#include "core/library_events.h"
#include "core/main_loop.h"

namespace rewindo {

enum class DeleteMode { Local, Both, Remote };

// The words of a mode: its action text, its menu item, its confirmation label and {where}.
struct DeleteModeWords {
  DeleteMode mode;
  const char* text;
  const char* menu;
  const char* confirm;
  const char* where;
};
const DeleteModeWords& words(DeleteMode mode);
// "local", "both" or "remote", exactly; anything else is no mode.
std::optional<DeleteMode> parse_delete_mode(std::string_view text);

// The "ID" of a listing's first item, when it is a Drive file id: letters, digits, "-" and "_"
// only, so that it stays one path segment of the viewer's address.
std::optional<std::string> first_listed_id(const Json& listing);
// The Google Drive viewer's address for a file id.
std::string drive_view_url(const std::string& id);
// The link that "rclone link" printed: its last non-blank line, trimmed; absent when none.
std::optional<std::string> link_from_output(const std::string& out);
// "share link {name}: {first 60 characters}..."
std::string link_log_line(const std::string& name, const std::string& link);
// An rclone link error that says the remote makes no public links at all.
bool gives_no_links(const std::string& message);
// An rclone deletion error that says the copy is already gone ("not found", "doesn't exist").
bool already_gone(const std::string& message);
// Whether the path ends in a file name: not empty, not ending in "/", "." or "..". The cloud
// copy of any other path would be its destination folder or the folder above.
bool names_a_file(std::string_view path);

// The file key of a path that a control action may delete or download to: a file (not a folder)
// directly inside one of the library folders, or a key the ledger holds. Links and ".." are
// resolved before the comparison. Absent for any other path.
std::optional<std::string> library_key_from_control(const std::string& path, const Dirs& folders,
                                                    const UploadLedger& ledger);

// "{mode}:{path}", the text after "delete:": a known mode and a library file (see
// ActionTable::library_file). Logs what it read before it checks it.
struct Deletion {
  DeleteMode mode;
  std::string file;
};
Read<Deletion> read_deletion(std::string_view rest, const ActionTable& table);

struct DeleteResult {
  bool ok = false;
  std::string error;
};

// The window as the item actions reach it, on the main loop: a share link was created (the
// window copies it and shows it); a new clip's link was made after its upload (the window copies
// it and says so); the selection's files were deleted (the window empties the selection).
class ItemDisplay {
 public:
  virtual ~ItemDisplay() = default;
  virtual void link_ready(const std::string& path, const std::string& link,
                          const std::string& destination) = 0;
  virtual void link_copied(const std::string& link) = 0;
  virtual void selection_deleted() = 0;
};

class CloudItems {
 public:
  // A created link and the end of a selection's deletion reach `display`, and the library's
  // changes `library`, on `loop`; `spawn` defaults to a detached thread.
  CloudItems(const Config& cfg, const Destinations& destinations, UploadLedger& ledger,
             UploadService& uploads, MainLoop& loop, LibraryEvents& library, ItemDisplay& display,
             Spawn spawn = {});
  CloudItems(const CloudItems&) = delete;
  CloudItems& operator=(const CloudItems&) = delete;

  // Main loop; the work runs on a worker. Without a destination, the one `pick_remote` chooses.
  // A path that does not name a file is refused with a log line.
  void view_in_cloud(const std::string& path, const std::optional<std::string>& destination = {});
  void create_share_link(const std::string& path,
                         const std::optional<std::string>& destination = {});
  void revoke_link(const std::string& path, const std::optional<std::string>& destination = {});
  // Any thread: after a new clip's upload to `remote`, its link made on a worker and handed to
  // the window, when the settings ask so and `remote` is the first default destination. A
  // destination that makes no links is told once.
  void copy_link_after_upload(const std::string& path, const std::string& remote);
  void download_cloud(const std::string& path, const std::optional<std::string>& destination = {});

  // Any thread; rclone runs on it.
  DeleteResult delete_remote(const std::string& path, const std::string& destination);
  // Any thread; rclone runs on it. Quiet: no notification and no refresh.
  bool delete_item(const std::string& path, DeleteMode mode, bool quiet = false);
  // Worker body: quiet deletions, one summary, then the selection is emptied on the main loop.
  void delete_many(const std::vector<std::string>& paths, DeleteMode mode);

  // Main loop: the same two on a worker.
  void delete_later(const std::string& path, DeleteMode mode);
  void delete_many_later(std::vector<std::string> paths, DeleteMode mode);
  // Main loop: the selected files that exist locally; says so when there is none.
  std::vector<std::string> selection_to_delete(const std::set<std::string>& selected) const;

  // The verbs "view:", "link:", "unlink:", "download:" and "delete:{mode}:". A download or a
  // deletion takes only a library file; a refused mode or path is logged and does nothing.
  void add_verbs(ActionTable& table);

  // Any thread: the first destination stamped for the file, else the first default one.
  std::optional<std::string> pick_remote(const std::string& path) const;
  // Any thread: the remote's type from rclone's configuration, learned once per remote name
  // ("" when it cannot be learned, and then for the rest of the run).
  std::string remote_type(const std::string& destination);

 private:
  // The given destination when not blank, else the chosen one.
  std::optional<std::string> destination_for(const std::string& path,
                                             const std::optional<std::string>& given) const;
  // The checks shared by the view and the link; the destination when the work may start.
  std::optional<std::string> uploaded_destination(const std::string& path,
                                                  const std::optional<std::string>& given) const;
  void view_worker(const std::string& path, const std::string& destination);
  void link_worker(const std::string& path, const std::string& destination);
  void copy_link_worker(const std::string& path, const std::string& destination);
  // rclone's link for the file at the destination, logged; absent with `error` set otherwise.
  std::optional<std::string> request_link(const std::string& path, const std::string& destination,
                                          std::string& error);
  // Once per destination: true the first time it is found to make no links.
  bool first_without_links(const std::string& destination);
  void revoke_worker(const std::string& path, const std::string& destination);
  void download_worker(const std::string& path, const std::string& destination);
  // The remote part of a deletion: each stamped destination; the failures with their errors.
  std::vector<DeleteResult> delete_stamped(const std::string& path,
                                           const std::vector<std::string>& stamped);
  void clean_up(const std::string& path, bool remote_done, bool local_done);
  // Logs "{action} refused: {path}" and returns true when the path does not name a file.
  static bool refused(const char* action, const std::string& path);

  const Config& cfg_;
  const Destinations& destinations_;
  UploadLedger& ledger_;
  UploadService& uploads_;
  MainLoop& loop_;
  LibraryEvents& library_;
  ItemDisplay& display_;
  Spawn spawn_;
  std::mutex mutex_;
  std::map<std::string, std::string> types_;  // remote name -> type; guarded by mutex_
  std::set<std::string> without_links_;       // destinations told so; guarded by mutex_
};

}  // namespace rewindo
