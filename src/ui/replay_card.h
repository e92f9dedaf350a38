// The replay card: the replay switch and the detail line, the capture buttons and the
// folder button.
#pragma once

#include <gtkmm.h>

#include "fullscreen/status_view.h"

namespace rewindo::ui {

class App;

class ReplayCard : public Gtk::Box {
 public:
  explicit ReplayCard(App& app);

  // Moves the switch without running its handler.
  void set_switch(bool on);
  bool switch_on() const { return switch_.get_active(); }
  // The detail line, and the switch when the view turns it off.
  void show_status(const StatusView& view);
  // The session button as "start" or "stop".
  void show_session(bool running);
  Glib::ustring detail() const { return detail_.get_text(); }

 private:
  void on_switch();

  App& app_;
  bool updating_ = false;  // a change made by the program, not by the user
  Gtk::Switch switch_;
  Gtk::Label detail_;
  Gtk::Button clip_, session_, shot_, open_dir_;
};

}  // namespace rewindo::ui
