// The replay card: the replay switch and the detail line, the capture buttons and the
// folder button.
#pragma once

#include <gtkmm.h>

#include "control/global_keys.h"
#include "fullscreen/status_view.h"
#include "recorder/capture.h"

namespace rewindo::ui {

// What the replay card asks of the application.
class ReplayCommands {
 public:
  virtual ~ReplayCommands() = default;
  virtual void capture(Capture what) = 0;
  // The user moved the replay switch to `on` (moves made by the program are left out).
  virtual void on_switch(bool on) = 0;
  virtual void open_dir() = 0;
};

class ReplayCard : public Gtk::Box {
 public:
  explicit ReplayCard(ReplayCommands& commands);

  // Moves the switch without running its handler.
  void set_switch(bool on);
  bool switch_on() const { return switch_.get_active(); }
  // The detail line, and the switch when the view turns it off.
  void show_status(const StatusView& view);
  // The session button as "start" or "stop".
  void show_session(bool running);
  // The keys that run the captures, in their buttons and the line under them.
  void show_keys(const CaptureKeys& keys);
  const CaptureKeys& keys() const { return keys_; }
  Glib::ustring detail() const { return detail_.get_text(); }

 private:
  void on_switch();

  ReplayCommands& commands_;
  bool updating_ = false;  // a change made by the program, not by the user
  Gtk::Switch switch_;
  Gtk::Label detail_;
  Gtk::Button clip_, session_, shot_, open_dir_;
  Gtk::Label hint_;
  CaptureKeys keys_ = DAEMON_KEYS;
  bool session_running_ = false;
};

}  // namespace rewindo::ui
