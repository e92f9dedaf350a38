// The application controller: one per process. It owns the settings, the recorder engine,
// the watcher, the control server, the hot keys, the upload state, the main window and the
// tray icon, arms the timers, dispatches the actions and quits. Each subsystem's logic lives
// in its own plain class and each panel owns its widgets; the methods here connect the two.
// Every method runs on the main thread unless its name says otherwise.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>

#include "cloud/catalogue.h"
#include "cloud/destinations.h"
#include "cloud/item_actions.h"
#include "cloud/provider_login.h"
#include "cloud/upload_ledger.h"
#include "cloud/uploader.h"
#include "control/control_server.h"
#include "control/hotkeys.h"
#include "core/config.h"
#include "core/foreground.h"
#include "core/window_port.h"
#include "fullscreen/fullscreen_watcher.h"
#include "fullscreen/replay_policy.h"
#include "fullscreen/status_view.h"
#include "recorder/capture.h"
#include "recorder/engine.h"
#include "ui/login_dialog.h"
#include "ui/main_window.h"
#include "ui/tray_icon.h"

namespace rewindo::ui {

class App {
 public:
  explicit App(bool minimized);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  MainWindow& window() { return *window_; }
  TrayIcon& tray() { return *tray_; }
  Config& config() { return cfg_; }
  Engine& engine() { return engine_; }
  ForegroundState& foreground() { return fg_; }
  const UploadLedger& ledger() const { return uploaded_; }
  const Destinations& destinations() const { return destinations_; }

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
  // One recording, forced, to the destination, or to every enabled one (a tile's upload button).
  void upload_now(const std::string& path, const std::optional<std::string>& destination = {});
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

  // The library's refresh signal, the cloud catalogue, and the desktop openers.
  bool refresh_library();
  void sync_cloud();
  void update_space();
  void test_remote();
  void open_file(const std::string& path);
  void open_chat();
  void open_dir();

  // Per-file cloud actions; without a destination each takes the file's own choice.
  void view_in_cloud(const std::string& path, const std::optional<std::string>& destination = {});
  void create_share_link(const std::string& path,
                         const std::optional<std::string>& destination = {});
  void revoke_link(const std::string& path, const std::optional<std::string>& destination = {});
  void download_cloud(const std::string& path, const std::optional<std::string>& destination = {});
  // Asks, then deletes on a worker.
  void confirm_delete(const std::string& path, DeleteMode mode);
  // The selection bar's delete: asks where, then deletes the selected local files on a worker.
  void delete_selected();
  bool _link_ready(const std::string& path, const std::string& link,
                   const std::string& destination);
  void _show_link_dialog(const std::string& path, const std::string& link,
                         const std::string& destination);
  // A right click on a tile: its menu at the pointer.
  bool tile_menu(const GdkEventButton* event, const std::string& path, bool cloud_only);
  // Provider login. start_oauth with no provider takes the one chosen in the cloud panel.
  void start_oauth(const std::string& provider = "");
  void _cancel_oauth();
  bool _show_oauth_link(const std::string& address);
  void _oauth_finish(const LoginResult& result);  // once the login's state is cleared
  void open_rclone_terminal();

  // Tray icon.
  void setup_tray();
  void on_tray_menu(guint button, guint32 time);
  Gtk::Menu* tray_menu();

 private:
  // The window as the plain subsystems reach it.
  class Link : public WindowPort {
   public:
    explicit Link(App& app) : app_(app) {}
    void post(Task task) override;
    void refresh_library() override { app_.refresh_library(); }
    void refresh_status() override { app_._tick_once(); }
    void session_changed() override { app_.update_session_ui(); }
    void show_waiting(const StatusView& view) override;
    void set_pill(PillState state, const std::string& text) override;
    void policy_decided() override;
    void recorded(const std::optional<std::string>& path, MediaKind kind,
                  const AppName& app) override;
    void show_space(const std::string& text) override;
    void link_ready(const std::string& path, const std::string& link,
                    const std::string& destination) override;
    void selection_deleted() override;
    void show_login_link(const std::string& address) override;
    void login_finished(const LoginResult& result) override;

   private:
    App& app_;
  };

  void arm_timers();
  void fill_monitors();
  void close_popups();
  // Stores the settings panel and restarts the recorder on the new settings.
  void restart_with_settings();
  void notify_save_error(const std::exception& e);
  // Applies a panel's values, written into a copy of the settings, through
  // apply_settings_change. A refusal is reported, leaves the settings as they were and shows
  // them in the panel again.
  template <typename Panel>
  bool applied(Panel& panel);
  // Runs a change that saves the settings; a failed save is reported, never thrown.
  bool saving(const std::function<void()>& change);
  std::vector<std::string> all_remotes() const;

  Config cfg_;
  std::optional<std::string> icon_;
  Engine engine_;
  ForegroundState fg_;
  FullscreenWatcher fs_;
  Link link_{*this};
  bool minimized_;

  UploadLedger uploaded_;
  Destinations destinations_;
  UploadService uploads_;
  CloudCatalogue catalogue_;
  CloudItems items_;
  CaptureActions capture_;
  StatusProbe status_;
  ReplayPolicy policy_;
  std::unique_ptr<ControlServer> control_;
  std::unique_ptr<Hotkeys> hotkeys_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<TrayIcon> tray_;
  ProviderLogin login_;
  LoginPrompt oauth_dialog_;
};

}  // namespace rewindo::ui
