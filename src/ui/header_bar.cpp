/*
 * Builds the header as one row, with the icon and titles from the left, the pill and the chat
 * button from the right and an empty expanding box between them; afterwards only the pill changes,
 * through set_pill().
 */
#include "ui/header_bar.h"

#include <gdkmm/pixbuf.h>

#include "ui/widgets.h"

namespace rewindo::ui {

HeaderBar::HeaderBar(const std::optional<std::string>& icon, HeaderCommands& commands)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12) {
  if (icon) {
    // An icon file that cannot be loaded throws Glib::Error; the row is then built without a
    // picture.
    try {
      auto pix = Gdk::Pixbuf::create_from_file(*icon, 44, 44, true);
      pack_start(*Gtk::manage(new Gtk::Image(pix)), false, false);
    } catch (const Glib::Error&) {
    }
  }
  auto* titles = vbox(1);
  titles->pack_start(*label("Rewindo", {"title"}), false, false);
  titles->pack_start(*label("replay e clipes — port nativo (NVENC)", {"subtitle"}), false, false);
  pack_start(*titles, false, false);
  pack_start(*Gtk::manage(new Gtk::Box()), true, true);
  pill_.set_text("iniciando");
  add_classes(pill_, {"pill", "offline"});
  pack_end(pill_, false, false);
  style_button(chat_, "Comunidade", "ghost", "Abrir Rewindo Chat (servidores, voz, tela)");
  chat_.signal_clicked().connect([&commands] { commands.open_chat(); });
  pack_end(chat_, false, false, 8);
}

void HeaderBar::set_pill(PillState state, const std::string& text) {
  auto style = pill_.get_style_context();
  // The state classes exclude each other: without this removal the styles of the old and the new
  // state would apply together.
  for (const char* c : {"online", "offline", "waiting"}) style->remove_class(c);
  style->add_class(pill_class(state));
  pill_.set_text(text);
}

}  // namespace rewindo::ui
