// The application controller: one per process. It owns the settings, the recorder engine,
// the watcher, the control server, the hot keys, the upload state, the main window and the
// tray icon, starts the parts' timers, dispatches the actions and quits. Each subsystem's logic
// lives in its own plain class and each panel owns its widgets; the panels reach the operations
// here through their own command interfaces, and the subsystems through their narrow ports and
// the main loop (ui/main_loop.h).
// Every method runs on the main thread unless its name says otherwise.
#pragma once

#include <gtkmm.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "cloud/catalogue.h"
#include "cloud/destinations.h"
#include "cloud/item_actions.h"
#include "cloud/provider_login.h"
#include "cloud/upload_ledger.h"
#include "cloud/uploader.h"
#include "control/control_server.h"
#include "control/global_keys.h"
#include "core/action_table.h"
#include "core/config.h"
#include "core/desktop_session.h"
#include "core/foreground.h"
#include "core/notification_actions.h"
#include "fullscreen/fullscreen_source.h"
#include "fullscreen/replay_policy.h"
#include "fullscreen/status_refresh.h"
#include "fullscreen/status_view.h"
#include "library/size_keeper.h"
#include "media/chat_exporter.h"
#include "media/trim.h"
#include "recorder/capture.h"
#include "recorder/engine.h"
#include "ui/login_dialog.h"
#include "ui/main_loop.h"
#include "ui/main_window.h"
#include "ui/tray_icon.h"
#include "ui/trim_dialogs.h"

namespace rewindo::ui {

class App : private WindowCommands, private TrayCommands {
 public:
  explicit App(bool minimized);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Window and process lifetime (the signals, the tray menu).
  void show_window() override;
  void quit_app() override;

  // The single entry for every action text (the control socket): its verb in the table.
  void on_hotkey(const std::string& text) { actions_.run(text); }

  // "Cortar clipe" for a video: a new dialog, or the one already open for the file brought to
  // the front.
  void open_trim_dialog(const std::string& path) override;
  void export_for_chat(const std::string& path) override;
  void cancel_export(const std::string& path) override;

 private:
  // Tests and benchmarks look inside through this class of theirs.
  friend class AppProbe;

  // The window as the plain subsystems reach it: one adapter for their ports.
  class Link : public LibraryEvents,
               public PolicyDisplay,
               public StatusDisplay,
               public SpaceDisplay,
               public ItemDisplay,
               public LoginDisplay,
               public UploadsDisplay,
               public KeysDisplay,
               public ExportDisplay {
   public:
    explicit Link(App& app) : app_(app) {}
    void recorded(const std::optional<std::string>& path, MediaKind kind,
                  const AppName& app) override;
    // A new recording made from another (a trim, an export): uploaded as a new clip is, and
    // shown in the grid; on the worker that made it.
    void copy_made(const std::string& copy);
    void refresh_library() override { app_.refresh_library(); }
    void keep_library_size() override { app_.keep_library_size(); }
    void refresh_status() override { app_.status_.refresh(); }
    void session_changed() override { app_.update_session_ui(); }
    void replay_started() override { app_.policy_.replay_started(); }
    void show_waiting(const StatusView& view) override { app_.show_status(view); }
    void set_pill(PillState state, const std::string& text) override;
    void policy_decided() override;
    void show_status(const StatusView& view) override { app_.show_status(view); }
    void set_switch(bool on) override { app_.set_switch(on); }
    void show_space(const std::string& text) override;
    void link_ready(const std::string& path, const std::string& link,
                    const std::string& destination) override;
    void link_copied(const std::string& link) override;
    void selection_deleted() override;
    void show_login_link(const std::string& address) override;
    void login_finished(const LoginResult& result) override;
    void show_uploads(const UploadsView& view) override;
    void show_export(const std::string& path, std::optional<double> done) override;
    void show_capture_keys(const CaptureKeys& keys) override;
    void show_manual_binding(const std::vector<std::string>& lines) override;
    void tell(const std::string& title, const std::string& body) override;

   private:
    App& app_;
  };

  // Starts the parts' timers, on the main loop.
  void start_timers();
  // Each part's verbs in the action table.
  void add_verbs();
  void fill_monitors();
  void close_popups();

  // Captures: the buttons' and the tray's.
  void capture(Capture what) override { capture_.start(what); }
  void update_session_ui();
  // A button of a saved file's notification.
  void notification_action(FileAction action, const std::string& path);

  // Replay policy.
  void check_fullscreen();
  void on_switch(bool on) override;

