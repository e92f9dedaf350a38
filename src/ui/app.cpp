/*
 * Owns the application's services, window and tray, and connects them. User commands arrive as
 * calls on App and are mostly passed on to a service; services answer through Link, which forwards
 * to App or straight to a panel. Slow work runs on workers, and its results are posted back to the
 * main loop before widgets are touched. Changes to settings and destinations go through applied()
 * or saving(), which turn a failure into a notification and a false result, after which the
 * callers redraw from what is held in memory. The constructor's order matters: panels exist before
 * settings are loaded into them, and the window is shown before the tray and the global keys are
 * set up.
 */
#include "ui/app.h"

#include <filesystem>

#include "control/hotkey_check.h"
#include "core/log.h"
#include "core/paths.h"
#include "recorder/monitors.h"
#include "ui/item_dialogs.h"
#include "ui/look.h"
#include "ui/main_loop.h"
#include "ui/popups.h"

namespace rewindo::ui {

namespace {

// Key names against the X server of the window's display.
std::optional<unsigned> key_code(const std::string& name) { return x_key_code(name); }

}  // namespace

void App::Link::set_pill(PillState state, const std::string& text) { app_.set_pill(state, text); }

// Space is asked for 3 s later, and only if there is a destination to ask about.
void App::Link::policy_decided() {
  if (!app_.destinations_.targets().empty())
    main_loop().post_after(std::chrono::seconds(3), [this] { app_.update_space(); });
}

// maybe_upload is called even without a path; the library's size is looked at only when a path
// came.
void App::Link::recorded(const std::optional<std::string>& path, MediaKind kind,
                         const AppName& app) {
  app_.maybe_upload(path, kind, app);
  if (path) keep_library_size_later(main_loop());
}

// A trimmed or exported copy takes the same way as a recorded clip, upload and size limit
// included, but without an application name. The library is then refreshed to list it.
void App::Link::copy_made(const std::string& copy) {
  recorded(copy, MediaKind::Clip, std::nullopt);
  refresh_library_later(main_loop());
}

void App::Link::show_space(const std::string& text) { app_.window_->cloud().set_space(text); }

void App::Link::link_ready(const std::string& path, const std::string& link,
                           const std::string& destination) {
  app_._link_ready(path, link, destination);
}

void App::Link::link_copied(const std::string& link) {
  copy_to_clipboard(link);
  app_.notices_.offer_open("Link copiado", link, link);
}

void App::Link::selection_deleted() { app_.window_->library().clear_selection(); }

void App::Link::show_login_link(const std::string& address) { app_._show_oauth_link(address); }

void App::Link::login_finished(const LoginResult& result) { app_._oauth_finish(result); }

void App::Link::show_uploads(const UploadsView& view) { app_.show_uploads(view); }

void App::Link::show_export(const std::string& path, std::optional<double> done) {
  app_.window_->library().show_export(path, done);
}

void App::Link::show_capture_keys(const CaptureKeys& keys) {
  app_.window_->replay().show_keys(keys);
  app_.window_->library().show_keys(keys);
  // The tray is null until setup_tray() has run, so it is tested before use.
  if (app_.tray_) app_.tray_->show_keys(keys);
  app_.status_.show_keys(keys);
}

void App::Link::show_manual_binding(const std::vector<std::string>& lines) {
  app_.window_->settings().show_manual_binding(lines);
}

void App::Link::tell(const std::string& title, const std::string& body) { notify(title, body); }

// Members are built in the order the class declares them, not the order written here. Later ones
// take references to earlier ones, and catalogue_ even calls upload_lock() on uploads_, so
// uploads_ must be declared before it.
App::App(bool minimized)
    : cfg_(load_cfg()),
      engine_(cfg_),
      minimized_(minimized),
      uploaded_(paths().uploaded_file),
      destinations_(cfg_, fg_),
      uploads_(cfg_, destinations_, uploaded_, UploadService::Window{main_loop(), link_, link_}),
      catalogue_(cfg_, uploaded_, uploads_.upload_lock(), main_loop(), link_, link_),
      items_(cfg_, destinations_, uploaded_, uploads_, main_loop(), link_, link_),
      size_keeper_(cfg_, destinations_, uploaded_, uploads_, main_loop(), link_),
      disk_(cfg_),
      notices_(main_loop(), [this](FileAction action,
                                   const std::string& path) { notification_action(action, path); }),
      capture_(engine_, cfg_, fg_, main_loop(), link_, link_, disk_, notices_),
      policy_(
          engine_, cfg_, fg_, [this] { return fs_->active_info(); }, main_loop(), link_, link_,
          disk_),
      status_(
          engine_, cfg_, fg_,
          [this] {
            return StatusRefresh::Activity{uploads_.paused(), capture_.saving()};
          },
          policy_, main_loop(), link_),
      login_(main_loop(), link_),
      trimmer_([this](const std::string& copy) { link_.copy_made(copy); }, main_loop()),
      exporter_([this](const std::string& copy) { link_.copy_made(copy); }, notices_, main_loop(),
                link_),
      actions_([this](const std::string& path) {
        // The base folder is read from the settings at each call, so a folder changed while
        // running is used from the next command on.
        return library_key_from_control(path, library_dirs(cfg_.get(keys::BASE_DIR)), uploaded_);
      }) {
  ensure_dirs(cfg_);
  uploads_.when_clip_uploaded([this](const std::string& path, const std::string& remote) {
    items_.copy_link_after_upload(path, remote);
  });
  if (const auto found = icon_path()) icon_ = found->string();
  // load_settings() and add_verbs() both reach through window_, which build_ui() creates; neither
  // can come before it.
  build_ui();
  load_settings();
  add_verbs();
  control_ = std::make_unique<ControlServer>([this](std::string text) { on_hotkey(text); },
                                             main_loop(), paths().control_sock);
  control_->start();
  // Needed for a minimized start too: show_all() marks the child widgets visible, while
  // show_window() later calls show(), which shows the window alone.
  window_->show_all();
  if (minimized_) window_->hide();
  // The window's map request goes out first. The tray, whose host probe waits on the session
  // bus, and the global keys (the key daemon, spawned and not waited for, or the desktop's
  // portal, which answers on the main loop) follow, early enough that both work as soon as the
  // window shows.
  Gdk::Display::get_default()->flush();
  setup_tray();
  // bindable_extra_keys() also writes the refused keys into the settings panel, so the window must
  // exist by now.
  keys_ = make_global_keys(desktop_session(), bindable_extra_keys(), link_,
                           [this](const std::string& action) { on_hotkey(action); });
  fill_monitors();
  start_timers();
}

// The delays set the order, not the lines: the engine's first decision comes at 400 ms, the
// library's first listing at 700 ms and the uploader at 3 s.
void App::start_timers() {
  using std::chrono::milliseconds;
  MainLoop& loop = main_loop();
  status_.refresh_regularly();
  capture_.watch_session_space();
  size_keeper_.pass_hourly();
  fullscreen_check_.emplace(loop, milliseconds(2000), [this] { check_fullscreen(); });
  loop.post_after(milliseconds(400), [this] { policy_.initial_engine(); });
  loop.post_after(milliseconds(3000), [this] { uploads_.start_uploader(); });
  loop.post_after(milliseconds(700), [this] { refresh_library(); });
}

void App::add_verbs() {
  capture_.add_verbs(actions_);
  trimmer_.add_verbs(actions_);
  exporter_.add_verbs(actions_);
  uploads_.add_verbs(actions_);
  items_.add_verbs(actions_);
  window_->library().add_verbs(actions_);
  actions_.add_text("oauth:", [this](const std::string& provider) { start_oauth(provider); });
  actions_.add("oauth-cancel", [this] { _cancel_oauth(); });
  actions_.add("sync-cloud", [this] { sync_cloud(); });
  actions_.add("space", [this] { update_space(); });
  actions_.add("chat", [this] { open_chat(); });
}

// The list comes from an outside program: it answers on a worker, so that the window does not
// wait for it.
void App::fill_monitors() {
  run_in_background("monitors", [this] {
    // Only the listing runs on the worker. The names are moved into a task for the main loop,
    // because GTK widgets may be touched only from its thread.
    auto names = monitors();
    post_to_main(
        [this, names = std::move(names)] { window_->settings().set_monitors(names, cfg_); });
  });
}

// Covers a window that is hidden, one that is iconified and one that lies behind others; each call
// deals with one of these.
void App::show_window() {
  window_->show();
  window_->deiconify();
  window_->present();
}

// A dialog's run() spins its own loop and a popped-up menu holds the pointer: both would keep
// the process alive past the main loop's end, so quitting closes them first.
void App::close_popups() {
  for (auto* window : Gtk::Window::list_toplevels()) {
    if (!window->get_visible()) continue;
    if (auto* dialog = dynamic_cast<Gtk::Dialog*>(window)) {
      // The response makes a dialog's run() return to its caller as if the user had cancelled, so
      // the code after it takes its cancel path.
      dialog->response(Gtk::RESPONSE_CANCEL);
      dialog->hide();
    } else if (auto* menu = dynamic_cast<Gtk::Menu*>(window->get_child())) {
      menu->popdown();
    }
  }
}

// The login and the popups end first, because a nested loop would keep gtk_main_quit() from taking
// effect. The recording engine is shut down before the remaining child processes are ended, and
// leaving the main loop comes last.
void App::quit_app() {
  login_.terminate();
  close_popups();
  keys_->stop();
  // With an error code, a socket file that is already gone does not throw and cut the shutdown
  // short.
  std::error_code ec;
  std::filesystem::remove(paths().control_sock, ec);
  engine_.shutdown();
  notices_.end_all();
  // Transfers, listings and thumbnails in progress end with us; an upload stays queued.
  end_waited_processes(std::chrono::seconds(2));
  gtk_main_quit();
}

void App::open_trim_dialog(const std::string& path) { trim_dialogs_->open(path); }

void App::export_for_chat(const std::string& path) {
  // No size chosen in the dialog means no export.
  if (const auto megabytes = ask_export_size(*window_, fs::path(path).filename().string()))
    exporter_.export_later(path, *megabytes);
}

void App::cancel_export(const std::string& path) { exporter_.cancel(path); }

void App::notification_action(FileAction action, const std::string& path) {
  switch (action) {
    case FileAction::Open:
      open_file(path);
      break;
    case FileAction::ShowFolder:
      open_file(fs::path(path).parent_path().string());
      break;
    case FileAction::Trim:
      open_trim_dialog(path);
      break;
  }
}

void App::update_session_ui() { window_->replay().show_session(engine_.session.load()); }

// Replay policy.

void App::check_fullscreen() {
  policy_.check_fullscreen();
  // While it is not known whether a fullscreen window is in front, uploads are told that no game
  // is.
  uploads_.set_game_in_front(fg_.fs_active().value_or(false));
}

void App::on_switch(bool on) { policy_.on_switch(on); }

// Status display.

void App::set_switch(bool on) { window_->replay().set_switch(on); }

void App::set_pill(PillState state, const std::string& text) {
  window_->header().set_pill(state, text);
}

void App::show_status(const StatusView& view) {
  set_pill(view.pill, view.pill_text);
  window_->replay().show_status(view);
}

// Uploads.

void App::maybe_upload(const std::optional<std::string>& path, MediaKind kind, const AppName& app) {
  uploads_.maybe_upload(path, kind, app);
}

void App::upload_existing() { uploads_.upload_existing(); }

void App::upload_selected(const std::set<std::string>& selected) {
  uploads_.upload_selected(selected);
}

void App::upload_now(const std::string& path, const std::optional<std::string>& destination) {
  uploads_.upload_now(path, destination, true);
}

void App::cancel_upload(const std::string& path) { uploads_.cancel_upload_later(path); }

void App::show_uploads(const UploadsView& view) {
  window_->library().show_uploads(view);
  if (tray_) tray_->show_uploads(view);
  // The status also depends on uploads_.paused(), read through the Activity callback given in the
  // constructor, so a change in uploads has to redraw it.
  status_.redraw();
}

// Destinations and rules.

bool App::saving(const std::function<void()>& change) {
  try {
    change();
    return true;
  } catch (const std::exception& e) {
    notify_save_error(e);
    return false;
  }
}

void App::notify_save_error(const std::exception& e) {
  log(std::string("save settings error: ") + e.what());
  notify("Rewindo", std::string("falha ao salvar configurações: ") + e.what());
}

// Works with a panel that has apply_to() and load_from(). `also` writes after the panel in the
// same edit, so its value wins for a key they both set; it may be empty. On an error the panel is
// loaded again from cfg_, so it shows the settings in force and not the refused ones.
template <typename Panel>
bool App::applied(Panel& panel, const SettingsEdit& also) {
  const auto error = apply_settings_change(
      cfg_,
      [&panel, &also](Config& c) {
        panel.apply_to(c);
        if (also) also(c);
      },
      paths().cfg_file);
  if (!error) return true;
  log("apply settings error: " + *error);
  notify("Rewindo", *error);
  panel.load_from(cfg_);
  return false;
}

bool App::ui_add_target(const std::string& remote) {
  if (remote.empty()) return false;
  // Two failures are told apart: an exception, which saving() has already reported, and a false
  // from add_target(), which means the destination is a duplicate or empty.
  bool added = false;
  if (!saving([&] { added = destinations_.add_target(remote); })) {
    rebuild_targets();
    return false;
  }
  if (!added) {
    notify("Destinos", "já existe ou vazio");
    return false;
  }
  rebuild_targets();
  update_space();
  notify("Destino adicionado", remote);
  return true;
}

void App::ui_target_toggle(const std::string& remote, TargetFlag flag, bool on) {
  // The row's own check button shows the refused value until the rows are redrawn from memory,
  // after its handler has returned.
  if (!saving([&] { destinations_.set_target_flag(remote, flag, on); }))
    post_to_main([this] { rebuild_targets(); });
}

void App::ui_remove_target(const std::string& remote) {
  saving([&] { destinations_.remove_target(remote); });
  // The rows are rebuilt whether or not the save worked, since they have to match destinations_ in
  // both cases.
  rebuild_targets();
  update_space();
}

void App::ui_remove_rule(const std::string& app) {
  saving([&] { destinations_.remove_rule(app); });
  rebuild_rules();
}

void App::rule_for_current() {
  // The prompt is taken once, before the dialog opens, and the rule is saved for the application
  // it names, even if another one comes to the front meanwhile. Without a prompt or an answer
  // nothing is saved.
  const auto prompt = destinations_.rule_prompt();
  if (!prompt) return;
  const auto ticked = window_->cloud().ask_rule(*window_, *prompt);
  if (!ticked) return;
  saving([&] { destinations_.save_rule(prompt->app, *ticked); });
  rebuild_rules();
}

// Main window and its panels.

void App::build_ui() {
  // The look is applied before the first widget is built, and the trim dialogs come last because
  // they take the finished window.
  apply_look();
  WindowCommands& commands = *this;
  window_ = std::make_unique<MainWindow>(icon_, commands, cfg_, uploaded_, destinations_);
  trim_dialogs_ = std::make_unique<TrimDialogs>(*window_, trimmer_);
}

void App::load_settings() {
  window_->settings().load_from(cfg_);
  window_->cloud().load_from(cfg_);
  rebuild_targets();
}

// Without a session the settings are applied at once. With one, the user has to agree to end it; a
// refusal leaves the settings, the recorder and the edited panel as they are.
void App::apply_settings() {
  const std::optional<SessionId> asked = engine_.running_session();
  if (!asked) {
    restart_with_settings();
    return;
  }
  if (!confirm_end_session(*window_, window_->replay().keys())) return;
  // The session ends first, on a worker as F9 ends it (its file announced, queued and shown);
  // the recorder's restart would otherwise end it unseen. The answer holds for the session it
  // was asked about: one started meanwhile is asked about in turn.
  run_in_background("end session", [this, asked] {
    capture_.end_session(asked);
    post_to_main([this, asked] {
      // The ids are compared, not just whether a session runs. If session 7 was asked about and 8
      // is running now, the whole question starts again; if none runs, or 7 still does, the
      // settings are applied.
      const std::optional<SessionId> running = engine_.running_session();
      if (running && running != asked)
        apply_settings();
      else
        restart_with_settings();
    });
  });
}

void App::restart_with_settings() {
  SettingsPanel& panel = window_->settings();
  // A refused key stays in the panel, with its reason, and out of the settings and the daemon.
  const CheckedHotkeys checked = check_extra_hotkeys(panel.extra_hotkeys(), key_code);
  panel.show_key_refusals(checked.refusals);
  // Holds `checked` by reference, which works because applied() uses the edit before this method
  // returns.
  const SettingsEdit store_keys = [&checked](Config& c) {
    c.set(keys::EXTRA_HOTKEYS, extra_hotkeys_json(checked.accepted));
  };
  // Read before applied() overwrites it; keep_library_size_after() needs the old value to tell
  // whether the limit was lowered.
  const long long limit_before = cfg_.get(keys::LIBRARY_LIMIT_GB);
  // A refused change leaves the recorder on the settings that hold.
  if (!applied(panel, store_keys)) return;
  // The keys are bound again only after the settings were accepted, so a refused change leaves the
  // old bindings working.
  keys_->rebind(checked.accepted);
  set_switch(false);
  status_.resync();
  policy_.settings_applied();
  notify("Configurações aplicadas", "replay atualizado");
  keep_library_size_after(limit_before);
}

// Filters in two stages: stored entries that extra_hotkeys() leaves out, then rows that the key
// check refuses. Both are logged, but only the second kind is shown in the panel.
std::vector<ExtraHotkey> App::bindable_extra_keys() {
  const StoredHotkeys stored = extra_hotkeys(cfg_);
  for (const std::string& entry : stored.left_out) log("extra hot key left out: " + entry);
  CheckedHotkeys checked = check_extra_hotkeys(stored.rows, key_code);
  for (const std::string& refusal : checked.refusals) log("extra hot key refused: " + refusal);
  window_->settings().show_key_refusals(checked.refusals);
  return std::move(checked.accepted);
}

// Redraws the rules as well, so a caller that changed destinations needs no separate
// rebuild_rules().
void App::rebuild_targets() {
  rebuild_rules();
  window_->cloud().show_targets(destinations_.targets());
}

void App::rebuild_rules() { window_->cloud().show_rules(destinations_.rules()); }

// True only when a remote was given and saving it did not throw. Accepted settings with an empty
// remote still return false, so the result does not tell whether the panel was applied. A remote
// that is already listed counts as stored, because saving() looks only at exceptions.
bool App::apply_cloud(const std::string& remote) {
  if (!applied(window_->cloud())) return false;
  bool stored = false;
  if (!remote.empty()) {
    stored = saving([&] { destinations_.add_target(remote); });
    rebuild_targets();
  }
  post_to_main([this] { refresh_library(); });
  const bool any = !destinations_.targets().empty();
  notify("Nuvem", any ? "configuração salva" : "adicione um destino");
  // Both are needed: with the cloud switched off, or with no destination, the uploader is not
  // started here.
  if (cfg_.get(keys::CLOUD_ENABLED) && any) uploads_.start_uploader();
  uploads_.changed();  // the pause may have been turned on or off
  update_space();
  return stored;
}

// The library and the cloud catalogue.

void App::refresh_library() { window_->library().refresh(); }

void App::keep_library_size() { size_keeper_.keep(window_->library().selection()); }

void App::keep_library_size_after(long long limit_before) {
  const long long limit = cfg_.get(keys::LIBRARY_LIMIT_GB);
  // Zero or less means no limit. Going from 50 to 80, or from 50 to 0, removes no more than
  // before, so the usual pass runs. Going from 80 to 50, or from no limit to 50, may remove files
  // the old setting kept, so the user is asked first.
  if (limit <= 0 || (limit_before > 0 && limit >= limit_before)) {
    keep_library_size();
    return;
  }
  size_keeper_.limit_lowered(
      window_->library().selection(), [this, limit_before](const SizePass& planned) {
        if (confirm_lower_limit(*window_, lower_limit_question(planned))) return true;
        // A refusal puts the old limit back in the settings and their file, then reloads the panel
        // to show it. `limit_before` is captured by value, so it stays valid if the question comes
        // after this method has returned.
        const auto error = apply_settings_change(
            cfg_, [limit_before](Config& c) { c.set(keys::LIBRARY_LIMIT_GB, limit_before); },
            paths().cfg_file);
        if (error) notify("Rewindo", *error);
        window_->settings().load_from(cfg_);
        return false;
      });
}

// Includes destinations that are switched off: free space and the connection test cover them,
// while sync_cloud() lists the enabled ones only.
std::vector<std::string> App::all_remotes() const {
  std::vector<std::string> remotes;
  for (const Target& t : destinations_.targets()) remotes.push_back(t.remote);
  return remotes;
}

void App::sync_cloud() { catalogue_.sync_cloud(destinations_.enabled_targets()); }

void App::update_space() { catalogue_.update_space(all_remotes()); }

void App::test_remote() { catalogue_.test_remote(all_remotes()); }

// Not waited for; a viewer that cannot start is simply not shown.
void App::open_file(const std::string& path) {
  try {
    spawn_detached({"xdg-open", opener_argument(path)}, Output::Discard);
  } catch (const std::exception&) {
  }
}

// Unlike open_file(), a browser that cannot be started is reported to the user.
void App::open_chat() {
  try {
    spawn_detached({"xdg-open", CHAT_URL}, Output::Discard);
  } catch (const std::exception& e) {
    notify("Rewindo", e.what());
  }
}

void App::open_dir() {
  std::string base;
  try {
    base = dirs(cfg_).base.string();
  } catch (const std::exception&) {
    return;  // a folder that cannot be made is simply not shown
  }
  open_file(base);
}

// Per-file cloud actions.

void App::view_in_cloud(const std::string& path, const std::optional<std::string>& destination) {
  items_.view_in_cloud(path, destination);
}

void App::create_share_link(const std::string& path,
                            const std::optional<std::string>& destination) {
  items_.create_share_link(path, destination);
}

void App::revoke_link(const std::string& path, const std::optional<std::string>& destination) {
  items_.revoke_link(path, destination);
}

void App::download_cloud(const std::string& path, const std::optional<std::string>& destination) {
  items_.download_cloud(path, destination);
}

void App::confirm_delete(const std::string& path, DeleteMode mode) {
  if (confirm_delete_dialog(*window_, fs::path(path).filename().string(), mode))
    items_.delete_later(path, mode);
}

void App::delete_selected(const std::set<std::string>& selected) {
  // The dialog counts the files that selection_to_delete() returned, which is what will be
  // deleted, not the ticked rows. The count is read before the list is moved away.
  auto files = items_.selection_to_delete(selected);
  if (files.empty()) return;
  if (const auto mode = ask_delete_where(*window_, files.size()))
    items_.delete_many_later(std::move(files), *mode);
}

void App::_link_ready(const std::string& path, const std::string& link,
                      const std::string& destination) {
  copy_to_clipboard(link);  // the notification follows from the plain half
  _show_link_dialog(path, link, destination);
}

void App::_show_link_dialog(const std::string& path, const std::string& link,
                            const std::string& destination) {
  // The handlers keep copies of the path and the destination, so revoking acts on the destination
  // this link belongs to, whatever is selected by then.
  show_link_dialog(
      *window_, fs::path(path).filename().string(), link,
      [this](const std::string& address) { open_file(address); },
      [this, path, destination] { revoke_link(path, destination); });
}

// Provider login.

void App::start_oauth(const std::string& provider) {
  // Works as a toggle: called while a login is under way, it cancels that login and starts no
  // other.
  if (login_.active()) {
    _cancel_oauth();
    return;
  }
  // An empty provider means the one chosen in the cloud panel. If the login does not start, the
  // panel is left untouched.
  if (!login_.start(provider.empty() ? window_->cloud().provider() : provider)) return;
  window_->cloud().show_login_running(true);
  window_->cloud().set_login_status("aguardando autorização no navegador...");
}

// Only asks the login to stop. The panel and the dialog are reset in _oauth_finish(), when the
// result arrives.
void App::_cancel_oauth() { login_.cancel(); }

void App::_show_oauth_link(const std::string& address) {
  const bool shown =
      oauth_dialog_.show(*window_, address,
                         {[this](const std::string& a) { open_file(a); },
                          [this] { _cancel_oauth(); }, [this] { oauth_dialog_.close(); }});
  // The browser is opened only if the dialog was shown, so a call that show() turns down opens no
  // page.
  if (shown) open_file(address);
}

void App::_oauth_finish(const LoginResult& result) {
  oauth_dialog_.close();
  CloudPanel& panel = window_->cloud();
  panel.show_login_running(false);
  if (!result.remote) {
    panel.set_login_status(result.error);
    // The error text doubles as the mark of a cancelled login: if "cancelado" is changed where it
    // is produced, it must change here too, or a cancel would raise a notification.
    if (result.error != "cancelado") notify("Login", result.error);
    return;
  }
  // The login gives a bare remote name; "gdrive" becomes "gdrive:Rewindo", a folder on that
  // remote.
  const std::string remote = *result.remote + ":Rewindo";
  // The order counts. The destination is added first so that apply_cloud() finds one and can start
  // the uploader, and the automatic upload is ticked before apply_cloud() reads the panel into the
  // settings.
  saving([&] { destinations_.add_target(remote, true); });
  panel.set_auto_upload(true);
  // The remote typed in the panel is separate from the one just logged in to; its field is emptied
  // only once it has been stored.
  if (apply_cloud(panel.remote())) panel.clear_remote();
  rebuild_targets();
  update_space();
  panel.set_login_status("conectado: " + remote);
  notify("Login concluído", "remoto " + remote + " configurado");
}

// The qualified name reaches the free function; without it the method would call itself without
// end.
void App::open_rclone_terminal() { rewindo::open_rclone_terminal(); }

// Tray icon.

void App::setup_tray() {
  // App is the receiver of the tray's commands, as it is of the window's.
  TrayCommands& commands = *this;
  tray_ = std::make_unique<TrayIcon>(commands, icon_, session_);
}

}  // namespace rewindo::ui
