// The application half's entry, called by the executable once it holds the instance lock.
#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "control/app_signals.h"
#include "control/autostart.h"
#include "core/desktop_session.h"
#include "ui/app.h"
#include "ui/install_window.h"

namespace {

using rewindo::ui::App;
using rewindo::ui::InstallWindow;

App* the_app = nullptr;

gboolean on_show_signal(gpointer) {
  the_app->show_window();
  return G_SOURCE_CONTINUE;
}

gboolean on_quit_signal(gpointer) {
  the_app->quit_app();
  return G_SOURCE_CONTINUE;
}

// The handlers only wake the main loop; the operations run there.
void install_signal_handlers() {
  g_unix_signal_add(SIGUSR1, on_show_signal, nullptr);
  g_unix_signal_add(SIGTERM, on_quit_signal, nullptr);
  g_unix_signal_add(SIGINT, on_quit_signal, nullptr);
  // A request that arrived while the controller was being built is delivered now.
  rewindo::release_app_signals();
}

// Opens the display once; later calls answer at once.
bool init_display() {
  // On X11 the WM_CLASS pair rewindo / Rewindo marks our own window for the full-screen
  // watcher. On Wayland the program's name is the windows' app id: the desktop entry's id, by
  // which the desktop finds our name and icon.
  g_set_prgname(rewindo::desktop_session() == rewindo::DesktopSession::wayland ? REWINDO_APP_ID
                                                                               : "rewindo");
  gdk_set_program_class("Rewindo");
  // Nothing here draws with OpenGL; without this GDK loads the GL driver to choose its
  // visuals, which doubles the resident memory. The programs we start keep their default.
  const bool gl_default = !g_getenv("GDK_GL");
  if (gl_default) g_setenv("GDK_GL", "disable", TRUE);
  const bool display_ok = gtk_init_check(nullptr, nullptr);
  if (gl_default) g_unsetenv("GDK_GL");
  if (display_ok) Gtk::Main::init_gtkmm_internals();
  return display_ok;
}

gboolean on_install_show_signal(gpointer window) {
  static_cast<InstallWindow*>(window)->present();
  return G_SOURCE_CONTINUE;
}

gboolean on_install_quit_signal(gpointer window) {
  static_cast<InstallWindow*>(window)->close_window();
  return G_SOURCE_CONTINUE;
}

}  // namespace

// Called before the application when the recorder is missing: the window that installs it.
// 1 once it is installed, 0 when the window was closed or there is no display.
extern "C" __attribute__((visibility("default"))) int rewindo_install_recorder() {
  if (!init_display()) return 0;
  bool installed = false;
  InstallWindow window([&installed](bool done) {
    installed = done;
    gtk_main_quit();
  });
  // Meanwhile a second start shows this window and a quit request closes it; afterwards the
  // signals wait again for the application's own handlers.
  const guint sources[] = {g_unix_signal_add(SIGUSR1, on_install_show_signal, &window),
                           g_unix_signal_add(SIGTERM, on_install_quit_signal, &window),
                           g_unix_signal_add(SIGINT, on_install_quit_signal, &window)};
  rewindo::release_app_signals();
  window.present();
  gtk_main();
  rewindo::hold_app_signals();
  for (const guint source : sources) g_source_remove(source);
  return installed ? 1 : 0;
}

extern "C" __attribute__((visibility("default"))) int rewindo_run_app(int minimized) {
  if (!init_display()) {
    std::cerr << "rewindo: falha ao iniciar: sem acesso ao display" << std::endl;
    return 1;
  }
  try {
    // Never destroyed: background threads may still hold it when the process ends.
    the_app = new App(minimized != 0);
  } catch (const std::exception& e) {
    std::cerr << "rewindo: falha ao iniciar: " << e.what() << std::endl;
    return 1;
  }
  install_signal_handlers();
  rewindo::write_autostart_if_missing();
  gtk_main();
  // Abandoned workers must not run into torn-down statics: leave at once.
  std::fflush(nullptr);
  ::_exit(0);
}
