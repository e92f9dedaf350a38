#include "ui/library_view.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "core/async.h"
#include "core/log.h"
#include "core/text.h"
#include "media/chat_exporter.h"
#include "ui/main_loop.h"
#include "ui/picture.h"
#include "ui/widgets.h"

namespace rewindo::ui {

namespace {

constexpr int THUMB_W = 300;
constexpr int THUMB_H = 169;
constexpr int LEAST_GRID_H = 120;  // most of a tile's picture, while the panels above are open
constexpr guint32 CLOUD_BLANK = 0x141418ff;
// The grid's share of a turn of the main loop: a tile is destroyed or built at a time until it is
// spent. Building a tile takes a few milliseconds when an accessibility bridge is loaded: a turn
// then stays well within a frame (16.7 ms), also on a busy machine.
constexpr auto STEP_TIME = std::chrono::milliseconds(4);

// A label laid over the picture at one corner (or the centre), with 6 px from its edges.
Gtk::Label* overlay_label(const std::string& text, const char* cls, Gtk::Align h, Gtk::Align v) {
  auto* l = Gtk::manage(new Gtk::Label(text));
  add_classes(*l, {cls});
  l->set_halign(h);
  l->set_valign(v);
  if (v == Gtk::ALIGN_END) l->set_margin_bottom(6);
  if (h == Gtk::ALIGN_START) l->set_margin_start(6);
  if (h == Gtk::ALIGN_END) l->set_margin_end(6);
  return l;
}

// The cached frame decoded at the tile's size, on the thumbnail's worker: the main loop only
// shows it. GdkPixbuf's loaders may run on any thread.
std::optional<Picture> decode(const fs::path& file) {
  GError* error = nullptr;
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_file_at_scale(file.c_str(), THUMB_W, THUMB_H, FALSE, &error);
  if (!pixbuf) {
    g_error_free(error);
    return std::nullopt;
  }
  Picture picture;
  picture.width = gdk_pixbuf_get_width(pixbuf);
  picture.height = gdk_pixbuf_get_height(pixbuf);
  picture.stride = gdk_pixbuf_get_rowstride(pixbuf);
  picture.alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  picture.pixels.assign(pixels, pixels + gdk_pixbuf_get_byte_length(pixbuf));
  g_object_unref(pixbuf);
  return picture;
}

std::optional<Thumb> thumb_with_picture(const std::string& path) {
  auto thumb = make_thumb(path);
  if (thumb && thumb->image) thumb->picture = decode(*thumb->image);
  return thumb;
}

bool same_version(const Tile& a, const Tile& b) {
  return a.path == b.path && a.cloud_only == b.cloud_only && a.time == b.time && a.size == b.size;
}

// The theme icon at button size, or the glyph when the theme has no such icon.
Gtk::Widget* button_face(const UploadButton& b) {
  if (Gtk::IconTheme::get_default()->has_icon(b.icon))
    return Gtk::manage(new Gtk::Image(b.icon, Gtk::ICON_SIZE_BUTTON));
  return Gtk::manage(new Gtk::Label(b.glyph));
}

}  // namespace

LibraryView::LibraryView(const Config& cfg, const UploadLedger& ledger,
                         const Destinations& destinations, LibraryCommands& commands)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 14),
      cfg_(cfg),
      ledger_(ledger),
      destinations_(destinations),
      commands_(commands),
      thumbs_(inbox_, [this](ThumbDone done) { fill_tile(std::move(done)); },
              ThumbPool::default_jobs(), thumb_with_picture) {
  pack_start(*header_row(), false, false);
  pack_start(*selection_row(), false, false);
  scroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll_.set_vexpand(true);
  scroll_.set_min_content_height(LEAST_GRID_H);
  grid_.set_valign(Gtk::ALIGN_START);
  grid_.set_max_children_per_line(4);
  grid_.set_min_children_per_line(1);
  grid_.set_selection_mode(Gtk::SELECTION_NONE);
  grid_.set_row_spacing(10);
  grid_.set_column_spacing(10);
  grid_.set_margin_top(2);
  // The children in the order of the last listing, whatever order they were added in.
  grid_.set_sort_func(sigc::mem_fun(*this, &LibraryView::compare_places));
  accessible_name(scroll_, "Clipes");
  accessible_name(grid_, "Clipes");
  scroll_.add(grid_);
  pack_start(scroll_, true, true);
  update_selection_bar();
}

