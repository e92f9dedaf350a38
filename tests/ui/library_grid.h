// The library grid of the real controller built in-process under Xvfb, with the doubles on the
// PATH and the real ffmpeg, ffprobe and rclone: the tiles as their parts, short media and files
// of chosen times in the library folders.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "core/config.h"
#include "core/paths.h"
#include "core/process.h"
#include "support/app_window.h"

namespace rewindo::test {

using ui::LibraryView;

// Thumbnails come from ffmpeg, which a loaded machine slows down.
inline bool grid_wait(const std::function<bool()>& done) {
  return pump_until(done, std::chrono::seconds(30));
}

inline bool has_class(Gtk::Widget& w, const char* cls) { return w.get_style_context()->has_class(cls); }

// Real clicks (xdotool) of the mouse button in the middle of a widget on the screen, `times` in a
// row; all of them reach the X server before the caller's main loop turns again.
inline void real_click(Gtk::Widget& w, int mouse_button, int times = 1) {
  EXPECT_TRUE(grid_wait([&] { return w.get_mapped() && w.get_allocated_height() > 1; }));
  Gtk::Widget& top = *w.get_toplevel();
  int x = 0, y = 0, ox = 0, oy = 0;
  w.translate_coordinates(top, w.get_allocated_width() / 2, w.get_allocated_height() / 2, x, y);
  top.get_window()->get_origin(ox, oy);
  const Argv click{"xdotool", "mousemove", "--sync", std::to_string(ox + x),
                   std::to_string(oy + y), "click", "--repeat", std::to_string(times),
                   "--delay", "40", std::to_string(mouse_button)};
  EXPECT_TRUE(run_process(click).ok());
}

// One tile's parts, found in its widget tree.
struct TileView {
  Gtk::FlowBoxChild* child = nullptr;
  Gtk::Image* image = nullptr;
  std::vector<std::string> overlay_texts;  // duration, size, cloud mark
  Gtk::CheckButton* check = nullptr;
  Gtk::Button* upload = nullptr;
  std::string caption;

  std::string duration() const { return overlay_texts.empty() ? "" : overlay_texts[0]; }
};

inline TileView view_of(Gtk::FlowBoxChild* child) {
  TileView t;
  t.child = child;
  t.image = all<Gtk::Image>(*child).front();
  for (auto* l : all<Gtk::Label>(*child)) {
    if (has_class(*l, "dur") || has_class(*l, "cloudico")) t.overlay_texts.push_back(l->get_text());
    if (has_class(*l, "caption")) t.caption = l->get_text();
  }
  for (auto* b : all<Gtk::Button>(*child)) {
    if (auto* c = dynamic_cast<Gtk::CheckButton*>(b))
      t.check = c;
    else
      t.upload = b;
  }
  return t;
}

class LibraryGrid : public AppWindowTest {
 protected:
  // A screen tall enough for the whole window when the tests click into the grid.
  explicit LibraryGrid(int screen_height = 720, bool window_manager = false,
                       bool accessibility_bridge = false)
      : AppWindowTest(window_manager, screen_height, accessibility_bridge) {
    for (const char* tool : {"ffmpeg", "ffprobe", "rclone", "xdotool"}) sandbox.link_real(tool);
  }

  // An rclone configuration with the alias remote "loc" over a folder of the test; returns it.
  fs::path local_remote() const { return local_rclone_remote(state.path(), "loc"); }

  static void set_targets(const Json& targets) {
    Json cfg = saved();
    cfg["targets"] = targets;
    write_settings(cfg);
  }

  // Stamps a recording in the ledger for each destination, with the local file's size and time
  // when there is one.
  static void stamp(const fs::path& file, const std::vector<std::string>& destinations) {
    Json ledger = read_json_file(paths().uploaded_file).value_or(Json::object());
    const long long size = fs::exists(file) ? static_cast<long long>(fs::file_size(file)) : 10;
    struct stat st {};
    const long long mtime = ::stat(file.c_str(), &st) == 0 ? st.st_mtim.tv_sec : 0;
    Json& entry = ledger[file.string()];
    entry["size"] = size;
    entry["mtime"] = mtime;
    for (const auto& d : destinations)
      entry["targets"][d] = {{"at", 3000}, {"size", size}, {"mtime", mtime}};
    fs::create_directories(paths().cache);
    write_file_atomic(paths().uploaded_file, dump_json(ledger));
  }

  // Once the first fill after start has run, so that it replaces no grid of the test's.
  LibraryView& make_library(bool minimized = true) {
    LibraryView& lib = make_app(minimized).window().library();
    EXPECT_TRUE(grid_wait([&] { return !lib.count_text().empty(); }));
    return lib;
  }

  // A key pressed on a tile of the shown window, once the tile has the focus.
  void press(const TileView& tile, guint keyval) {
    auto* window = app->window().get_window()->gobj();
    ASSERT_TRUE(grid_wait([&] { return gdk_window_is_viewable(window); }));
    tile.child->grab_focus();
    GdkEventKey key{};
    key.type = GDK_KEY_PRESS;
    key.window = window;
    key.keyval = keyval;
    tile.child->event(reinterpret_cast<GdkEvent*>(&key));
  }

  // A real right click in the middle of the tile's picture; returns the menu it opened.
  Gtk::Menu* right_click(const TileView& tile) {
    real_click(*tile.image, 3);
    EXPECT_TRUE(grid_wait([] { return shown_menu() != nullptr; }));
    return shown_menu();
  }

  // The tiles of the last refresh, once the main loop has added them all.
  std::vector<TileView> tiles() {
    LibraryView& lib = app->window().library();
    EXPECT_TRUE(pump_until([&] { return !lib.filling(); }, std::chrono::seconds(10)));
    std::vector<TileView> out;
    for (auto* w : lib.grid().get_children())
      out.push_back(view_of(dynamic_cast<Gtk::FlowBoxChild*>(w)));
    return out;
  }

  // A file of a few bytes modified at `sec`.
  fs::path dummy(const std::string& sub, const std::string& name, int64_t sec) const {
    const fs::path p = base / sub / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "not media";
    set_mtime(p, sec);
    return p;
  }

  static void set_mtime(const fs::path& p, int64_t sec) {
    const timespec times[2] = {{sec, 0}, {sec, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  }

  // A short real clip (or a PNG when the name says so) made by ffmpeg's test source.
  fs::path media(const std::string& sub, const std::string& name, int64_t sec,
                 const std::string& seconds = "2") const {
    const fs::path p = base / sub / name;
    fs::create_directories(p.parent_path());
    const bool png = name.ends_with(".png");
    Argv argv{"ffmpeg", "-y",    "-loglevel", "error",
              "-f",     "lavfi", "-i",        "testsrc=size=320x180:rate=10:duration=" + seconds};
    if (png)
      argv.insert(argv.end(), {"-frames:v", "1"});
    else
      argv.insert(argv.end(), {"-c:v", "mpeg4"});
    argv.push_back(p.string());
    ProcessOptions options;
    options.timeout = std::chrono::seconds(60);
    EXPECT_TRUE(run_process(argv, options).ok()) << name;
    set_mtime(p, sec);
    return p;
  }

  const fs::path base = library();
};

}  // namespace rewindo::test
