// The open "Cortar clipe" dialogs, one per file: a second "Cortar…" on a file brings its dialog
// to the front. Their copies are made by the trimmer.
#pragma once

#include <gtkmm.h>

#include <map>
#include <memory>
#include <string>

#include "media/trim.h"
#include "ui/trim_dialog.h"

namespace rewindo::ui {

class TrimDialogs {
 public:
  TrimDialogs(Gtk::Window& parent, Trimmer& trimmer) : parent_(parent), trimmer_(trimmer) {}

  // A new dialog for the video, or the one already open for it brought to the front.
  void open(const std::string& path);

 private:
  Gtk::Window& parent_;
  Trimmer& trimmer_;
  std::map<std::string, std::unique_ptr<TrimDialog>> open_;  // by path
};

}  // namespace rewindo::ui
