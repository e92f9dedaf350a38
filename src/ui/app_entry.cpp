// The application half's entry, called by the executable once it holds the instance lock.
#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "control/app_signals.h"
#include "control/autostart.h"
#include "ui/app.h"

namespace {

using rewindo::ui::App;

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

}  // namespace

extern "C" __attribute__((visibility("default"))) int rewindo_run_app(int minimized) {
  // The WM_CLASS pair rewindo / Rewindo marks our own window for the full-screen watcher.
  g_set_prgname("rewindo");
  gdk_set_program_class("Rewindo");
  // Nothing here draws with OpenGL; without this GDK loads the GL driver to choose its
  // visuals, which doubles the resident memory. The programs we start keep their default.
  const bool gl_default = !g_getenv("GDK_GL");
  if (gl_default) g_setenv("GDK_GL", "disable", TRUE);
  const bool display_ok = gtk_init_check(nullptr, nullptr);
  if (gl_default) g_unsetenv("GDK_GL");
  if (!display_ok) {
    std::cerr << "rewindo: falha ao iniciar: sem acesso ao display" << std::endl;
    return 1;
  }
  Gtk::Main::init_gtkmm_internals();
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
