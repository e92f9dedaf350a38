// The application controller: one per process. It owns the settings, the recorder engine,
// the watcher, the control server, the hot keys, the upload state and the main window.
// Each subsystem's logic lives in its own plain class; the methods here delegate to them and
// do the widget work. Every method runs on the main thread unless its name says otherwise.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "cloud/destinations.h"
#include "cloud/upload_ledger.h"
#include "cloud/uploader.h"
#include "control/control_server.h"
#include "control/hotkeys.h"
#include "core/config.h"
#include "fullscreen/foreground.h"
#include "fullscreen/fullscreen_watcher.h"
#include "fullscreen/replay_policy.h"
#include "fullscreen/status_view.h"
#include "recorder/capture.h"
#include "recorder/engine.h"

namespace rewindo::ui {

class App {
 public:
  explicit App(bool minimized);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  Gtk::Window& window() { return win; }

  // Window and process lifetime.
  bool show_window();
  bool on_delete(GdkEventAny* event);
  void quit_app();

  // The single entry for every action text (control socket, buttons, tray).
  bool on_hotkey(const std::string& text);

  // Capture actions: worker bodies, and the session button.
  void _save_clip();
  void _toggle_session();
  void _screenshot();
  bool update_session_ui();

  // Replay policy.
  bool initial_engine();
  bool check_fullscreen();
  void on_switch();

  // Status display.
  void set_switch(bool on);
  void set_pill(PillState state, const std::string& text);
  bool tick();
  bool _tick_once();
  void _status_probe_done(bool alive);
  void _render_status(std::optional<bool> alive);

  // Uploads.
  void maybe_upload(const std::optional<std::string>& path, MediaKind kind, const AppName& app);
  void upload_existing();
  void upload_selected();
  bool _queue_tick();

  // Destinations and rules.
  void ui_add_target();
  void ui_target_toggle(const std::string& remote, const std::string& flag, bool value);
  void ui_remove_target(const std::string& remote);
  void ui_remove_rule(const std::string& app);
  void rule_for_current();

  // Main window, settings panel and cloud panel.
  void css();
  void build_ui();
  void load_settings();
  void apply_settings();
  void rebuild_targets();
  void rebuild_rules();
  void apply_cloud();

  // The library's and the storage line's refresh signals, and the desktop openers.
  bool refresh_library();
  void update_space();
  void open_chat();
  void open_dir();

  // Tray icon.
  void setup_tray();
  void on_tray_menu(guint button, guint32 time);
  Gtk::Menu* tray_menu();
  const Glib::RefPtr<Gtk::StatusIcon>& tray_icon() const { return tray; }

  // The window's widgets that the operations above read or change.
  Gtk::Label pill, detail, count, sel_label, cloud_status, space_label;
  Gtk::Switch switch_;
  Gtk::Button btn_clip, btn_sess, btn_shot, btn_login, btn_sel_upload, btn_sel_delete,
      btn_sel_clear;
  Gtk::SpinButton sp_buffer, sp_bit;
  Gtk::ComboBoxText cb_fps, cb_codec, cb_mon, cb_provider;
  Gtk::CheckButton chk_audio, chk_mic, chk_auto_replay, chk_auto_session, chk_cloud, chk_c_clips,
      chk_c_sess, chk_c_shots, chk_c_delete;
  Gtk::FileChooserButton folder;
  Gtk::Box targets_box, rules_box;
  Gtk::Entry entry_remote;
  Gtk::FlowBox flow;

  Config cfg;
  std::optional<std::string> icon;
  Engine engine;
  ForegroundState fg;
  FullscreenWatcher fs;

 private:
  void connect_buttons();
  void arm_timers();
  PolicyHooks policy_hooks();
  void notify_save_error(const std::exception& e);
  // Runs a change that saves the settings; a failed save is reported, never thrown.
  bool saving(const std::function<void()>& change);
  Gtk::Box* target_row(const Target& target);
  Gtk::Box* rule_row(const std::string& app, const Json& remotes);

  bool minimized_;
  bool updating = false;
  Gtk::Window win;
  std::set<std::string> selected;

  UploadLedger uploaded;
  Destinations destinations;
  UploadService uploads;
  CaptureActions capture;
  StatusProbe status_;
  ReplayPolicy policy;
  std::unique_ptr<ControlServer> control;
  std::unique_ptr<Hotkeys> hotkeys;
  Glib::RefPtr<Gtk::StatusIcon> tray;

  // Buttons the window wires to operations (kept as members so that their handlers stay).
  Gtk::Button btn_chat, btn_open_dir, btn_apply, btn_add_target, btn_rule, btn_save_cloud,
      btn_test_remote, btn_sync, btn_upload_existing, btn_rclone_config, btn_space, btn_refresh,
      btn_upload_all;
};

}  // namespace rewindo::ui
