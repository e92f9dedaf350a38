// The upload ledger's file layout (uploaded.json), read and written only here:
//
//   {"<file key>": {"size": 10, "mtime": 1700000000,
//                   "targets": {"<remote>": {"at": 1700000100, "size": 10, "mtime": 1700000000}}}}
//
// An entry holds the recording as it was at its last upload and one stamp per destination that
// holds it: when it was stamped, and the size and whole-second modification time the file had.
// The catalogue stamps what it finds only in a destination with the listed size and mtime 0.
// Entries of older versions were flat ("remote", "at", "size", "mtime").
//
// Changes write only what they change: whatever else a hand-edited entry holds stays as written.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json_file.h"

namespace rewindo {

// A stored number as a whole number (a fraction is dropped); absent when it is missing, not a
// number or beyond a long long.
using StoredWhole = std::optional<long long>;

struct Stamp {
  StoredWhole at, size, mtime;
  bool operator==(const Stamp&) const = default;
};

struct LedgerEntry {
  long long size = 0, mtime = 0;  // the file at its last upload; 0 when unknown
  std::vector<std::pair<std::string, Stamp>> targets;  // remote and its stamp, in stored order

  // The remote's stamp, or null.
  const Stamp* stamp(const std::string& remote) const;
  bool operator==(const LedgerEntry&) const = default;
};

// The stored entry when it is usable: a non-empty object whose "targets" is an object. A stamp
// that is not an object reads as one without numbers.
std::optional<LedgerEntry> ledger_entry_of(const Json& stored);
Json ledger_entry_json(const LedgerEntry& entry);

// The usable entries of a stored ledger, decoded once: in stored order, and found by key.
class LedgerEntries {
 public:
  LedgerEntries() = default;
  explicit LedgerEntries(const Json& ledger);

  // The entry stored under `key`, or null.
  const LedgerEntry* find(const std::string& key) const;
  const std::vector<std::pair<std::string, LedgerEntry>>& in_order() const { return entries_; }

 private:
  std::vector<std::pair<std::string, LedgerEntry>> entries_;
  std::unordered_map<std::string, size_t> index_;
};

// Records the remote's stamp in a stored entry, in place of any earlier one. A value that is not
// an object becomes an entry with the stamp's size and mtime; "targets" that is not an object
// starts again empty.
void write_stamp(Json& stored, const std::string& remote, const Stamp& stamp);
// Records the file as it was at its last upload in a stored entry (an object).
void write_uploaded_file(Json& stored, long long size, long long mtime);
// Removes the remote's stamp from the entry of `key`; the entry goes when no stamp is left or it
// has no stamps object. False when there is no such entry, or it is empty: nothing to change.
bool erase_stamp(Json& ledger, const std::string& key, const std::string& remote);

// Brings a stored ledger (an object) to today's layout in place: flat entries are converted, and
// values that are not objects dropped. True when anything changed.
bool migrate_ledger(Json& ledger);

}  // namespace rewindo
