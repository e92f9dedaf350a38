// The baseline that app_startup compares the application's start with: a gtkmm window and
// nothing else, of class "MinWindow", open until SIGTERM.
#include <gtkmm.h>

int main(int argc, char** argv) {
  auto app = Gtk::Application::create(argc, argv, "", Gio::APPLICATION_NON_UNIQUE);
  Gtk::Window window;
  window.set_title("min");
  window.set_wmclass("min_window", "MinWindow");
  window.set_default_size(1020, 720);
  return app->run(window);
}
