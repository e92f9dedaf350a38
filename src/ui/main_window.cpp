#include "ui/main_window.h"

#include "ui/app.h"

namespace rewindo::ui {

MainWindow::MainWindow(App& app, const std::optional<std::string>& icon)
    : root_(Gtk::ORIENTATION_VERTICAL, 14),
      header_(icon, [&app] { app.open_chat(); }),
      replay_(app),
      settings_(app),
      cloud_(app),
      library_(app) {
  set_title("Rewindo");
  set_default_size(1020, 720);
  set_border_width(0);
  if (icon) {
    try {
      set_icon_from_file(*icon);
    } catch (const Glib::Error&) {
    }
  }
  signal_delete_event().connect([&app](GdkEventAny* event) { return app.on_delete(event); });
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
