// The upload ledger (uploaded.json): for each recording, the destinations that hold it and the
// size and modification time it had when stamped.
//
// Readers on any thread (library grid, menus, queueing, uploader) work on an immutable snapshot
// taken under a small lock, so they never wait for a writer nor see half a change. Changes are
// serialised among themselves, build a new snapshot, swap it in and rewrite the file.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cloud/ledger_entry.h"
#include "core/json_file.h"
#include "core/paths.h"

namespace rewindo {

// A recording's key in the ledger, the queue and the selection: its absolute path with symbolic
// links and "." / ".." resolved as far as the path exists.
std::string file_key(const std::string& path);

class UploadLedger {
 public:
  // Reads the file; old flat entries are migrated and the file rewritten once when that changed
  // anything. A missing or broken file gives an empty ledger and is left alone.
  explicit UploadLedger(fs::path file = paths().uploaded_file);
  UploadLedger(const UploadLedger&) = delete;
  UploadLedger& operator=(const UploadLedger&) = delete;

  // The whole ledger as it is now, as stored (read its entries with ledger_entry_of).
  std::shared_ptr<const Json> snapshot() const;
  // The same, its usable entries decoded (once per change).
  std::shared_ptr<const LedgerEntries> entries() const;

  // The entry of p when it is usable (see ledger_entry_of).
  std::optional<LedgerEntry> cloud_entry(const std::string& p) const;
  std::vector<std::string> uploaded_targets(const std::string& p) const;
  // Stamped somewhere and no local file.
  bool is_cloud_only(const std::string& p) const;
  // The remote holds the local file unchanged: same size and whole-second modification time.
  bool is_in_target(const std::string& p, const std::string& remote) const;
  // Some stamped destination holds the local file unchanged.
  bool is_uploaded(const std::string& p) const;
  // The given enabled destinations, in order, that do not hold the local file unchanged.
  std::vector<std::string> enabled_targets_missing(const std::string& p,
                                                   const std::vector<std::string>& enabled) const;

  // Stamps p for the remote from the local file; nothing when the file cannot be examined.
  void mark_uploaded(const std::string& p, const std::string& remote);
  // Removes the remote's stamp; the entry goes with its last stamp.
  void drop_target(const std::string& p, const std::string& remote);
  // Removes p's entry.
  void forget(const std::string& p);
  // Runs `change` on a copy of the ledger; when it returns true the copy becomes the ledger and
  // is written, unless the file could not hold it (a name that is not UTF-8): then nothing
  // changes. For merges of whole listings (the catalogue sync).
  void update(const std::function<bool(Json&)>& change);

 private:
  struct State;
  std::shared_ptr<const State> current() const;
  void write(const std::string& text) const;

  fs::path file_;
  mutable std::mutex snapshot_mutex_;  // guards state_ only
  std::mutex write_mutex_;             // one change at a time, file writes in the same order
  std::shared_ptr<const State> state_;
};

}  // namespace rewindo