Gtk::Box* LibraryView::header_row() {
  auto* row = hbox(8);
  row->pack_start(*label("Clipes", {"section-title"}), false, false);
  add_classes(count_, {"badge"});
  row->pack_start(count_, false, false);
  style_button(refresh_, "Atualizar", "ghost");
  refresh_.signal_clicked().connect(sigc::mem_fun(*this, &LibraryView::refresh));
  style_button(upload_all_, "Enviar todos", "ghost",
               "Enviar todos os arquivos existentes para a nuvem");
  upload_all_.signal_clicked().connect([this] { commands_.upload_existing(); });
  row->pack_end(refresh_, false, false);
  row->pack_end(upload_all_, false, false);
  return row;
}

Gtk::Box* LibraryView::selection_row() {
  auto* row = hbox(8);
  selected_label_.set_xalign(0);
  add_classes(selected_label_, {"caption"});
  row->pack_start(selected_label_, false, false);
  style_button(upload_selected_, "Enviar selecionados", "secondary");
  upload_selected_.signal_clicked().connect([this] { commands_.upload_selected(selected_); });
  style_button(delete_selected_, "Apagar selecionados", "secondary");
  delete_selected_.signal_clicked().connect([this] { commands_.delete_selected(selected_); });
  style_button(clear_selection_, "Limpar seleção", "ghost");
  clear_selection_.signal_clicked().connect(sigc::mem_fun(*this, &LibraryView::clear_selection));
  for (auto* b : {&upload_selected_, &delete_selected_, &clear_selection_})
    row->pack_start(*b, false, false);
  return row;
}

void LibraryView::refresh() {
  ++gen_;
  if (!listing_) list_folders();  // else the listing under way lists again when it returns
}

template <typename Work, typename Done>
void LibraryView::off_main(const char* name, Work work, Done done) {
  using Result = std::optional<decltype(work())>;
  ++workers_;
  auto deliver = inbox_.callback<Result>([this, done](Result result) {
    --workers_;
    done(std::move(result));
  });
  run_in_background(name, [name, work, deliver] {
    Result result;
    try {
      result = work();
    } catch (const std::exception& e) {
      log(std::string(name) + ": " + e.what());
    }
    deliver(std::move(result));
  });
}

void LibraryView::list_folders() {
  const auto folders = library_folders(cfg_);
  if (!folders) return;  // the folders cannot be made: the grid stays as it was
  listing_ = true;
  off_main(
      "library", [folders = *folders, &ledger = ledger_] { return library_tiles(folders, ledger); },
      [this, gen = gen_](std::optional<std::vector<Tile>> tiles) { listed(gen, std::move(tiles)); });
}

void LibraryView::listed(uint64_t gen, std::optional<std::vector<Tile>> tiles) {
  listing_ = false;
  if (gen != gen_)
    list_folders();  // refreshed meanwhile: this listing may miss the change
  else if (tiles)
    show_tiles(std::move(*tiles));
}

