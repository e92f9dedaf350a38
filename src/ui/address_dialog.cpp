#include "ui/address_dialog.h"

#include "ui/widgets.h"

namespace rewindo::ui {

namespace {

Gtk::LinkButton* link_button(const std::string& address, const std::string& text,
                             const OpenAddress& open) {
  auto* link = Gtk::manage(new Gtk::LinkButton(address, text));
  link->set_halign(Gtk::ALIGN_START);
  // Opened through our own opener, like every other address.
  link->signal_activate_link().connect(
      [open, address] {
        open(address);
        return true;
      },
      false);
  return link;
}

Gtk::Label* address_label(const std::string& address) {
  auto* shown = label("", {"dim"});
  // Broken without the hyphens that would read as part of the address.
  shown->set_markup("<span insert_hyphens=\"false\">" + Glib::Markup::escape_text(address) +
                    "</span>");
  shown->set_selectable(true);
  shown->set_line_wrap(true);
  // An address has no spaces: it breaks anywhere rather than widening the dialog.
  shown->set_line_wrap_mode(Pango::WRAP_CHAR);
  // Its height is asked for at its narrowest width: a width near the dialog's own keeps the
  // dialog from opening with room for many more lines than it shows.
  shown->set_width_chars(70);
  shown->set_max_width_chars(80);
  return shown;
}

}  // namespace

void copy_to_clipboard(const std::string& text) {
  Gtk::Clipboard::get(GDK_SELECTION_CLIPBOARD)->set_text(text);
}

void fill_address_dialog(Gtk::Dialog& dialog, const std::string& intro,
                         const std::string& link_label, const std::string& address,
                         const OpenAddress& open) {
  dialog.set_default_size(640, -1);
  Gtk::Box* area = dialog.get_content_area();
  area->set_spacing(8);
  area->set_border_width(14);
  auto* text = label(intro);
  text->set_line_wrap(true);
  area->pack_start(*text, false, false);
  area->pack_start(*link_button(address, link_label, open), false, false);
  area->pack_start(*address_label(address), false, false);
  auto* copy = Gtk::manage(new Gtk::Button());
  style_button(*copy, "Copiar link", "secondary");
  copy->set_halign(Gtk::ALIGN_START);
  copy->signal_clicked().connect([address] { copy_to_clipboard(address); });
  area->pack_start(*copy, false, false);
}

}  // namespace rewindo::ui
