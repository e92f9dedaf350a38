#include "ui/look.h"

#include "core/paths.h"

namespace rewindo::ui {

void apply_look() {
  static bool applied = false;
  if (std::exchange(applied, true)) return;
  // What the stylesheet does not name, such as the folder chooser's lists, is dark as well.
  Gtk::Settings::get_default()->property_gtk_application_prefer_dark_theme() = true;
  try {
    auto provider = Gtk::CssProvider::create();
    provider->load_from_path((paths().app_dir / "rewindo.css").string());
    Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), provider,
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  } catch (const Glib::Error&) {
    // Without the stylesheet the windows keep the theme's look.
  }
}

void show_icon(Gtk::Window& window, const std::optional<std::string>& icon) {
  if (!icon) return;
  try {
    window.set_icon_from_file(*icon);
  } catch (const Glib::Error&) {
  }
}

}  // namespace rewindo::ui
