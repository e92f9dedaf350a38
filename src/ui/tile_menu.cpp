#include "ui/tile_menu.h"

#include "library/tile_menu.h"
#include "ui/app.h"
#include "ui/popups.h"

namespace rewindo::ui {

namespace {

void run(App& app, const std::string& path, const TileMenuItem& item) {
  const auto& to = item.destination;
  switch (item.command) {
    case TileCommand::None:
      break;
    case TileCommand::Download:
      app.download_cloud(path, to);
      break;
    case TileCommand::Open:
      app.open_file(path);
      break;
    case TileCommand::OpenFolder:
      app.open_file(fs::path(path).parent_path().string());
      break;
    case TileCommand::DeleteLocal:
      app.confirm_delete(path, DeleteMode::Local);
      break;
    case TileCommand::View:
      app.view_in_cloud(path, to);
      break;
    case TileCommand::Link:
      app.create_share_link(path, to);
      break;
    case TileCommand::Unlink:
      app.revoke_link(path, to);
      break;
    case TileCommand::DeleteBoth:
      app.confirm_delete(path, DeleteMode::Both);
      break;
    case TileCommand::DeleteRemote:
      app.confirm_delete(path, DeleteMode::Remote);
      break;
    case TileCommand::Upload:
      app.upload_now(path, to);
      break;
    case TileCommand::UploadAll:
      app.upload_now(path);
      break;
  }
}

void fill(Gtk::Menu& menu, App& app, const std::string& path,
          const std::vector<TileMenuItem>& items) {
  for (const auto& item : items) {
    auto* widget = Gtk::manage(new Gtk::MenuItem(item.label));
    if (item.submenu.empty()) {
      widget->signal_activate().connect([&app, path, item] { run(app, path, item); });
    } else {
      auto* sub = Gtk::manage(new Gtk::Menu());
      fill(*sub, app, path, item.submenu);
      widget->set_submenu(*sub);
    }
    menu.append(*widget);
  }
}

}  // namespace

Gtk::Menu* tile_menu(App& app, const std::string& path, bool cloud_only) {
  Gtk::Menu* menu = release_when_closed(new Gtk::Menu());
  fill(*menu, app, path,
       tile_menu_items(path, cloud_only, app.ledger(), app.destinations().enabled_targets()));
  menu->show_all();
  return menu;
}

}  // namespace rewindo::ui
