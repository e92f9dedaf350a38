// Walking a widget tree and running the main loop, for the tests of the window.
#pragma once

#include <gtkmm.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace rewindo::test {

// Runs the main loop until `done` holds or the time is up.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < until) gtk_main_iteration_do(false);
  return done();
}

// WCAG's contrast ratio of two colours (1 to 21).
inline double contrast(const Gdk::RGBA& a, const Gdk::RGBA& b) {
  auto luminance = [](const Gdk::RGBA& c) {
    auto lin = [](double v) {
      return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(c.get_red()) + 0.7152 * lin(c.get_green()) + 0.0722 * lin(c.get_blue());
  };
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Every widget of type T under `w`, in tree order.
template <typename T>
std::vector<T*> all(Gtk::Widget& w) {
  std::vector<T*> out;
  if (auto* t = dynamic_cast<T*>(&w)) out.push_back(t);
  if (auto* c = dynamic_cast<Gtk::Container*>(&w))
    for (auto* child : c->get_children())
      for (auto* found : all<T>(*child)) out.push_back(found);
  return out;
}

// The button (or check button) under `w` with this label; the test fails without one.
template <typename T = Gtk::Button>
T& button(Gtk::Widget& w, const std::string& text) {
  for (auto* b : all<T>(w))
    if (b->get_label() == text) return *b;
  throw std::runtime_error("no button " + text);
}

// The popped-up menu (not a submenu) that shows, if any; `mapped`: only once its window is on the
// screen.
inline Gtk::Menu* shown_menu(bool mapped = false) {
  for (auto* window : Gtk::Window::list_toplevels())
    if (auto* menu = dynamic_cast<Gtk::Menu*>(window->get_child());
        menu && (mapped ? window->get_mapped() : window->get_visible()) &&
        menu->get_attach_widget() == nullptr)
      return menu;
  return nullptr;
}

inline Gtk::Dialog* shown_dialog() {
  for (auto* window : Gtk::Window::list_toplevels())
    if (auto* dialog = dynamic_cast<Gtk::Dialog*>(window); dialog && dialog->get_visible())
      return dialog;
  return nullptr;
}

}  // namespace rewindo::test
