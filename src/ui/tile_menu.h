// The context menu of a library tile, built anew for each right click from the recording's
// state and released once it has closed.
#pragma once

#include <gtkmm.h>

#include <string>

namespace rewindo::ui {

class App;

// The menu of one recording, shown whole; it deletes itself once it has closed.
Gtk::Menu* tile_menu(App& app, const std::string& path, bool cloud_only);

}  // namespace rewindo::ui
