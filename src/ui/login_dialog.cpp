#include "ui/login_dialog.h"

#include "ui/main_loop.h"
#include "ui/widgets.h"

namespace rewindo::ui {

LoginDialog::LoginDialog(Gtk::Window& parent, const std::string& address,
                         LoginDialogActions actions)
    : Gtk::Dialog("Login no provedor", parent, false), actions_(std::move(actions)) {
  set_default_size(640, -1);
  auto* area = get_content_area();
  area->set_spacing(8);
  area->set_border_width(14);
  area->pack_start(*label("Abra o link para autorizar o Rewindo:"), false, false);

  auto* link = Gtk::manage(new Gtk::LinkButton(address, "Abrir link de autorização"));
  link->set_halign(Gtk::ALIGN_START);
  // Opened through our own opener, like every other address.
  link->signal_activate_link().connect(
      [this, address] {
        actions_.open(address);
        return true;
      },
      false);
  area->pack_start(*link, false, false);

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
  area->pack_start(*shown, false, false);

  auto* copy = Gtk::manage(new Gtk::Button());
  style_button(*copy, "Copiar link", "secondary");
  copy->set_halign(Gtk::ALIGN_START);
  copy->signal_clicked().connect(
      [address] { Gtk::Clipboard::get(GDK_SELECTION_CLIPBOARD)->set_text(address); });
  area->pack_start(*copy, false, false);

  add_button("Cancelar login", Gtk::RESPONSE_CANCEL);
  signal_response().connect([this](int response) {
    if (response == Gtk::RESPONSE_CANCEL) actions_.cancel();
    actions_.closed();
  });
  show_all();
}

bool LoginPrompt::show(Gtk::Window& parent, const std::string& address,
                       LoginDialogActions actions) {
  if (dialog_) return false;
  dialog_ = std::make_unique<LoginDialog>(parent, address, std::move(actions));
  return true;
}

void LoginPrompt::close() {
  if (!dialog_) return;
  dialog_->hide();
  post_to_main([closed = std::shared_ptr<LoginDialog>(std::move(dialog_))] {});
}

}  // namespace rewindo::ui
