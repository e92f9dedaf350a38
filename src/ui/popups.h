// Menus and dialogs made for one use. Each is deleted exactly once, on a later turn of the main
// loop (the handler that closes it may be its own), however it closes and however many answers
// were queued behind the first (a fast double click, a busy main loop).
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>

#include "ui/main_loop.h"

namespace rewindo::ui {

// Deletes the widget on a later turn of the main loop; call it once per widget.
inline void delete_later(Gtk::Widget* widget) {
  post_to_main([widget] { delete widget; });
}

// A popped-up menu built for one use: deleted once it has closed, whether by an item (which runs
// before the deletion), by a click elsewhere, by Escape or by popdown() — each of them hides it.
inline Gtk::Menu* release_when_closed(Gtk::Menu* menu) {
  menu->signal_hide().connect([menu, released = std::make_shared<bool>(false)] {
    if (*released) return;
    *released = true;
    delete_later(menu);
  });
  return menu;
}

// Only the dialog's first response counts: it hides the dialog, then runs `answer` with it. The
// responses queued behind it do nothing.
inline void on_first_response(Gtk::Dialog& dialog, std::function<void(int response)> answer) {
  dialog.signal_response().connect(
      [&dialog, answer = std::move(answer), answered = std::make_shared<bool>(false)](int response) {
        if (*answered) return;
        *answered = true;
        dialog.hide();
        answer(response);
      });
}

// A non-modal dialog that owns itself: its first response runs `answer`, then deletes it.
inline void answer_once(Gtk::Dialog* dialog, std::function<void(int response)> answer) {
  on_first_response(*dialog, [dialog, answer = std::move(answer)](int response) {
    answer(response);
    delete_later(dialog);
  });
}

}  // namespace rewindo::ui
