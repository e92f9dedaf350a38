// The library: its header, the selection bar and the grid of the newest recordings. The view
// owns the grid, its thumbnail workers and the selection; every refresh rebuilds the grid whole.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "library/library.h"
#include "library/thumbs.h"

namespace rewindo::ui {

class App;

class LibraryView : public Gtk::Box {
 public:
  explicit LibraryView(App& app);

  // Rebuilds the grid from the library folders and the ledger: a worker lists the folders, then
  // the tiles are added a few per turn of the main loop and their thumbnails follow from the pool.
  void refresh();
  // Whether a worker still lists for the view or the main loop still has tiles to add or destroy.
  bool filling() const { return workers_ > 0 || grid_work_left(); }
  // Every recording of the three folders (beyond the grid's 40), then a refresh.
  void select_all();
  void clear_selection();
  // The selected recordings' keys.
  const std::set<std::string>& selection() const { return selected_; }

  Gtk::FlowBox& grid() { return grid_; }
  std::string count_text() const { return count_.get_text(); }
  std::string selection_text() const { return selected_label_.get_text(); }

 private:
  // The widgets a thumbnail fills, looked up on the main loop when it arrives.
  struct Pending {
    Gtk::Image* image;
    Gtk::Label* duration;
  };

  Gtk::Box* header_row();
  Gtk::Box* selection_row();
  // Runs `work` on a worker and hands its result (absent when it failed) to `done` on the main
  // loop, unless the view is gone by then.
  template <typename Work, typename Done>
  void off_main(const char* name, Work work, Done done);
  void list_folders();
  void listed(uint64_t gen, std::optional<std::vector<Tile>> tiles);
  void show_tiles(uint64_t gen, std::vector<Tile> tiles);
  void retire_tiles();
  void show_empty();
  bool grid_work_left() const { return !retired_.empty() || built_ < unbuilt_.size(); }
  bool step();  // destroys a few old tiles and adds a few new ones; true while work remains
  void add_tile(const Tile& tile);
  Gtk::Widget* picture(const Tile& tile, Gtk::CheckButton& check);
  Gtk::Button* upload_button(const Tile& tile);
  Gtk::CheckButton* check_box(const Tile& tile);
  void fill_tile(const ThumbDone& done);
  bool on_tile_press(const GdkEventButton* event, const Tile& tile);
  bool on_tile_key(const GdkEventKey* event, const Tile& tile, Gtk::CheckButton& box,
                   Gtk::Widget& tile_widget);
  void open_tile(const Tile& tile);
  void on_tile_toggled(const Gtk::CheckButton& box, const std::string& key);
  void update_selection_bar();

  App& app_;
  uint64_t gen_ = 0;        // refreshes asked for
  uint64_t shown_gen_ = 0;  // the refresh whose tiles the grid shows
  bool listing_ = false;
  int workers_ = 0;  // listings and select-alls under way
  sigc::connection stepping_;
  std::shared_ptr<char> alive_ = std::make_shared<char>();  // results of workers check it
  std::set<std::string> selected_;
  std::map<std::string, Pending> pending_;  // by path, for the current generation
  std::vector<Tile> unbuilt_;               // the tiles of the current generation, in grid order
  size_t built_ = 0;                        // how many of them are in the grid
  std::vector<Gtk::Widget*> retired_;       // hidden tiles of earlier grids, to destroy
  Gtk::Label count_, selected_label_;
  Gtk::Button refresh_, upload_all_, upload_selected_, delete_selected_, clear_selection_;
  Gtk::ScrolledWindow scroll_;
  Gtk::FlowBox grid_;
  ThumbPool thumbs_;  // last: its workers stop before the widgets they fill go
};

}  // namespace rewindo::ui
