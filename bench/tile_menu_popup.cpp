// Right click to tile menu: the application built in-process under Xvfb with 40 clips in the
// grid, three enabled destinations and a ledger of 10,000 entries that stamps every clip in all
// three (the longest menu). A real right click on the first tile's picture, sent through XTest
// as xdotool sends it (without xdotool's own start in the figure), is timed until the menu's
// window is mapped, ROUNDS times with the menu closed in between; then the menu's building alone.
// The accessibility bridge is loaded, as on a desktop: run it inside dbus-run-session.
//
//   tile_menu_popup [ROUNDS]
#include <gtkmm.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "library/tile_menu.h"
#include "support/bed.h"
#include "support/gui.h"
#include "support/app_probe.h"
#include "support/pointer.h"
#include "ui/tile_menu.h"

using namespace std::chrono;
using namespace rewindo;
using bench::all;
using bench::pump_until;

namespace {

constexpr int CLIPS = 40, LEDGER = 10'000;
const std::vector<std::string> DESTINATIONS = {"gdrive:Rewindo", "box:Rewindo", "loc:Backup"};

double ms_since(steady_clock::time_point t0) {
  return duration<double, std::milli>(steady_clock::now() - t0).count();
}

Json stamp(long long at, long long size, long long mtime) {
  return {{"at", at}, {"size", size}, {"mtime", mtime}};
}

// The clips stamped in every destination as they are now; the other entries exist only in the
// cloud and are older than every clip, so the grid still shows the clips.
Json make_ledger(const bench::Bed& bed) {
  Json entries = Json::object();
  const long long now = system_clock::to_time_t(system_clock::now());
  for (const auto& clip : fs::directory_iterator(bed.library() / "Clipes")) {
    struct stat st {};
    ::stat(clip.path().c_str(), &st);
    Json& entry = entries[file_key(clip.path())];
    entry = {{"size", st.st_size}, {"mtime", st.st_mtim.tv_sec}, {"targets", Json::object()}};
    for (const auto& d : DESTINATIONS)
      entry["targets"][d] = stamp(now, st.st_size, st.st_mtim.tv_sec);
  }
  for (int i = static_cast<int>(entries.size()); i < LEDGER; ++i) {
    const fs::path gone = bed.library() / "Clipes" / ("Cloud_" + std::to_string(i) + ".mp4");
    entries[gone.string()] = {
        {"size", 5},
        {"mtime", 0},
        {"targets", {{DESTINATIONS[i % DESTINATIONS.size()], stamp(1'600'000'000 + i, 5, 0)}}}};
  }
  return entries;
}

// Every clip in the grid with its thumbnail.
bool grid_ready(ui::LibraryView& lib) {
  if (lib.filling() || lib.count_text() != std::to_string(CLIPS)) return false;
  int pictures = 0;
  for (auto* image : all<Gtk::Image>(lib.grid()))
    pictures += image->get_storage_type() == Gtk::IMAGE_PIXBUF;
  return pictures >= CLIPS;
}

// The middle of the first tile's picture on the screen, once laid out.
std::pair<int, int> first_picture(const ui::AppProbe& app) {
  Gtk::Widget& tile = *app.window().library().grid().get_children().front();
  Gtk::EventBox& picture = *all<Gtk::EventBox>(tile).front();
  pump_until([&] { return picture.get_allocated_height() > 1; });
  int x = 0, y = 0, ox = 0, oy = 0;
  picture.translate_coordinates(app.window(), picture.get_allocated_width() / 2,
                                picture.get_allocated_height() / 2, x, y);
  app.window().get_window()->get_origin(ox, oy);
  return {ox + x, oy + y};
}

struct Figures {
  double median = 0, max = 0;
  size_t items = 0;  // of the menu's first level
};

Figures figures(const std::vector<double>& runs, size_t items = 0) {
  return {bench::median(runs), runs.empty() ? 0 : *std::max_element(runs.begin(), runs.end()),
          items};
}

// Right clicks until the menu is mapped, each menu closed before the next click.
std::optional<std::vector<double>> time_clicks(const ui::AppProbe& app, int rounds) {
  bench::Pointer pointer;
  const auto [x, y] = first_picture(app);
  pointer.move(x, y);
  std::vector<double> runs;
  for (int r = 0; r < rounds; ++r) {
    pump_until([] { return false; }, 200ms);  // the loop settles between clicks
    const auto t0 = steady_clock::now();
    pointer.right_click();
    if (!pump_until([] { return bench::shown_menu(true) != nullptr; }, 5s)) return std::nullopt;
    runs.push_back(ms_since(t0));
    bench::shown_menu(true)->popdown();
    pump_until([] { return bench::shown_menu(true) == nullptr; }, 5s);
  }
  return runs;
}

// The menu built and shown whole, never popped up; and its items alone, as plain data.
std::pair<Figures, Figures> time_building(const ui::AppProbe& app, const std::string& path,
                                         int rounds) {
  std::vector<double> menus, items;
  size_t shown = 0;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = steady_clock::now();
    Gtk::Menu* menu = ui::tile_menu(
        app.commands(), path,
        tile_menu_items(path, false, app.ledger(), app.destinations().enabled_targets()));
    menus.push_back(ms_since(t0));
    shown = menu->get_children().size();
    delete menu;
    t0 = steady_clock::now();
    tile_menu_items(path, false, app.ledger(), app.destinations().enabled_targets());
    items.push_back(ms_since(t0));
  }
  return {figures(menus, shown), figures(items)};
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
  auto bed = std::make_unique<bench::Bed>(executable_dir().parent_path());
  bed->fill_library(CLIPS);
  bed->enable_destinations(DESTINATIONS);
  fs::create_directories(paths().cache);
  write_file_atomic(paths().uploaded_file, dump_json(make_ledger(*bed)));
  bench::Bed::load_accessibility_bridge();
  gtk_init(nullptr, nullptr);
  Gtk::Main::init_gtkmm_internals();
  const ui::AppProbe app(*new ui::App(false));  // lives to the end of the process

  int status = 1;
  if (!pump_until([app] { return grid_ready(app.window().library()); }, 180s)) {
    std::printf("the grid never showed its %d clips with their thumbnails\n", CLIPS);
  } else if (const auto clicks = time_clicks(app, rounds); !clicks) {
    std::printf("a right click on a tile showed no menu within 5 s\n");
  } else {
    const Figures popup = figures(*clicks);
    const auto [menu, items] =
        time_building(app, (bed->library() / "Clipes/Replay_0.mp4").string(), rounds);
    std::printf(
        "right click on a tile to its menu mapped, ledger of %zu entries, %zu destinations, %d "
        "clicks: median %.1f ms, max %.1f ms, first %.1f ms (goal: max <= 16.7 ms)\n",
        app.ledger().snapshot()->size(), DESTINATIONS.size(), rounds, popup.median, popup.max,
        clicks->front());
    std::printf(
        "building that menu alone (%zu items, their submenus, show_all): median %.2f ms, max "
        "%.2f ms\n",
        menu.items, menu.median, menu.max);
    std::printf("  its items as plain data: median %.3f ms, max %.3f ms\n", items.median,
                items.max);
    status = 0;
  }
  app.engine().stop();
  std::fflush(nullptr);
  bed.reset();  // _Exit skips destructors: the bed's X server and recorder end here
  std::_Exit(status);
}
