// The context menu of a library tile, built anew for each right click from the recording's
// state and released once it has closed.
#pragma once

#include <gtkmm.h>

#include <optional>
#include <string>
#include <vector>

#include "cloud/item_actions.h"
#include "library/tile_menu.h"

namespace rewindo::ui {

// What a tile (its picture, its button and its menu) asks of the application for one
// recording. Without a destination each takes the recording's own choice.
class FileCommands {
 public:
  virtual ~FileCommands() = default;
  virtual void open_file(const std::string& path) = 0;
  virtual void download_cloud(const std::string& path,
                              const std::optional<std::string>& destination) = 0;
  // To the destination, or to every enabled one; forced.
  virtual void upload_now(const std::string& path,
                          const std::optional<std::string>& destination) = 0;
  virtual void view_in_cloud(const std::string& path,
                             const std::optional<std::string>& destination) = 0;
  virtual void create_share_link(const std::string& path,
                                 const std::optional<std::string>& destination) = 0;
  virtual void revoke_link(const std::string& path,
                           const std::optional<std::string>& destination) = 0;
  // Asks, then deletes on a worker.
  virtual void confirm_delete(const std::string& path, DeleteMode mode) = 0;
  // Removes its queued uploads and ends its running copy, on a worker.
  virtual void cancel_upload(const std::string& path) = 0;
  // "Cortar clipe" for the video: a new dialog, or the one already open for it.
  virtual void open_trim_dialog(const std::string& path) = 0;
  // Asks the size, then exports the video for chats on a worker.
  virtual void export_for_chat(const std::string& path) = 0;
  virtual void cancel_export(const std::string& path) = 0;
};

// The menu of one recording with these items, shown whole; it deletes itself once it has closed.
Gtk::Menu* tile_menu(FileCommands& commands, const std::string& path,
                     const std::vector<TileMenuItem>& items);

}  // namespace rewindo::ui
