#include "ui/tray_icon.h"

#include "ui/app.h"

namespace rewindo::ui {

// GtkStatusIcon is the tray icon that X11 trays still show; GTK marks it deprecated.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

TrayIcon::TrayIcon(App& app, const std::optional<std::string>& icon) : app_(app) {
  try {
    if (icon) {
      icon_ = Gtk::StatusIcon::create_from_file(*icon);
    } else {
      auto theme = Gtk::IconTheme::get_default();
      icon_ = Gtk::StatusIcon::create(
          theme->load_icon("media-playback-start", 64, Gtk::ICON_LOOKUP_FORCE_SIZE));
    }
    icon_->set_tooltip_text("Rewindo — F8 salva clipe");
    icon_->set_visible(true);
    icon_->signal_activate().connect([this] { app_.show_window(); });
    icon_->signal_popup_menu().connect(
        [this](guint button, guint32 time) { app_.on_tray_menu(button, time); });
  } catch (const Glib::Error&) {
    icon_.reset();
  }
}

Gtk::Menu* TrayIcon::menu() {
  auto* menu = new Gtk::Menu();
  menu->signal_deactivate().connect(
      [menu] { Glib::signal_idle().connect_once([menu] { delete menu; }); });
  auto add = [menu](const char* label, std::function<void()> action) {
    auto* item = Gtk::manage(new Gtk::MenuItem(label));
    item->signal_activate().connect(std::move(action));
    menu->append(*item);
  };
  add("Salvar clipe (F8)", [this] { app_.on_hotkey("clip"); });
  add("Iniciar/parar sessão (F9)", [this] { app_.on_hotkey("session"); });
  add("Screenshot (F7)", [this] { app_.on_hotkey("screenshot"); });
  add("Abrir Rewindo Chat", [this] { app_.open_chat(); });
  add("Mostrar Rewindo", [this] { app_.show_window(); });
  add("Sair", [this] { app_.quit_app(); });
  menu->show_all();
  return menu;
}

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace rewindo::ui