  // Status display.
  void set_switch(bool on);
  void set_pill(PillState state, const std::string& text);
  void show_status(const StatusView& view);

  // Uploads.
  void maybe_upload(const std::optional<std::string>& path, MediaKind kind, const AppName& app);
  void upload_existing() override;
  void upload_selected(const std::set<std::string>& selected) override;
  void upload_now(const std::string& path, const std::optional<std::string>& destination) override;
  void cancel_upload(const std::string& path) override;
  void show_uploads(const UploadsView& view);

  // Destinations and rules.
  bool ui_add_target(const std::string& remote) override;
  void ui_target_toggle(const std::string& remote, TargetFlag flag, bool on) override;
  void ui_remove_target(const std::string& remote) override;
  void ui_remove_rule(const std::string& app) override;
  void rule_for_current() override;

  // Main window, settings panel and cloud panel.
  void build_ui();
  void load_settings();
  void apply_settings() override;
  void rebuild_targets();
  void rebuild_rules();
  bool apply_cloud(const std::string& remote) override;
  // Stores the settings panel and restarts the recorder on the new settings.
  void restart_with_settings();
  void notify_save_error(const std::exception& e);
  // Applies a panel's values, written into a copy of the settings, through
  // apply_settings_change. A refusal is reported, leaves the settings as they were and shows
  // them in the panel again.
  template <typename Panel>
  bool applied(Panel& panel, const SettingsEdit& also = nullptr);
  // The stored extra keys that may be bound. Each entry left out and each refused row is logged
  // once, and the settings panel, which shows the stored rows, shows why each refused one is.
  std::vector<ExtraHotkey> bindable_extra_keys();
  // Runs a change that saves the settings; a failed save is reported, never thrown.
  bool saving(const std::function<void()>& change);

  // The library's refresh and size limit, the cloud catalogue, and the desktop openers.
  void refresh_library();
  void keep_library_size();
  // After the settings are applied: a limit lowered from `limit_before` asks before its first
  // pass removes anything, and a no puts the limit back.
  void keep_library_size_after(long long limit_before);
  std::vector<std::string> all_remotes() const;
  void sync_cloud() override;
  void update_space() override;
  void test_remote() override;
  void open_file(const std::string& path) override;
  void open_chat() override;
  void open_dir() override;

  // Per-file cloud actions; without a destination each takes the file's own choice.
  void view_in_cloud(const std::string& path,
                     const std::optional<std::string>& destination) override;
  void create_share_link(const std::string& path,
                         const std::optional<std::string>& destination) override;
  void revoke_link(const std::string& path, const std::optional<std::string>& destination) override;
  void download_cloud(const std::string& path,
                      const std::optional<std::string>& destination) override;
  void confirm_delete(const std::string& path, DeleteMode mode) override;
  void delete_selected(const std::set<std::string>& selected) override;
  void _link_ready(const std::string& path, const std::string& link,
                   const std::string& destination);
  void _show_link_dialog(const std::string& path, const std::string& link,
                         const std::string& destination);

  // Provider login. An empty provider is the one chosen in the cloud panel.
  void start_oauth(const std::string& provider) override;
  void _cancel_oauth();
  void _show_oauth_link(const std::string& address);
  void _oauth_finish(const LoginResult& result);  // once the login's state is cleared
  void open_rclone_terminal() override;

  // Tray icon.
  void setup_tray();

  Config cfg_;
  std::optional<std::string> icon_;
  Engine engine_;
  ForegroundState fg_;
  std::unique_ptr<FullscreenSource> fs_ = make_fullscreen_source(desktop_session());
  Link link_{*this};
  bool minimized_;
  const DesktopSession session_ = desktop_session();  // read once, at start

  UploadLedger uploaded_;
  Destinations destinations_;
  UploadService uploads_;
  CloudCatalogue catalogue_;
  CloudItems items_;
  SizeKeeper size_keeper_;
  DiskGuard disk_;
  NotificationActions notices_;
  CaptureActions capture_;
  ReplayPolicy policy_;
  StatusRefresh status_;
  std::optional<Repeating> fullscreen_check_;
  std::unique_ptr<ControlServer> control_;
  std::unique_ptr<GlobalKeys> keys_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<TrayIcon> tray_;
  ProviderLogin login_;
  LoginPrompt oauth_dialog_;
  Trimmer trimmer_;
  ChatExporter exporter_;
  std::unique_ptr<TrimDialogs> trim_dialogs_;
  ActionTable actions_;
};

}  // namespace rewindo::ui
