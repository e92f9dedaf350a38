// The library: its header, the selection bar and the grid of the newest recordings. The view
// owns the grid, its thumbnail workers and the selection; a refresh changes only the tiles of
// files that changed.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cloud/destinations.h"
#include "cloud/upload_progress.h"
#include "core/action_table.h"
#include "core/capture_keys.h"
#include "library/library.h"
#include "library/thumbs.h"
#include "ui/main_loop.h"
#include "ui/tile_menu.h"

namespace rewindo::ui {

// What the library view asks of the application: the tiles' commands and the bars' uploads
// and deletion.
class LibraryCommands : public FileCommands {
 public:
  virtual void upload_existing() = 0;
  virtual void upload_selected(const std::set<std::string>& selected) = 0;
  // Asks where, then deletes the selected local files on a worker.
  virtual void delete_selected(const std::set<std::string>& selected) = 0;
};

class LibraryView : public Gtk::Box {
 public:
  // Lists the library folders of `cfg` with the ledger's state; the tile menus offer the
  // enabled destinations.
  LibraryView(const Config& cfg, const UploadLedger& ledger, const Destinations& destinations,
              LibraryCommands& commands);

  // Brings the grid up to date with the library folders and the ledger: a worker lists the
  // folders, then the tiles of new or changed files are added a few per turn of the main loop
  // (their thumbnails follow from the pool), those of files gone or changed leave, and the
  // others stay as they are, with their pictures.
  void refresh();
  // Whether a worker still lists for the view or the main loop still has tiles to add or destroy.
  bool filling() const { return workers_ > 0 || grid_work_left(); }
  // The uploads' state on the tiles: a bar over the picture of the file being copied, and the
  // upload buttons of that file ("Enviando…") and of the files waiting ("Na fila").
  void show_uploads(const UploadsView& view);
  // The share of a file's export done, or absent once it ended: the tile's bar and its menu.
  void show_export(const std::string& path, std::optional<double> done);
  // The keys named in the empty library's text.
  void show_keys(const CaptureKeys& keys);
  // Every recording of the three folders (beyond the grid's 40); the tiles' boxes follow.
  void select_all();
  void clear_selection();
  // The verbs "select-all", "selection-clear" and "upload-selected".
  void add_verbs(ActionTable& table);
  // The selected recordings' keys.
  const std::set<std::string>& selection() const { return selected_; }

  Gtk::FlowBox& grid() { return grid_; }
  std::string count_text() const { return count_.get_text(); }
  std::string selection_text() const { return selected_label_.get_text(); }

 private:
  // A tile in the grid: what it shows and the widgets that a refresh or its thumbnail reaches.
  struct ShownTile {
    Tile tile;
    uint64_t ticket = 0;  // of its thumbnail job
    Gtk::FlowBoxChild* child = nullptr;
    Gtk::Image* image = nullptr;
    Gtk::Label* duration = nullptr;
    Gtk::CheckButton* check = nullptr;
    Gtk::ProgressBar* bar = nullptr;
    Gtk::Button* button = nullptr;
    Gtk::Widget* face = nullptr;       // the button's icon
    Gtk::Label* state = nullptr;       // the button's text while queued or uploading
    UploadState upload_state = UploadState::Idle;  // what the button and the bar show
  };
  // What a tile hands the tile that replaces it when the file's version is the same.
  struct KeptPicture {
    Tile from;
    Glib::RefPtr<Gdk::Pixbuf> image;
    Glib::ustring duration;
  };

  Gtk::Box* header_row();
  Gtk::Box* selection_row();
  // Runs `work` on a worker and hands its result (absent when it failed) to `done` on the main
  // loop, unless the view is gone by then.
  template <typename Work, typename Done>
  void off_main(const char* name, Work work, Done done);
  void list_folders();
  void listed(uint64_t gen, std::optional<std::vector<Tile>> tiles);
  void show_tiles(std::vector<Tile> tiles);
  void retire(ShownTile& shown);
  void show_empty(bool empty);
  bool grid_work_left() const {
    return !retired_.empty() || !unbuilt_.empty() || !unsynced_boxes_.empty();
  }
  bool step();  // destroys a few old tiles and adds a few new ones; true while work remains
  void step_later();  // steps on the next turns of the main loop until no work remains
  void add_tile(size_t place, const Tile& tile);
  void sort_if_reordered();
  Gtk::Widget* picture(const Tile& tile, Gtk::CheckButton& check, ShownTile& shown);
  Gtk::Button* upload_button(const Tile& tile, ShownTile& shown);
  void show_upload_state(ShownTile& shown) const;
  Gtk::CheckButton* check_box(const Tile& tile);
  void fill_tile(ThumbDone done);
  int compare_places(Gtk::FlowBoxChild* a, Gtk::FlowBoxChild* b) const;
  bool on_tile_press(const GdkEventButton* event, const Tile& tile);
  Gtk::Menu* menu_of(const Tile& tile);
  bool on_tile_key(const GdkEventKey* event, const Tile& tile, Gtk::CheckButton& box,
                   Gtk::Widget& tile_widget);
  void open_tile(const Tile& tile);
  void on_tile_toggled(const Gtk::CheckButton& box, const std::string& key);
  void show_selection();
  void sync_box(const std::string& path);  // its box as the selection has it
  void update_selection_bar();

  const Config& cfg_;
  const UploadLedger& ledger_;
  const Destinations& destinations_;
  LibraryCommands& commands_;
  uint64_t gen_ = 0;  // refreshes asked for
  bool listing_ = false;
  int workers_ = 0;  // listings and select-alls under way
  bool stepping_ = false;  // a step is posted
  std::set<std::string> selected_;
  UploadsView uploads_;
  std::map<std::string, double> exports_;   // by path: the exports' shares done
  std::map<std::string, ShownTile> shown_;  // by path: the tiles in the grid
  std::map<const Gtk::FlowBoxChild*, size_t> places_;  // the shown tiles' places in the grid
  std::vector<std::pair<size_t, Tile>> unbuilt_;  // listed tiles still to add, with their places
  std::map<std::string, KeptPicture> kept_;  // by path: pictures for tiles still to add
  std::vector<Gtk::Widget*> retired_;      // hidden children, to destroy
  std::vector<std::string> unsynced_boxes_;  // shown tiles whose box may not show the selection
  Gtk::FlowBoxChild* empty_ = nullptr;     // the empty library's text, while it shows
  Gtk::Label* empty_text_ = nullptr;       // its label
  CaptureKeys keys_ = DAEMON_KEYS;
  uint64_t tickets_ = 0;
  Gtk::Label count_, selected_label_;
  Gtk::Button refresh_, upload_all_, upload_selected_, delete_selected_, clear_selection_;
  Gtk::ScrolledWindow scroll_;
  Gtk::FlowBox grid_;
  MainLoopInbox inbox_;  // the workers' results and the later steps
  ThumbPool thumbs_;  // last: its workers stop before the widgets they fill go
};

}  // namespace rewindo::ui
