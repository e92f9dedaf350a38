/*
 * Turns a list of TileMenuItem into a GTK menu and routes each click to FileCommands. tile_menu
 * creates the top menu, fill adds the entries and calls itself for submenus, and run translates
 * the chosen item's command into one call. The menu keeps no state of its own beyond what the
 * click handlers captured.
 */
#include "ui/tile_menu.h"

#include "ui/popups.h"

namespace rewindo::ui {

namespace {

// Runs when an entry is activated. An item's destination may be empty, and it is passed on as it
// is, leaving the choice to the command.
void run(FileCommands& commands, const std::string& path, const TileMenuItem& item) {
  const auto& to = item.destination;
  switch (item.command) {
    case TileCommand::None:
      break;
    case TileCommand::Download:
      commands.download_cloud(path, to);
      break;
    case TileCommand::Open:
      commands.open_file(path);
      break;
    case TileCommand::OpenFolder:
      // The folder goes through the same call as a file: "/clips/a.mp4" opens "/clips".
      commands.open_file(fs::path(path).parent_path().string());
      break;
    case TileCommand::DeleteLocal:
      commands.confirm_delete(path, DeleteMode::Local);
      break;
    case TileCommand::View:
      commands.view_in_cloud(path, to);
      break;
    case TileCommand::Link:
      commands.create_share_link(path, to);
      break;
    case TileCommand::Unlink:
      commands.revoke_link(path, to);
      break;
    case TileCommand::DeleteBoth:
      commands.confirm_delete(path, DeleteMode::Both);
      break;
    case TileCommand::DeleteRemote:
      commands.confirm_delete(path, DeleteMode::Remote);
      break;
    case TileCommand::Upload:
      commands.upload_now(path, to);
      break;
    case TileCommand::UploadAll:
      // Passing no destination is what makes this an upload to every enabled one, even if the item
      // carries a destination.
      commands.upload_now(path, std::nullopt);
      break;
    case TileCommand::CancelUpload:
      commands.cancel_upload(path);
      break;
    case TileCommand::Trim:
      commands.open_trim_dialog(path);
      break;
    case TileCommand::Export:
      commands.export_for_chat(path);
      break;
    case TileCommand::CancelExport:
      commands.cancel_export(path);
      break;
  }
}

void fill(Gtk::Menu& menu, FileCommands& commands, const std::string& path,
          const std::vector<TileMenuItem>& items) {
  for (const auto& item : items) {
    auto* widget = Gtk::manage(new Gtk::MenuItem(item.label));
    if (item.submenu.empty()) {
      // Path and item are captured by value because the click comes after fill has returned, when
      // the caller's list may be gone. The commands object is held by reference and must outlive
      // the menu.
      widget->signal_activate().connect([&commands, path, item] { run(commands, path, item); });
    } else {
      auto* sub = Gtk::manage(new Gtk::Menu());
      // An entry with a submenu gets no click handler, so its own command is never run; only the
      // entries without children act.
      fill(*sub, commands, path, item.submenu);
      widget->set_submenu(*sub);
    }
    menu.append(*widget);
  }
}

}  // namespace

Gtk::Menu* tile_menu(FileCommands& commands, const std::string& path,
                     const std::vector<TileMenuItem>& items) {
  // Must be a fresh menu for each call, since it is released after closing. The caller still has
  // to pop it up.
  Gtk::Menu* menu = release_when_closed(new Gtk::Menu());
  fill(*menu, commands, path, items);
  menu->show_all();
  return menu;
}

}  // namespace rewindo::ui