// The tiles equal to listed ones stay, in their new places; the others leave the layout at once
// and are destroyed later, and the new ones are added later, a few per turn of the main loop:
// destroying and building forty at once stalls it. A replaced tile of the same file version
// hands its picture to its successor.
void LibraryView::show_tiles(std::vector<Tile> tiles) {
  count_.set_text(std::to_string(tiles.size()));
  std::map<std::string, size_t> listed;  // a path's first place
  for (size_t place = 0; place < tiles.size(); ++place) listed.emplace(tiles[place].path, place);
  for (auto it = shown_.begin(); it != shown_.end();) {
    const auto found = listed.find(it->first);
    if (found != listed.end() && tiles[found->second] == it->second.tile) {
      places_[it->second.child] = found->second;
      ++it;
      continue;
    }
    if (found != listed.end() && same_version(tiles[found->second], it->second.tile) &&
        it->second.image->get_pixbuf())
      kept_[it->first] = {it->second.tile, it->second.image->get_pixbuf(),
                          it->second.duration->get_text()};
    retire(it->second);
    it = shown_.erase(it);
  }
  unbuilt_.clear();
  for (size_t place = 0; place < tiles.size(); ++place)
    if (listed[tiles[place].path] == place && !shown_.count(tiles[place].path))
      unbuilt_.emplace_back(place, std::move(tiles[place]));
  std::reverse(unbuilt_.begin(), unbuilt_.end());  // taken from the back, the first place first
  sort_if_reordered();
  show_empty(tiles.empty());
  if (step() && !stepping_) step_later();
}

void LibraryView::step_later() {
  stepping_ = true;
  inbox_.post([this] {
    if (step())
      step_later();
    else
      stepping_ = false;
  });
}

// The kept tiles' new places follow their order in the grid when only files before, between or
// after them came or went; otherwise the grid sorts its children again (and lays them out anew).
void LibraryView::sort_if_reordered() {
  size_t last = 0;
  for (auto* child : grid_.get_children()) {
    const auto it = places_.find(static_cast<Gtk::FlowBoxChild*>(child));
    if (it == places_.end()) continue;
    if (it->second < last) {
      grid_.invalidate_sort();
      return;
    }
    last = it->second;
  }
}

// Out of the layout now, destroyed by a later step; a thumbnail still coming for it is dropped.
void LibraryView::retire(ShownTile& shown) {
  thumbs_.withdraw(shown.ticket);
  places_.erase(shown.child);
  shown.child->hide();
  retired_.push_back(shown.child);
}

bool LibraryView::step() {
  const auto until = std::chrono::steady_clock::now() + STEP_TIME;
  while (grid_work_left()) {
    if (!retired_.empty()) {
      delete retired_.back();
      retired_.pop_back();
    } else if (!unbuilt_.empty()) {
      auto [place, tile] = std::move(unbuilt_.back());
      unbuilt_.pop_back();
      add_tile(place, tile);
    } else {
      sync_box(unsynced_boxes_.back());
      unsynced_boxes_.pop_back();
    }
    if (std::chrono::steady_clock::now() >= until) break;
  }
  if (unbuilt_.empty()) kept_.clear();
  return grid_work_left();
}

void LibraryView::show_empty(bool empty) {
  if (!empty) {
    if (empty_) {
      empty_->hide();
      retired_.push_back(empty_);
      empty_ = nullptr;
    }
    return;
  }
  if (empty_) return;
  empty_text_ = label(empty_library_text(keys_), {"dim"});
  empty_text_->set_margin_top(8);
  empty_ = Gtk::manage(new Gtk::FlowBoxChild());
  empty_->add(*empty_text_);
  grid_.add(*empty_);
  empty_->show_all();
}

void LibraryView::show_keys(const CaptureKeys& keys) {
  keys_ = keys;
  if (empty_) empty_text_->set_text(empty_library_text(keys_));
}

