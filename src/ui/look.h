// The program's look: the theme's dark variant beneath its own stylesheet, for every window.
#pragma once

#include <gtkmm.h>

#include <optional>
#include <string>

namespace rewindo::ui {

// Once per process, before the first window; later calls do nothing.
void apply_look();

// The program's icon on the window's frame, when it is found and readable.
void show_icon(Gtk::Window& window, const std::optional<std::string>& icon);

}  // namespace rewindo::ui
