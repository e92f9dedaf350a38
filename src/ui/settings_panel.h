// The settings panel: buffer, frame rate, codec, bitrate, monitor, audio, folder, the
// full-screen options, the library's size limit and the names after the game, filled from the settings and applied back
// to them.
#pragma once

#include <gtkmm.h>

#include <string>
#include <vector>

#include "core/config.h"

namespace rewindo::ui {

// What the settings panel asks of the application.
class SettingsCommands {
 public:
  virtual ~SettingsCommands() = default;
  // Takes the panel's values into the settings and restarts the replay.
  virtual void apply_settings() = 0;
};

class SettingsPanel : public Gtk::Expander {
 public:
  explicit SettingsPanel(SettingsCommands& commands);

  void load_from(const Config& cfg);
  // Offers these monitors. A stored monitor that is not among them reads as the first, in
  // memory only until the next save.
  void set_monitors(const std::vector<std::string>& names, Config& cfg);
  // Writes the panel's values into the settings (not to the file).
  void apply_to(Config& cfg) const;

 private:
  Gtk::SpinButton buffer_, bitrate_, library_limit_;
  Gtk::ComboBoxText fps_, codec_, monitor_;
  Gtk::CheckButton audio_, mic_, auto_replay_, auto_session_, name_by_game_;
  Gtk::FileChooserButton folder_;
  Gtk::Button apply_;
};

// Asked before the settings apply while a session records, since the restart ends it: true
// when the user lets the session end.
bool confirm_end_session(Gtk::Window& parent);

}  // namespace rewindo::ui
