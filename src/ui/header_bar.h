// The window's header: the icon, the titles, the community button and the status pill.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <optional>
#include <string>

#include "fullscreen/status_view.h"

namespace rewindo::ui {

class HeaderBar : public Gtk::Box {
 public:
  HeaderBar(const std::optional<std::string>& icon, const std::function<void()>& open_chat);

  void set_pill(PillState state, const std::string& text);
  const Gtk::Label& pill() const { return pill_; }

 private:
  Gtk::Label pill_;
  Gtk::Button chat_;
};

}  // namespace rewindo::ui
