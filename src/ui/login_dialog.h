// The dialog of a provider login: the authorization address to open, select or copy, and the
// button that cancels the login. Not modal: the login goes on when it is closed by the frame.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>

namespace rewindo::ui {

struct LoginDialogActions {
  std::function<void(const std::string& address)> open;  // the link button
  std::function<void()> cancel;                          // "Cancelar login"
  std::function<void()> closed;                          // the first response, after the above
};

class LoginDialog : public Gtk::Dialog {
 public:
  LoginDialog(Gtk::Window& parent, const std::string& address, LoginDialogActions actions);

 private:
  LoginDialogActions actions_;
};

// The dialog of the login in progress: at most one, forgotten when it closes.
class LoginPrompt {
 public:
  // Shows the dialog; false, showing nothing, when one is open already.
  bool show(Gtk::Window& parent, const std::string& address, LoginDialogActions actions);
  // Hides and forgets it now; it is destroyed on a later turn of the main loop, since the
  // handler that closes it may be its own.
  void close();

 private:
  std::unique_ptr<LoginDialog> dialog_;
};

}  // namespace rewindo::ui
