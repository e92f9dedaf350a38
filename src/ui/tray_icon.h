// The tray icon: a left click shows the window, a right click offers the capture actions,
// the community chat, the window and quitting. Where the desktop has a StatusNotifier host
// (KDE, GNOME's AppIndicator extension, ...) the icon is an indicator on the session bus;
// elsewhere on X11 it is a GtkStatusIcon, which the X trays that embed windows show. Wayland has
// no embedding: there the icon waits for a host to appear.
#pragma once

#include <gtkmm.h>
#include <libayatana-appindicator/app-indicator.h>

#include <memory>
#include <optional>
#include <string>

#include "cloud/upload_progress.h"
#include "core/capture_keys.h"
#include "core/desktop_session.h"
#include "recorder/capture.h"
#include "ui/status_notifier.h"

namespace rewindo::ui {

// What the tray menu asks of the application.
class TrayCommands {
 public:
  virtual ~TrayCommands() = default;
  virtual void capture(Capture what) = 0;
  virtual void open_chat() = 0;
  virtual void show_window() = 0;
  virtual void quit_app() = 0;
};

class TrayIcon {
 public:
  enum class Kind { None, StatusIcon, Indicator };

  TrayIcon(TrayCommands& commands, const std::optional<std::string>& icon,
           DesktopSession session);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  Kind kind() const;
  // The GtkStatusIcon; absent when the icon is an indicator or could not be made.
  const Glib::RefPtr<Gtk::StatusIcon>& icon() const { return status_icon_; }
  // A new right-click menu; it deletes itself once it has closed.
  Gtk::Menu* menu();
  // The keys named in the capture entries and the tooltip.
  void show_keys(const CaptureKeys& keys);
  // The uploads' state in the tooltip.
  void show_uploads(const UploadsView& view);
  // The text the icon shows on hover (the indicator's title).
  const std::string& tooltip() const { return tooltip_; }

 private:
  struct Menu {
    Gtk::Menu* menu;
    Gtk::MenuItem* show_window;
    std::vector<Gtk::MenuItem*> captures;  // clip, session, screenshot
  };
  struct IndicatorUnref {
    void operator()(AppIndicator* indicator) const { g_object_unref(indicator); }
  };

  // The six entries, shown; both kinds of icon offer this one menu.
  Menu build_menu();
  void label_captures(const std::vector<Gtk::MenuItem*>& items) const;
  void update_tooltip();
  void show_status_icon();
  void show_indicator();
  void switch_to_indicator();

  TrayCommands& commands_;
  std::optional<std::string> file_;
  CaptureKeys keys_ = DAEMON_KEYS;
  UploadsView uploads_;
  std::string tooltip_;
  Glib::RefPtr<Gtk::StatusIcon> status_icon_;
  std::unique_ptr<StatusNotifierHostWatch> host_watch_;
  // The indicator's menu lives as long as the indicator, which lets go of it first.
  std::unique_ptr<Gtk::Menu> indicator_menu_;
  std::vector<Gtk::MenuItem*> indicator_captures_;
  std::unique_ptr<AppIndicator, IndicatorUnref> indicator_;
};

}  // namespace rewindo::ui
