#include "ui/main_window.h"

#include <algorithm>

#include "ui/look.h"
#include "ui/widgets.h"

namespace rewindo::ui {
namespace {

constexpr int HEIGHT = 720;
constexpr int TITLE_BAR_ROOM = 64;  // the window manager's frame, and a panel at the screen's edge

// The first height: 720 px, or the screen's free height less the window's frame on a smaller one.
int first_height() {
  auto display = Gdk::Display::get_default();
  if (!display || display->get_n_monitors() == 0) return HEIGHT;
  auto monitor = display->get_primary_monitor();
  if (!monitor) monitor = display->get_monitor(0);
  Gdk::Rectangle free;
  monitor->get_workarea(free);
  return std::clamp(free.get_height() - TITLE_BAR_ROOM, 1, HEIGHT);
}

}  // namespace

MainWindow::MainWindow(const std::optional<std::string>& icon, WindowCommands& commands,
                       const Config& cfg, const UploadLedger& ledger,
                       const Destinations& destinations)
    : root_(Gtk::ORIENTATION_VERTICAL, 14),
      header_(icon, commands),
      replay_(commands),
      controls_(Gtk::ORIENTATION_VERTICAL, 14),
      settings_(commands),
      cloud_(commands),
      library_(cfg, ledger, destinations, commands) {
  set_title("Rewindo");
  set_default_size(1020, first_height());
  set_border_width(0);
  show_icon(*this, icon);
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
  pack_controls();
  root_.pack_start(library_, true, true);
  add(root_);
}

// The replay card and the panels take the height they need, up to what the library's least room
// leaves them; past it they scroll, and the focused control is scrolled into view.
void MainWindow::pack_controls() {
  controls_.pack_start(replay_, false, false);
  controls_.pack_start(settings_, false, false);
  controls_.pack_start(cloud_, false, false);
  controls_.set_focus_vadjustment(controls_scroll_.get_vadjustment());
  controls_scroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  controls_scroll_.set_propagate_natural_height(true);
  controls_scroll_.add(controls_);
  accessible_name(controls_scroll_, "Replay e configurações");
  if (auto* viewport = dynamic_cast<Gtk::Viewport*>(controls_scroll_.get_child()))
    viewport->set_shadow_type(Gtk::SHADOW_NONE);
  root_.pack_start(controls_scroll_, false, false);
}

}  // namespace rewindo::ui
