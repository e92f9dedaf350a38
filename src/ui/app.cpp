// The controller's construction, window lifetime, action dispatch and capture wiring.
#include "ui/app.h"

#include <filesystem>

#include "control/control_action.h"
#include "core/log.h"
#include "core/paths.h"
#include "ui/main_loop.h"

namespace rewindo::ui {

App::App(bool minimized)
    : cfg(load_cfg()),
      engine(cfg),
      minimized_(minimized),
      uploaded(paths().uploaded_file),
      destinations(cfg, fg),
      uploads(cfg, fg, uploaded, post_to_main, [this] { refresh_library(); }),
      capture(engine, cfg, fg,
              CaptureHooks{
                  [this](const auto& path, MediaKind kind, const AppName& app) {
                    maybe_upload(path, kind, app);
                  },
                  post_to_main,
                  [this] { refresh_library(); },
                  [this] { _tick_once(); },
                  [this] { update_session_ui(); },
              }),
      policy(
          engine, cfg, fg, [this] { return fs.active_info(); }, policy_hooks()) {
  ensure_dirs(cfg);
  if (const auto found = icon_path()) icon = found->string();

  win.set_title("Rewindo");
  win.set_default_size(1020, 720);
  win.set_border_width(0);
  if (icon) {
    try {
      win.set_icon_from_file(*icon);
    } catch (const Glib::Error&) {
    }
  }
  win.signal_delete_event().connect(sigc::mem_fun(*this, &App::on_delete));

  build_ui();
  load_settings();
  setup_tray();
  control = std::make_unique<ControlServer>([this](std::string text) { on_hotkey(text); },
                                            post_to_main, paths().control_sock);
  control->start();
  hotkeys = std::make_unique<Hotkeys>();

  win.show_all();
  if (minimized_) win.hide();
  arm_timers();
}

void App::arm_timers() {
  Glib::signal_timeout().connect(sigc::mem_fun(*this, &App::tick), 2000);
  Glib::signal_timeout().connect(sigc::mem_fun(*this, &App::check_fullscreen), 2000);
  Glib::signal_timeout().connect(sigc::mem_fun(*this, &App::initial_engine), 400);
  Glib::signal_timeout().connect(sigc::mem_fun(*this, &App::_queue_tick), 3000);
  Glib::signal_timeout().connect(sigc::mem_fun(*this, &App::refresh_library), 700);
}

void App::connect_buttons() {
  btn_chat.signal_clicked().connect(sigc::mem_fun(*this, &App::open_chat));
  switch_.property_active().signal_changed().connect(sigc::mem_fun(*this, &App::on_switch));
  btn_clip.signal_clicked().connect([this] { on_hotkey("clip"); });
  btn_sess.signal_clicked().connect([this] { on_hotkey("session"); });
  btn_shot.signal_clicked().connect([this] { on_hotkey("screenshot"); });
  btn_open_dir.signal_clicked().connect(sigc::mem_fun(*this, &App::open_dir));
  btn_apply.signal_clicked().connect(sigc::mem_fun(*this, &App::apply_settings));
  btn_add_target.signal_clicked().connect(sigc::mem_fun(*this, &App::ui_add_target));
  btn_rule.signal_clicked().connect(sigc::mem_fun(*this, &App::rule_for_current));
  btn_save_cloud.signal_clicked().connect(sigc::mem_fun(*this, &App::apply_cloud));
  btn_upload_existing.signal_clicked().connect(sigc::mem_fun(*this, &App::upload_existing));
  btn_space.signal_clicked().connect(sigc::mem_fun(*this, &App::update_space));
  btn_refresh.signal_clicked().connect([this] { refresh_library(); });
  btn_upload_all.signal_clicked().connect(sigc::mem_fun(*this, &App::upload_existing));
  btn_sel_upload.signal_clicked().connect(sigc::mem_fun(*this, &App::upload_selected));
}

bool App::show_window() {
  win.show();
  win.deiconify();
  win.present();
  return false;
}

bool App::on_delete(GdkEventAny*) {
  win.hide();
  return true;
}

void App::quit_app() {
  hotkeys->stop();
  std::error_code ec;
  std::filesystem::remove(paths().control_sock, ec);
  engine.stop();
  gtk_main_quit();
}

bool App::on_hotkey(const std::string& text) {
  const ControlAction action = parse_action(text);
  switch (action.kind) {
    case ActionKind::UploadExisting:
      upload_existing();
      break;
    case ActionKind::Chat:
      open_chat();
      break;
    case ActionKind::UploadSelected:
      upload_selected();
      break;
    case ActionKind::Delete:
      // The deletion itself comes with the cloud item actions; the request is logged.
      if (action.error.empty())
        log("control delete mode=" + action.mode + " path=" + action.path);
      else
        log("control delete error: " + action.error);
      break;
    case ActionKind::Clip:
      run_in_background("clip", [this] { _save_clip(); });
      break;
    case ActionKind::Session:
      run_in_background("session", [this] { _toggle_session(); });
      break;
    case ActionKind::Screenshot:
      run_in_background("screenshot", [this] { _screenshot(); });
      break;
    default:
      break;
  }
  return false;
}

void App::_save_clip() { capture.save_clip(); }
void App::_toggle_session() { capture.toggle_session(); }
void App::_screenshot() { capture.screenshot(); }

bool App::update_session_ui() {
  const bool running = engine.session.load();
  btn_sess.set_label(running ? "Parar sessão   F9" : "Iniciar sessão   F9");
  auto style = btn_sess.get_style_context();
  style->remove_class("primary");
  style->remove_class("secondary");
  style->add_class(running ? "primary" : "secondary");
  return false;
}

}  // namespace rewindo::ui
