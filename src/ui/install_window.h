// The window of a start without the recorder: it installs the recorder's Flatpak for the user,
// shows flatpak's progress and offers to cancel it; after a failure it shows flatpak's last
// error line and the commands to run by hand.
#pragma once

#include <gtkmm.h>

#include <functional>

#include "recorder/recorder_install.h"
#include "ui/main_loop.h"

namespace rewindo::ui {

class InstallWindow : public Gtk::Window {
 public:
  // `ended` runs once: true after a successful installation, false once the window is closed
  // (a running installation is cancelled first).
  explicit InstallWindow(std::function<void(bool installed)> ended);

  // What "Fechar" and the frame's close do; while flatpak runs it is cancelled and the window
  // ends when it has.
  void close_window();

 private:
  enum class Stage { Offer, Running, Failed, Cancelled };

  void install();
  void on_progress(double fraction);
  void on_done(const InstallResult& result);
  void show_stage(Stage stage);
  void end(bool installed);
  bool on_delete_event(GdkEventAny* event) override;

  Gtk::Box box_{Gtk::ORIENTATION_VERTICAL, 12};
  Gtk::Label heading_;
  Gtk::Label text_;
  Gtk::ProgressBar bar_;
  Gtk::Label error_;
  Gtk::Label hint_{"Para instalar pelo terminal:"};
  Gtk::Label commands_;
  Gtk::ButtonBox buttons_{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Button install_{"Instalar"};
  Gtk::Button cancel_{"Cancelar"};
  Gtk::Button close_{"Fechar"};

  std::function<void(bool)> ended_;
  bool closing_ = false;
  RecorderInstaller installer_;
  MainLoopInbox inbox_;  // the installation's progress and end
};

}  // namespace rewindo::ui
