// Small helpers for building the window out of managed widgets with style classes.
#pragma once

#include <gtkmm.h>

#include <algorithm>
#include <initializer_list>
#include <string>

#include "core/config.h"
#include "core/text.h"

namespace rewindo::ui {

inline void add_classes(Gtk::Widget& w, std::initializer_list<const char*> classes) {
  for (const char* c : classes) w.get_style_context()->add_class(c);
}

inline Gtk::Label* label(const std::string& text, std::initializer_list<const char*> classes = {}) {
  auto* l = Gtk::manage(new Gtk::Label(text));
  l->set_xalign(0);
  add_classes(*l, classes);
  return l;
}

inline void style_button(Gtk::Button& b, const std::string& text, const char* cls,
                         const std::string& tooltip = "") {
  b.set_label(text);
  add_classes(b, {cls});
  if (!tooltip.empty()) b.set_tooltip_text(tooltip);
}

// The name that accessibility tools (screen readers) give a control whose own text is missing
// or does not tell it apart.
inline void accessible_name(Gtk::Widget& w, const std::string& name) {
  w.get_accessible()->set_name(name);
}

// A row label that names its control, for accessibility tools as for the eye (without the
// label's closing colon).
inline Gtk::Label* label_for(Gtk::Widget& control, const std::string& text,
                             std::initializer_list<const char*> classes = {}) {
  auto* l = label(text, classes);
  l->set_mnemonic_widget(control);
  accessible_name(control, text.ends_with(':') ? text.substr(0, text.size() - 1) : text);
  return l;
}

// A field of whole numbers from `low` to `high`. What is typed is read by read_whole_number
// (a decimal comma or point is rounded) and a number beyond the limits taken as the nearest one;
// text that is no number is refused and the value stays. Once read, the field shows the value
// it holds.
inline void whole_number_field(Gtk::SpinButton& field, long long low, long long high) {
  field.set_range(static_cast<double>(low), static_cast<double>(high));
  field.set_digits(0);
  field.set_update_policy(Gtk::UPDATE_IF_VALID);  // a refusal shows the value again
  // After the class handler, whose answer would otherwise be the last word.
  field.signal_input().connect(
      [&field, low, high](double* value) {
        const auto number = read_whole_number(field.get_text().raw());
        if (!number) return static_cast<int>(GTK_INPUT_ERROR);
        *value = static_cast<double>(std::clamp(*number, low, high));
        return static_cast<int>(true);
      },
      true);
}

// The same within the key's limits.
inline void whole_number_field(Gtk::SpinButton& field, Key<long long> key) {
  const NumberLimits& limits = *limits_of(key);
  whole_number_field(field, limits.low, limits.high);
}

inline Gtk::Box* hbox(int spacing) {
  return Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, spacing));
}

inline Gtk::Box* vbox(int spacing) {
  return Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, spacing));
}

// A rounded panel background.
inline Gtk::Box* card(int spacing, int border) {
  auto* box = vbox(spacing);
  add_classes(*box, {"card"});
  box->set_border_width(border);
  return box;
}

// Fills a folding panel. While the panel is closed its content is hidden, not merely left
// without room: its controls then take no focus and no key.
inline void fold_content(Gtk::Expander& panel, Gtk::Widget& content) {
  panel.add(content);
  content.show_all();
  content.set_no_show_all(true);  // the window's show_all leaves a closed panel closed
  auto follow = [&panel, &content] { content.set_visible(panel.get_expanded()); };
  follow();
  panel.property_expanded().signal_changed().connect(follow);
}

}  // namespace rewindo::ui
