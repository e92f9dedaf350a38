// What the library grid shows, without the toolkit: the newest recordings of the three library
// folders and of the upload ledger, and the texts and states of each tile. The GTK view builds
// its widgets from these values on the main loop; nothing here runs an outside program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/upload_ledger.h"
#include "core/capture_keys.h"
#include "core/config.h"
#include "core/media_files.h"

namespace rewindo {

// The grid shows at most this many tiles.
inline constexpr size_t LIBRARY_TILES = 40;
// The only child of an empty grid: "Nenhum clipe ainda. Pressione F8 para salvar.", the clip
// key among `keys`.
std::string empty_library_text(const CaptureKeys& keys);

struct LibraryItem {
  double time = 0;   // modification time with fraction; for cloud-only, the newest stamp "at"
  std::string path;  // as listed; for cloud-only, the ledger key
  bool cloud_only = false;
};

// The newest `limit` items, newest first (ties keep gathering order): the media of the clips,
// sessions and screenshots folders, then the ledger's entries that have stamps and no local file.
std::vector<LibraryItem> library_items(const Dirs& folders, const LedgerEntries& ledger,
                                       size_t limit = LIBRARY_TILES);

enum class TileAction { Download, Upload };  // upload: forced, to every enabled destination

// The upload button of a tile: theme icon, glyph shown when the icon cannot be made.
struct UploadButton {
  std::string tooltip, icon, glyph;
  std::string css_class;  // "done" or empty
  TileAction action = TileAction::Upload;
  bool operator==(const UploadButton&) const = default;
};

// Two equal tiles show the same version of a file in the same state: a refresh keeps such a tile
// (and its picture) as it is.
struct Tile {
  std::string path;  // what opening, uploading and downloading act on
  std::string key;   // resolved file key: the tile's identity in the selection
  bool cloud_only = false;
  double time = 0;        // the item's time: the file's modification time, or its newest stamp
  std::optional<double> size;  // bytes, when known
  std::string caption;    // base name, "  (nuvem)" after it for a cloud-only recording
  std::string size_text;  // empty: no size label
  UploadButton button;
  bool operator==(const Tile&) const = default;
};

// The tile of one item; `ledger` holds the entries the items were gathered from.
Tile make_tile(const LibraryItem& item, const UploadLedger& uploads,
               const LedgerEntries& ledger);
// The library folders, created when missing; absent when they cannot be created (the grid and
// the selection then stay as they were).
std::optional<Dirs> library_folders(const Config& cfg);
// The tiles of a refresh, in grid order. Lists the folders: run it off the main loop.
std::vector<Tile> library_tiles(const Dirs& folders, const UploadLedger& uploads);

// The selection bar for n selected keys.
struct SelectionBar {
  std::string label;         // "{n} selecionado(s)", or "0 selecionados"
  std::string upload_label;  // "Enviar selecionados ({n})", or "Enviar selecionados"
  bool sensitive = false;    // the upload and delete buttons
};
SelectionBar selection_bar(size_t n);
// The keys of every recording in the three folders (select-all). Lists the folders.
std::set<std::string> all_media_keys(const Dirs& folders);

}  // namespace rewindo
