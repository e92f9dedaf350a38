// The window's header: the icon, the titles, the community button and the status pill.
#pragma once

#include <gtkmm.h>

#include <optional>
#include <string>

#include "fullscreen/status_view.h"

namespace rewindo::ui {

// What the header asks of the application.
class HeaderCommands {
 public:
  virtual ~HeaderCommands() = default;
  virtual void open_chat() = 0;
};

class HeaderBar : public Gtk::Box {
 public:
  HeaderBar(const std::optional<std::string>& icon, HeaderCommands& commands);

  void set_pill(PillState state, const std::string& text);
  const Gtk::Label& pill() const { return pill_; }

 private:
  Gtk::Label pill_;
  Gtk::Button chat_;
};

}  // namespace rewindo::ui
