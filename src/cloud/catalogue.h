// Three looks at the destinations that change nothing in the cloud: the catalogue sync (records
// the recordings that exist only in a destination), the space line and the remote test. Each is
// started on the main thread with the destination list the caller took; its rclone calls run on
// a background thread of its own.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cloud/upload_ledger.h"
#include "core/async.h"
#include "core/config.h"
#include "core/library_events.h"
#include "core/main_loop.h"

namespace rewindo {

// Records in `ledger` the items of one "lsjson" listing that belong to a library folder by their
// name, have a media name (the grid's extensions) and have no local file, each as a stamp of
// `remote` made at `now`; an item whose size differs from the recording's at its last upload is
// left out. Returns stamps added.
int merge_listing(Json& ledger, const Json& listing, const std::string& remote, const Dirs& folders,
                  long long now);
// Lists each destination in turn and merges its listing under the upload lock, writing the
// ledger when the destination added a stamp; returns the total added. Runs rclone.
int sync_listings(const std::vector<std::string>& remotes, const Dirs& folders,
                  UploadLedger& ledger, std::mutex& upload_lock);
// The notification body of a sync that added `total` stamps.
std::string sync_message(int total);

// "{name}: {x} usados • {y} total • {z} livres" from an "about" answer, or "{name}: indisponível".
std::string space_line(const std::string& remote, const std::optional<Json>& about);
// One line per destination, in order. Runs rclone.
std::vector<std::string> space_lines(const std::vector<std::string>& remotes);
// The space label: "Espaço:" and the lines below it, or the hint when there is no destination.
std::string space_label(const std::vector<std::string>& lines);

// Remote roots that answered and that did not, once per destination, in order.
struct RemoteTest {
  std::vector<std::string> good, bad;
};
RemoteTest test_remotes(const std::vector<std::string>& remotes);  // runs rclone

// The window's space label, on the main loop.
class SpaceDisplay {
 public:
  virtual ~SpaceDisplay() = default;
  virtual void show_space(const std::string& text) = 0;
};

class CloudCatalogue {
 public:
  // The space label goes to `display` and a sync's end to `library`, on `loop`; `spawn`
  // defaults to a detached thread.
  CloudCatalogue(const Config& cfg, UploadLedger& ledger, std::mutex& upload_lock, MainLoop& loop,
                 LibraryEvents& library, SpaceDisplay& display, Spawn spawn = {});

  // Main loop. The enabled destinations: notifies "Nuvem" with the outcome, then refreshes.
  void sync_cloud(std::vector<std::string> enabled_remotes);
  // Main loop. All destinations: fills the space label and logs "space: …".
  void update_space(std::vector<std::string> remotes);
  // Main loop. All destinations: notifies which remote roots answer.
  void test_remote(std::vector<std::string> remotes);

 private:
  const Config& cfg_;
  UploadLedger& ledger_;
  std::mutex& upload_lock_;
  MainLoop& loop_;
  LibraryEvents& library_;
  SpaceDisplay& display_;
  Spawn spawn_;
};

}  // namespace rewindo
