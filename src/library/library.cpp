/*
 * Builds the library grid's contents from the files on disk and the upload ledger. library_tiles
 * fetches the ledger entries once, library_items merges them with the local media, sorts and cuts
 * the list, and make_tile turns each remaining item into its texts, size and button. The other
 * functions serve the selection and the empty grid, and nothing here keeps state between calls.
 */
#include "library/library.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "core/format.h"
#include "core/text.h"

namespace rewindo {

namespace {

bool present(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Of the entry's stamps, the largest value of `field` (a missing one counts as 0); absent when
// the entry has no stamps.
std::optional<double> largest_stamp(const LedgerEntry& entry, StoredWhole Stamp::*field) {
  if (entry.targets.empty()) return std::nullopt;
  long long best = std::numeric_limits<long long>::min();
  for (const auto& [remote, stamp] : entry.targets)
    best = std::max(best, (stamp.*field).value_or(0));
  return static_cast<double>(best);
}

// An item before the cut: local ones own their path in `files`, ledger ones point at their key.
struct Candidate {
  double time;
  size_t order;  // gathering order, for ties
  const std::string* path;
  bool cloud_only;
};

// cloud_only is decided first, so done matters only for a local file.
UploadButton upload_button(bool cloud_only, bool done) {
  if (cloud_only)
    return {"Baixar da nuvem", "document-save-symbolic", "☁", "", TileAction::Download};
  if (done)
    return {"Já na nuvem — clique para reenviar", "emblem-ok-symbolic", "✓", "done",
            TileAction::Upload};
  return {"Enviar este arquivo para a nuvem", "go-up-symbolic", "↑", "", TileAction::Upload};
}

// The local file's size, else the largest size stamped in the ledger.
std::optional<double> item_size(const std::string& path, bool cloud_only,
                                const LedgerEntries& ledger) {
  // A local file that vanished since the listing falls through to its ledger stamps; with neither,
  // the size is absent and the tile has no size label.
  struct stat st {};
  if (!cloud_only && ::stat(path.c_str(), &st) == 0) return static_cast<double>(st.st_size);
  const LedgerEntry* entry = ledger.find(path);
  return entry ? largest_stamp(*entry, &Stamp::size) : std::nullopt;
}

}  // namespace

std::vector<LibraryItem> library_items(const Dirs& folders, const LedgerEntries& ledger,
                                       size_t limit) {
  const std::vector<MediaFile> files = library_media(folders);
  std::vector<Candidate> all;
  all.reserve(files.size() + ledger.in_order().size());
  // The candidates point into files and the ledger keys, so both must stay unchanged until the
  // items have copied the paths. all.size() is read before the push, numbering entries from 0 with
  // local files ahead of ledger ones.
  for (const auto& f : files) all.push_back({f.mtime.seconds(), all.size(), &f.path, false});
  for (const auto& [key, entry] : ledger.in_order())
    if (const auto newest = largest_stamp(entry, &Stamp::at))
      all.push_back({*newest, all.size(), &key, true});

  // std::sort is not stable, so order settles equal times: 50, 70, 50 becomes 70, the first 50,
  // the second 50.
  std::sort(all.begin(), all.end(), [](const Candidate& a, const Candidate& b) {
    return a.time != b.time ? a.time > b.time : a.order < b.order;
  });
  // Whether a ledger entry's file exists is asked only of the entries that could be shown.
  std::vector<LibraryItem> items;
  for (const auto& c : all) {
    if (items.size() == limit) break;
    // An uploaded recording still on disk could otherwise show twice, once from its folder and
    // once from the ledger. Skipped entries do not count towards the limit.
    if (c.cloud_only && present(*c.path)) continue;
    items.push_back({c.time, *c.path, c.cloud_only});
  }
  return items;
}

Tile make_tile(const LibraryItem& item, const UploadLedger& uploads,
               const LedgerEntries& ledger) {
  Tile t;
  t.path = item.path;
  t.key = file_key(item.path);
  t.cloud_only = item.cloud_only;
  t.time = item.time;
  t.size = item_size(item.path, item.cloud_only, ledger);
  t.caption = base_name(item.path) + (item.cloud_only ? "  (nuvem)" : "");
  t.size_text = t.size ? human_size(*t.size) : "";
  t.button = upload_button(item.cloud_only, !item.cloud_only && uploads.is_uploaded(item.path));
  return t;
}

std::string empty_library_text(const CaptureKeys& keys) {
  const std::string empty = "Nenhum clipe ainda.";
  return keys.clip.empty() ? empty : empty + " Pressione " + keys.clip + " para salvar.";
}

std::optional<Dirs> library_folders(const Config& cfg) {
  try {
    return dirs(cfg);
  } catch (const std::exception&) {
    // SizeKeeper::pass takes the absent value as nothing to do.
    return std::nullopt;
  }
}

std::vector<Tile> library_tiles(const Dirs& folders, const UploadLedger& uploads) {
  const auto ledger = uploads.entries();
  std::vector<Tile> tiles;
  for (const auto& item : library_items(folders, *ledger))
    tiles.push_back(make_tile(item, uploads, *ledger));
  return tiles;
}

SelectionBar selection_bar(size_t n) {
  if (n == 0) return {"0 selecionados", "Enviar selecionados", false};
  const std::string count = std::to_string(n);
  return {count + " selecionado(s)", "Enviar selecionados (" + count + ")", true};
}

std::set<std::string> all_media_keys(const Dirs& folders) {
  std::set<std::string> keys;
  // These go through file_key like Tile::key, so the two can be compared. The list is not cut to
  // LIBRARY_TILES: select-all also reaches recordings that have no tile.
  for (const auto& f : library_media(folders)) keys.insert(file_key(f.path));
  return keys;
}

}  // namespace rewindo
