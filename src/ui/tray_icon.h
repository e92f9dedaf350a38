// The tray icon: a left click shows the window, a right click offers the capture actions,
// the community chat, the window and quitting.
#pragma once

#include <gtkmm.h>

#include <optional>
#include <string>

namespace rewindo::ui {

class App;

class TrayIcon {
 public:
  TrayIcon(App& app, const std::optional<std::string>& icon);

  // Absent when the icon could not be made; the program runs on without it.
  const Glib::RefPtr<Gtk::StatusIcon>& icon() const { return icon_; }
  // A new right-click menu; it deletes itself once it has closed.
  Gtk::Menu* menu();

 private:
  App& app_;
  Glib::RefPtr<Gtk::StatusIcon> icon_;
};

}  // namespace rewindo::ui
