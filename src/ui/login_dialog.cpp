/*
 * Offers the login address beside a cancel button and reports the first response through the
 * actions. A response only hides the dialog: LoginPrompt stays occupied, and show() keeps
 * returning false, until close() runs.
 */
#include "ui/login_dialog.h"

#include "ui/address_dialog.h"
#include "ui/popups.h"

namespace rewindo::ui {

LoginDialog::LoginDialog(Gtk::Window& parent, const std::string& address,
                         LoginDialogActions actions)
    : Gtk::Dialog("Login no provedor", parent, false), actions_(std::move(actions)) {
  fill_address_dialog(*this, "Abra o link para autorizar o Rewindo:", "Abrir link de autorização",
                      address, actions_.open);
  add_button("Cancelar login", Gtk::RESPONSE_CANCEL);
  on_first_response(*this, [this](int response) {
    // Closing by the frame gives a different response, so it skips cancel.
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
  // release() empties dialog_ at once, so show() works before the deletion.
  delete_later(dialog_.release());
}

}  // namespace rewindo::ui
