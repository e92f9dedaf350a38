// The cloud panel: automatic upload, the destination and rule rows with their rule dialog,
// the kinds to upload, and the panel's actions.
#pragma once

#include <gtkmm.h>

#include <optional>
#include <string>
#include <vector>

#include "cloud/destinations.h"
#include "core/config.h"

namespace rewindo::ui {

// What the cloud panel asks of the application.
class CloudCommands {
 public:
  virtual ~CloudCommands() = default;
  // Starts a login with the provider, or cancels the one in progress.
  virtual void start_oauth(const std::string& provider) = 0;
  // Adds the typed destination; true when it was added (the field is then emptied).
  virtual bool ui_add_target(const std::string& remote) = 0;
  virtual void ui_target_toggle(const std::string& remote, TargetFlag flag, bool on) = 0;
  virtual void ui_remove_target(const std::string& remote) = 0;
  virtual void ui_remove_rule(const std::string& app) = 0;
  virtual void rule_for_current() = 0;
  // Saves the panel's options, and the typed destination when there is one; true when that
  // destination was stored (the field is then emptied).
  virtual bool apply_cloud(const std::string& remote) = 0;
  virtual void test_remote() = 0;
  virtual void sync_cloud() = 0;
  virtual void upload_existing() = 0;
  virtual void open_rclone_terminal() = 0;
  virtual void update_space() = 0;
};

class CloudPanel : public Gtk::Expander {
 public:
  explicit CloudPanel(CloudCommands& commands);

  void load_from(const Config& cfg);
  // Writes the panel's options into the settings (not to the file).
  void apply_to(Config& cfg) const;

  void show_targets(const std::vector<Target>& targets);
  void show_rules(const std::vector<Rule>& rules);

  // The typed remote, trimmed; clear_remote empties the field.
  std::string remote() const;
  void clear_remote();

  // Asks which destinations the prompt's application goes to: the ticked remotes, or nothing
  // when the dialog was cancelled or closed.
  std::optional<std::vector<std::string>> ask_rule(Gtk::Window& parent, const RulePrompt& prompt);

  // The chosen provider's id ("drive" when none is chosen).
  std::string provider() const;
  // The login button starts a login, or cancels the one in progress.
  void show_login_running(bool running);
  void set_login_status(const std::string& text) { status_.set_text(text); }
  std::string login_status() const { return status_.get_text(); }
  void set_auto_upload(bool on) { enabled_.set_active(on); }

  void set_space(const std::string& text) { space_.set_text(text); }
  std::string space() const { return space_.get_text(); }

  Gtk::Box& target_rows() { return targets_; }
  Gtk::Box& rule_rows() { return rules_; }

 private:
  Gtk::Box* target_row(const Target& target);
  Gtk::Box* rule_row(const Rule& rule);
  Gtk::Box* login_row();
  Gtk::Box* actions_row();
  Gtk::Box* space_row();
  Gtk::Box* pace_row();

  CloudCommands& commands_;
  Gtk::ComboBoxText provider_;
  Gtk::Label status_, space_;
  Gtk::CheckButton enabled_, clips_, sessions_, screens_, delete_after_, copy_link_,
      pause_in_games_;
  Gtk::SpinButton bwlimit_;
  Gtk::Box targets_, rules_;
  Gtk::Entry remote_;
  Gtk::Button login_, add_target_, rule_, save_, test_remote_, sync_, upload_existing_,
      rclone_config_, update_space_;
};

}  // namespace rewindo::ui
