#include "ui/main_window.h"

namespace rewindo::ui {

MainWindow::MainWindow(const std::optional<std::string>& icon, WindowCommands& commands,
                       const Config& cfg, const UploadLedger& ledger,
                       const Destinations& destinations)
    : root_(Gtk::ORIENTATION_VERTICAL, 14),
      header_(icon, commands),
      replay_(commands),
      settings_(commands),
      cloud_(commands),
      library_(cfg, ledger, destinations, commands) {
  set_title("Rewindo");
  set_default_size(1020, 720);
  set_border_width(0);
  if (icon) {
    try {
      set_icon_from_file(*icon);
    } catch (const Glib::Error&) {
    }
  }
  // Closing never ends the program: the window hides and it keeps running in the tray.
  signal_delete_event().connect([this](GdkEventAny*) {
    hide();
    return true;
  });
  root_.set_margin_top(16);
  root_.set_margin_bottom(16);
  root_.set_margin_start(18);
  root_.set_margin_end(18);
  root_.pack_start(header_, false, false);
  root_.pack_start(replay_, false, false);
  root_.pack_start(settings_, false, false);
  root_.pack_start(cloud_, false, false);
  root_.pack_start(library_, true, true);
  add(root_);
}

}  // namespace rewindo::ui
