// A modal warning question, run to its first answer.
#pragma once

#include <gtkmm.h>

#include <string>
#include <utility>
#include <vector>

namespace rewindo::ui {

struct Question {
  std::string text;    // the question, which also names the dialog
  std::string detail;  // the line under it
  std::vector<std::pair<std::string, int>> answers;  // button labels and their responses, in order
};

// The response of the answer chosen, or a negative one when the dialog is closed.
int ask(Gtk::Window& parent, const Question& question);

}  // namespace rewindo::ui