void LibraryView::add_tile(size_t place, const Tile& tile) {
  ShownTile& shown = shown_[tile.path];
  shown.tile = tile;
  shown.ticket = ++tickets_;
  auto* box = vbox(4);
  shown.check = check_box(tile);
  box->pack_start(*picture(tile, *shown.check, shown), false, false);
  auto* caption = label(tile.caption, {"caption"});
  caption->set_ellipsize(Pango::ELLIPSIZE_END);
  caption->set_max_width_chars(30);
  box->pack_start(*caption, false, false);
  auto* child = Gtk::manage(new Gtk::FlowBoxChild());
  shown.child = child;
  places_[child] = place;
  child->add(*box);
  // Its own size, however few tiles share the row.
  child->set_halign(Gtk::ALIGN_START);
  child->set_can_focus(true);
  child->get_accessible()->set_name(tile.caption);
  child->signal_key_press_event().connect(
      [this, tile, check = shown.check, child](GdkEventKey* e) {
        return on_tile_key(e, tile, *check, *child);
      },
      false);
  shown.check->signal_toggled().connect(
      [this, check = shown.check, key = tile.key] { on_tile_toggled(*check, key); });
  grid_.add(*child);
  child->show_all();
  show_upload_state(shown);
  if (const auto kept = kept_.extract(tile.path); kept && same_version(kept.mapped().from, tile)) {
    shown.image->set(kept.mapped().image);
    shown.duration->set_text(kept.mapped().duration);
    shown.duration->set_visible(!kept.mapped().duration.empty());
  } else if (!tile.cloud_only) {
    thumbs_.submit(shown.ticket, tile.path);
  }
}

// The picture area: the image, then the overlay children from bottom to top.
Gtk::Widget* LibraryView::picture(const Tile& tile, Gtk::CheckButton& check, ShownTile& shown) {
  auto* image = Gtk::manage(new Gtk::Image());
  image->set_size_request(THUMB_W, THUMB_H);
  if (tile.cloud_only) {
    auto blank = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, false, 8, THUMB_W, THUMB_H);
    blank->fill(CLOUD_BLANK);
    image->set(blank);
  }
  auto* overlay = Gtk::manage(new Gtk::Overlay());
  overlay->add(*image);
  auto* duration = overlay_label("", "dur", Gtk::ALIGN_END, Gtk::ALIGN_END);
  duration->set_no_show_all(true);  // an empty badge would show as a dark dot
  overlay->add_overlay(*duration);
  if (!tile.size_text.empty())
    overlay->add_overlay(*overlay_label(tile.size_text, "dur", Gtk::ALIGN_START, Gtk::ALIGN_END));
  if (tile.cloud_only)
    overlay->add_overlay(*overlay_label("☁", "cloudico", Gtk::ALIGN_CENTER, Gtk::ALIGN_CENTER));
  auto* bar = Gtk::manage(new Gtk::ProgressBar());
  add_classes(*bar, {"upload-bar"});
  bar->set_show_text(true);
  bar->set_valign(Gtk::ALIGN_CENTER);
  bar->set_margin_start(16);
  bar->set_margin_end(16);
  bar->set_no_show_all(true);
  accessible_name(*bar, "Envio de " + base_name(tile.path));
  overlay->add_overlay(*bar);
  overlay->add_overlay(check);
  overlay->add_overlay(*upload_button(tile, shown));
  auto* area = Gtk::manage(new Gtk::EventBox());
  add_classes(*area, {"thumb"});
  area->add(*overlay);
  area->signal_button_press_event().connect(
      [this, tile](GdkEventButton* e) { return on_tile_press(e, tile); });
  shown.image = image;
  shown.duration = duration;
  shown.bar = bar;
  return area;
}

// Its state is set before the caller connects "toggled", so building never changes the selection.
Gtk::CheckButton* LibraryView::check_box(const Tile& tile) {
  auto* box = Gtk::manage(new Gtk::CheckButton());
  box->set_tooltip_text("Selecionar");
  accessible_name(*box, "Selecionar " + base_name(tile.path));
  box->set_halign(Gtk::ALIGN_START);
  box->set_valign(Gtk::ALIGN_START);
  box->set_margin_start(6);
  box->set_margin_top(6);
  box->set_active(selected_.count(tile.key) > 0);
  return box;
}

