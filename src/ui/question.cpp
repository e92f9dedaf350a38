#include "ui/question.h"

#include "ui/widgets.h"

namespace rewindo::ui {

int ask(Gtk::Window& parent, const Question& question) {
  Gtk::MessageDialog dialog(parent, question.text, false, Gtk::MESSAGE_WARNING, Gtk::BUTTONS_NONE,
                            true);
  dialog.set_secondary_text(question.detail);
  for (const auto& [label, response] : question.answers) dialog.add_button(label, response);
  // Named by its question, not by the toolkit's word for a warning.
  dialog.set_title(question.text);
  accessible_name(dialog, question.text);
  const int answer = dialog.run();
  dialog.hide();
  return answer;
}

}  // namespace rewindo::ui
