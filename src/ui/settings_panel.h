// The settings panel: buffer, frame rate, codec, bitrate, monitor, audio, folder, the
// full-screen options, the library's size limit, the names after the game and the extra clip
// keys, filled from the settings and applied back to them.
#pragma once

#include <gtkmm.h>

#include <string>
#include <vector>

#include "core/capture_keys.h"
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
  // Writes the panel's values into the settings (not to the file), all but the extra keys,
  // which are checked first.
  void apply_to(Config& cfg) const;
  // The extra key rows as they are filled in.
  std::vector<ExtraHotkey> extra_hotkeys() const;
  // Why rows were refused, one line each; none hides the message.
  void show_key_refusals(const std::vector<std::string>& refusals);
  // The command lines to bind in the desktop's keyboard settings; none hides them.
  void show_manual_binding(const std::vector<std::string>& lines);
  std::string manual_binding() const { return manual_lines_.get_text(); }

 private:
  struct KeyRow {
    Gtk::Box* box;
    Gtk::Entry* key;
    Gtk::SpinButton* seconds;
  };
  Gtk::Box* build_extra_keys();
  // The command lines to bind by hand, at this row of the panel's grid.
  void build_manual_binding(Gtk::Grid& grid, int row);
  void add_key_row(const ExtraHotkey& hotkey);
  void remove_key_row(Gtk::Box* box);
  void clear_key_rows();
  // The library folder as the button shows it and the settings take it.
  void show_folder(const std::string& path);
  // Offers the folder chooser; a folder chosen there is shown until the settings are applied.
  void choose_folder();
  // The microphone's own track is a choice only with both sources on.
  void offer_mic_separate();

  Gtk::SpinButton buffer_, bitrate_, library_limit_;
  Gtk::ComboBoxText fps_, codec_, monitor_;
  Gtk::CheckButton audio_, mic_, mic_separate_, auto_replay_, auto_session_, name_by_game_;
  Gtk::Button folder_;  // the folder's name; a click opens the chooser
  Gtk::Label folder_name_;
  std::string folder_path_;
  Gtk::Box key_rows_{Gtk::ORIENTATION_VERTICAL, 6};
  std::vector<KeyRow> keys_;
  Gtk::Button add_key_;
  Gtk::Label key_message_;
  Gtk::Label manual_title_;
  Gtk::Box manual_binding_{Gtk::ORIENTATION_VERTICAL, 4};
  Gtk::Label manual_lines_;
  Gtk::Button apply_;
};

// Asked before the settings apply while a session records, since the restart ends it: true
// when the user lets the session end.
bool confirm_end_session(Gtk::Window& parent, const CaptureKeys& keys);
// Its text: the session ends and is saved "como pelo F9", with the session key among `keys`.
std::string end_session_text(const CaptureKeys& keys);
// Asked when a lowered library limit would remove local copies (`question` says how many and how
// much): true when they may go.
bool confirm_lower_limit(Gtk::Window& parent, const std::string& question);

}  // namespace rewindo::ui
