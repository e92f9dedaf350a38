// The tray icon: a left click shows the window, a right click offers the capture actions,
// the community chat, the window and quitting.
#include "ui/app.h"

namespace rewindo::ui {

// GtkStatusIcon is the tray icon that X11 trays still show; GTK marks it deprecated.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

void App::setup_tray() {
  try {
    Glib::RefPtr<Gtk::StatusIcon> icon_widget;
    if (icon) {
      icon_widget = Gtk::StatusIcon::create_from_file(*icon);
    } else {
      auto theme = Gtk::IconTheme::get_default();
      icon_widget = Gtk::StatusIcon::create(
          theme->load_icon("media-playback-start", 64, Gtk::ICON_LOOKUP_FORCE_SIZE));
    }
    icon_widget->set_tooltip_text("Rewindo — F8 salva clipe");
    icon_widget->set_visible(true);
    icon_widget->signal_activate().connect([this] { show_window(); });
    icon_widget->signal_popup_menu().connect(sigc::mem_fun(*this, &App::on_tray_menu));
    tray = icon_widget;
  } catch (const Glib::Error&) {
    tray.reset();  // the program runs on without a tray icon
  }
}

Gtk::Menu* App::tray_menu() {
  auto* menu = new Gtk::Menu();
  // Each right click builds a new menu; it goes once it has closed.
  menu->signal_deactivate().connect(
      [menu] { Glib::signal_idle().connect_once([menu] { delete menu; }); });
  auto add = [menu](const char* label, std::function<void()> action) {
    auto* item = Gtk::manage(new Gtk::MenuItem(label));
    item->signal_activate().connect(std::move(action));
    menu->append(*item);
  };
  add("Salvar clipe (F8)", [this] { on_hotkey("clip"); });
  add("Iniciar/parar sessão (F9)", [this] { on_hotkey("session"); });
  add("Screenshot (F7)", [this] { on_hotkey("screenshot"); });
  add("Abrir Rewindo Chat", [this] { open_chat(); });
  add("Mostrar Rewindo", [this] { show_window(); });
  add("Sair", [this] { quit_app(); });
  menu->show_all();
  return menu;
}

void App::on_tray_menu(guint button, guint32 time) { tray_menu()->popup(button, time); }

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace rewindo::ui