// A cloud-only recording's button waits for the download.
Gtk::Button* LibraryView::upload_button(const Tile& tile, ShownTile& shown) {
  auto* b = Gtk::manage(new Gtk::Button());
  shown.button = b;
  add_classes(*b, {"upbtn"});
  if (!tile.button.css_class.empty()) add_classes(*b, {tile.button.css_class.c_str()});
  b->set_relief(Gtk::RELIEF_NONE);
  b->set_tooltip_text(tile.button.tooltip);
  accessible_name(*b, tile.button.tooltip);  // its face is an icon
  auto* faces = hbox(0);
  shown.face = button_face(tile.button);
  shown.state = Gtk::manage(new Gtk::Label());
  shown.state->set_no_show_all(true);
  faces->pack_start(*shown.face, false, false);
  faces->pack_start(*shown.state, false, false);
  b->add(*faces);
  b->set_halign(Gtk::ALIGN_END);
  b->set_valign(Gtk::ALIGN_START);
  b->set_margin_end(6);
  b->set_margin_top(6);
  if (tile.button.action == TileAction::Download)
    b->signal_clicked().connect(
        [this, path = tile.path] { commands_.download_cloud(path, std::nullopt); });
  else
    b->signal_clicked().connect(
        [this, path = tile.path] { commands_.upload_now(path, std::nullopt); });
  return b;
}

void LibraryView::show_uploads(const UploadsView& view) {
  uploads_ = view;
  for (auto& [path, shown] : shown_) show_upload_state(shown);
}

void LibraryView::show_export(const std::string& path, std::optional<double> done) {
  if (done)
    exports_[path] = *done;
  else
    exports_.erase(path);
  if (const auto it = shown_.find(path); it != shown_.end()) show_upload_state(it->second);
}

// While queued or uploading the button tells so instead of offering the upload; the bar shows
// the copy's progress, else an export's. Only what changed is touched: every progress update
// reaches each tile, and each change of a control's text or name also goes out to the
// accessibility tools.
void LibraryView::show_upload_state(ShownTile& shown) const {
  const UploadState state =
      shown.tile.cloud_only ? UploadState::Idle : upload_state(uploads_, shown.tile.key);
  const bool copying = state == UploadState::Uploading;
  if (state != shown.upload_state) {
    shown.upload_state = state;
    const bool busy = state != UploadState::Idle;
    const std::string text = copying ? "Enviando…" : "Na fila";
    if (busy) shown.state->set_text(text);
    shown.state->set_visible(busy);
    shown.face->set_visible(!busy);
    shown.button->set_sensitive(!busy);
    shown.button->set_tooltip_text(busy ? text : shown.tile.button.tooltip);
    accessible_name(*shown.button, busy ? text : shown.tile.button.tooltip);
  }
  const auto exported = exports_.find(shown.tile.path);
  const bool exporting = !copying && exported != exports_.end();
  if (shown.bar->get_visible() != (copying || exporting))
    shown.bar->set_visible(copying || exporting);
  if (!copying && !exporting) return;
  const RcloneStats stats = uploads_.stats.value_or(RcloneStats{});
  const std::string progress =
      copying ? progress_text(stats) : export_progress_text(exported->second);
  if (shown.bar->get_text() == progress) return;
  shown.bar->set_fraction(copying ? percent_of(stats) / 100.0 : exported->second);
  shown.bar->set_text(progress);
}

void LibraryView::fill_tile(ThumbDone done) {
  const auto it = shown_.find(done.path);
  if (it == shown_.end() || it->second.ticket != done.ticket) return;  // replaced meanwhile
  if (done.thumb.picture) it->second.image->set(pixbuf_of(std::move(*done.thumb.picture)));
  if (done.thumb.duration.empty()) return;
  it->second.duration->set_text(done.thumb.duration);
  it->second.duration->show();
}

// Tiles by their places in the last listing; the empty library's text and the hidden tiles,
// which have none, after them.
int LibraryView::compare_places(Gtk::FlowBoxChild* a, Gtk::FlowBoxChild* b) const {
  auto place = [this](const Gtk::FlowBoxChild* child) {
    const auto it = places_.find(child);
    return it == places_.end() ? SIZE_MAX : it->second;
  };
  const size_t pa = place(a), pb = place(b);
  return pa < pb ? -1 : pa > pb ? 1 : 0;
}

