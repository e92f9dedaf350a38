#include "ui/tray_icon.h"

#include "ui/main_loop.h"
#include "ui/popups.h"

namespace rewindo::ui {

namespace {

constexpr const char* THEME_ICON = "media-playback-start";
// The host's answer is awaited once, at start; a watcher that hangs costs no more than this.
constexpr std::chrono::milliseconds HOST_QUERY_TIMEOUT{300};

}  // namespace

TrayIcon::TrayIcon(TrayCommands& commands, const std::optional<std::string>& icon,
                   DesktopSession session)
    : commands_(commands), file_(icon), tooltip_(tray_tooltip(uploads_, keys_)) {
  if (status_notifier_host_present(HOST_QUERY_TIMEOUT)) {
    show_indicator();
    return;
  }
  if (session == DesktopSession::x11) show_status_icon();
  host_watch_ = std::make_unique<StatusNotifierHostWatch>([this] {
    // Not from inside the bus's own callback, which the watch is part of.
    post_to_main([this] { switch_to_indicator(); });
  });
}

TrayIcon::~TrayIcon() = default;

TrayIcon::Kind TrayIcon::kind() const {
  if (indicator_) return Kind::Indicator;
  return status_icon_ ? Kind::StatusIcon : Kind::None;
}

TrayIcon::Menu TrayIcon::build_menu() {
  auto* menu = new Gtk::Menu();
  auto add = [menu](const char* label, std::function<void()> action) {
    auto* item = Gtk::manage(new Gtk::MenuItem(label));
    item->signal_activate().connect(std::move(action));
    menu->append(*item);
    return item;
  };
  const std::vector<Gtk::MenuItem*> captures{
      add("", [this] { commands_.capture(Capture::Clip); }),
      add("", [this] { commands_.capture(Capture::Session); }),
      add("", [this] { commands_.capture(Capture::Screenshot); })};
  label_captures(captures);
  add("Abrir Rewindo Chat", [this] { commands_.open_chat(); });
  auto* show = add("Mostrar Rewindo", [this] { commands_.show_window(); });
  add("Sair", [this] { commands_.quit_app(); });
  menu->show_all();
  return {menu, show, captures};
}

// "Salvar clipe (F8)", "Iniciar/parar sessão (F9)", "Screenshot (F7)" with the keys bound.
void TrayIcon::label_captures(const std::vector<Gtk::MenuItem*>& items) const {
  items[0]->set_label(with_key_in_brackets("Salvar clipe", keys_.clip));
  items[1]->set_label(with_key_in_brackets("Iniciar/parar sessão", keys_.session));
  items[2]->set_label(with_key_in_brackets("Screenshot", keys_.screenshot));
}

Gtk::Menu* TrayIcon::menu() { return release_when_closed(build_menu().menu); }

void TrayIcon::show_keys(const CaptureKeys& keys) {
  keys_ = keys;
  if (indicator_) label_captures(indicator_captures_);
  update_tooltip();
}

void TrayIcon::show_uploads(const UploadsView& view) {
  uploads_ = view;
  update_tooltip();
}

void TrayIcon::update_tooltip() {
  tooltip_ = tray_tooltip(uploads_, keys_);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (status_icon_) status_icon_->set_tooltip_text(tooltip_);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (indicator_) app_indicator_set_title(indicator_.get(), tooltip_.c_str());
}

// GtkStatusIcon is the tray icon that X11 trays still show; GTK marks it deprecated.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

void TrayIcon::show_status_icon() {
  try {
    if (file_) {
      status_icon_ = Gtk::StatusIcon::create_from_file(*file_);
    } else {
      auto theme = Gtk::IconTheme::get_default();
      status_icon_ =
          Gtk::StatusIcon::create(theme->load_icon(THEME_ICON, 64, Gtk::ICON_LOOKUP_FORCE_SIZE));
    }
    status_icon_->set_tooltip_text(tooltip_);
    status_icon_->set_visible(true);
    status_icon_->signal_activate().connect([this] { commands_.show_window(); });
    status_icon_->signal_popup_menu().connect(
        [this](guint button, guint32 time) { menu()->popup(button, time); });
  } catch (const Glib::Error&) {
    status_icon_.reset();
  }
}

void TrayIcon::switch_to_indicator() {
  if (indicator_) return;
  host_watch_.reset();
  if (status_icon_) status_icon_->set_visible(false);
  status_icon_.reset();
  show_indicator();
}

G_GNUC_END_IGNORE_DEPRECATIONS

// A StatusNotifier item has no left-click signal of its own: hosts open its menu on a left
// click, and a middle click (the item's secondary activation) shows the window.
void TrayIcon::show_indicator() {
  const std::string icon = file_.value_or(THEME_ICON);
  indicator_.reset(
      app_indicator_new("rewindo", icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS));
  app_indicator_set_title(indicator_.get(), tooltip_.c_str());
  const Menu menu = build_menu();
  indicator_menu_.reset(menu.menu);
  indicator_captures_ = menu.captures;
  app_indicator_set_menu(indicator_.get(), menu.menu->gobj());
  app_indicator_set_secondary_activate_target(indicator_.get(),
                                              GTK_WIDGET(menu.show_window->gobj()));
  app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_ACTIVE);
}

}  // namespace rewindo::ui
