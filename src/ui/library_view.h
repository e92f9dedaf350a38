// The library: its header, the selection bar and the grid of recordings. The view owns the
// selection. The grid's tiles come with the library grid; `refresh` is where they are filled.
#pragma once

#include <gtkmm.h>

#include <set>
#include <string>

namespace rewindo::ui {

class App;

class LibraryView : public Gtk::Box {
 public:
  explicit LibraryView(App& app);

  // Brings the view up to date with the library folders and the selection.
  void refresh();
  void clear_selection();
  // The selected recordings' paths.
  const std::set<std::string>& selection() const { return selected_; }

 private:
  Gtk::Box* header_row();
  Gtk::Box* selection_row();

  App& app_;
  std::set<std::string> selected_;
  Gtk::Label count_, selected_label_;
  Gtk::Button refresh_, upload_all_, upload_selected_, delete_selected_, clear_selection_;
  Gtk::ScrolledWindow scroll_;
  Gtk::FlowBox grid_;
};

}  // namespace rewindo::ui
