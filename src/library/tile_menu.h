// The context menu of a library tile as plain data: which items a recording offers, with their
// labels, submenus and what each runs. The GTK view turns it into widgets.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cloud/upload_ledger.h"

namespace rewindo {

enum class TileCommand {
  None,  // an item that only opens its submenu
  Download,
  Open,
  OpenFolder,
  DeleteLocal,
  View,
  Link,
  Unlink,
  DeleteBoth,
  DeleteRemote,
  Upload,     // forced, to the item's destination
  UploadAll,  // forced, to every enabled destination
  CancelUpload,
  Trim,          // opens the trim dialog of a local video
  Export,        // asks the size of a local video's export for chats
  CancelExport,  // ends its export
};

struct TileMenuItem {
  explicit TileMenuItem(std::string label, TileCommand command = TileCommand::None)
      : label(std::move(label)), command(command) {}
  TileMenuItem(std::string label, TileCommand command, std::string destination)
      : label(std::move(label)), command(command), destination(std::move(destination)) {}

  std::string label;
  TileCommand command;
  std::optional<std::string> destination;  // absent: the action's own choice
  std::vector<TileMenuItem> submenu;
};

// The items of one recording's menu, top to bottom. `enabled` are the enabled destinations in
// settings order; `uploading` says that the recording is queued or being uploaded, `exporting`
// that it is being exported for chats.
std::vector<TileMenuItem> tile_menu_items(const std::string& path, bool cloud_only,
                                          const UploadLedger& ledger,
                                          const std::vector<std::string>& enabled,
                                          bool uploading = false, bool exporting = false);

}  // namespace rewindo