bool LibraryView::on_tile_press(const GdkEventButton* event, const Tile& tile) {
  if (event->type != GDK_BUTTON_PRESS) return false;
  if (event->button == 3) {
    menu_of(tile)->popup_at_pointer(reinterpret_cast<const GdkEvent*>(event));
    return true;
  }
  if (event->button != 1) return false;
  open_tile(tile);
  return true;
}

Gtk::Menu* LibraryView::menu_of(const Tile& tile) {
  const bool uploading = upload_state(uploads_, tile.key) != UploadState::Idle;
  return tile_menu(
      commands_, tile.path,
      tile_menu_items(tile.path, tile.cloud_only, ledger_, destinations_.enabled_targets(),
                      uploading, exports_.count(tile.path) > 0));
}

// Enter and Space act on the tile only while the tile itself has the focus: on its buttons they
// press the button. The menu key opens the tile's menu from anywhere in it.
bool LibraryView::on_tile_key(const GdkEventKey* event, const Tile& tile, Gtk::CheckButton& box,
                              Gtk::Widget& tile_widget) {
  switch (event->keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
      if (!tile_widget.is_focus()) return false;
      open_tile(tile);
      return true;
    case GDK_KEY_Menu:
      menu_of(tile)->popup_at_widget(&tile_widget, Gdk::GRAVITY_CENTER, Gdk::GRAVITY_NORTH_WEST,
                                     reinterpret_cast<const GdkEvent*>(event));
      return true;
    case GDK_KEY_space:
      if (!tile_widget.is_focus()) return false;
      box.set_active(!box.get_active());
      return true;
    default:
      return false;
  }
}

void LibraryView::open_tile(const Tile& tile) {
  if (tile.cloud_only)
    commands_.download_cloud(tile.path, std::nullopt);
  else
    commands_.open_file(tile.path);
}

// A box set to what the selection already holds (show_selection) leaves the bar to its caller.
void LibraryView::on_tile_toggled(const Gtk::CheckButton& box, const std::string& key) {
  const bool changed = box.get_active() ? selected_.insert(key).second : selected_.erase(key) > 0;
  if (changed) update_selection_bar();
}

// The boxes of the shown tiles as the selection has them, a few per turn of the main loop (with
// the accessibility bridge, forty boxes at once stall it); each box's handler finds the
// selection already so.
void LibraryView::show_selection() {
  update_selection_bar();
  unsynced_boxes_.clear();
  for (const auto& [path, shown] : shown_) unsynced_boxes_.push_back(path);
  if (step() && !stepping_) step_later();
}

void LibraryView::sync_box(const std::string& path) {
  const auto it = shown_.find(path);
  if (it != shown_.end()) it->second.check->set_active(selected_.count(it->second.tile.key) > 0);
}

void LibraryView::update_selection_bar() {
  const SelectionBar bar = selection_bar(selected_.size());
  selected_label_.set_text(bar.label);
  // A button's new label is a new child widget: only when it differs.
  if (upload_selected_.get_label() != bar.upload_label)
    upload_selected_.set_label(bar.upload_label);
  upload_selected_.set_sensitive(bar.sensitive);
  delete_selected_.set_sensitive(bar.sensitive);
}

void LibraryView::add_verbs(ActionTable& table) {
  table.add("select-all", [this] { select_all(); });
  table.add("selection-clear", [this] { clear_selection(); });
  table.add("upload-selected", [this] { commands_.upload_selected(selected_); });
}

void LibraryView::select_all() {
  const auto folders = library_folders(cfg_);
  if (!folders) return;  // the selection stays as it was
  off_main(
      "select-all", [folders = *folders] { return all_media_keys(folders); },
      [this](std::optional<std::set<std::string>> keys) {
        if (!keys) return;
        selected_ = std::move(*keys);
        show_selection();
      });
}

void LibraryView::clear_selection() {
  selected_.clear();
  show_selection();
}

}  // namespace rewindo::ui
