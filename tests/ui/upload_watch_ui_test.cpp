// Uploads as the window shows them, with the real rclone on a local (alias) remote: the tile's
// bar and button and the tray's tooltip during a limited copy, a cancel from the tile's menu, and
// the pause while a full-screen window of openbox is in front.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "core/text.h"
#include "library_grid.h"

namespace rewindo::test {
namespace {

using namespace std::chrono_literals;

// The settings with the one destination "loc:Rewindo" and the extra values.
Json with_cloud(Json cfg, const Json& extra) {
  cfg["targets"] = Json::parse(R"([{"remote": "loc:Rewindo", "enabled": true}])");
  cfg.update(extra);
  return cfg;
}

fs::path big_file(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << std::string(4 << 20, 'x');
  return path;
}

// rclone processes copying the file.
std::vector<pid_t> copies_of(const fs::path& file) {
  return own_processes([&](const Argv& args) {
    return !args.empty() && base_name(args[0]) == "rclone" &&
           std::find(args.begin(), args.end(), "copyto") != args.end() &&
           std::find(args.begin(), args.end(), file_key(file.string())) != args.end();
  });
}

// The parts of a tile that show its upload.
struct UploadFace {
  Gtk::ProgressBar* bar;
  Gtk::Label* state;  // the button's text while queued or uploading
};

UploadFace upload_face(const TileView& tile) {
  Gtk::Label* state = nullptr;
  for (auto* l : all<Gtk::Label>(*tile.upload)) state = l;  // the face's last label
  return {all<Gtk::ProgressBar>(*tile.child).at(0), state};
}

TileView tile_named(const std::vector<TileView>& tiles, const std::string& caption) {
  for (const auto& t : tiles)
    if (t.caption == caption) return t;
  ADD_FAILURE() << "no tile " << caption;
  return tiles.at(0);
}

Gtk::MenuItem* item_labelled(Gtk::Menu& menu, const std::string& label) {
  for (auto* child : menu.get_children())
    if (auto* item = dynamic_cast<Gtk::MenuItem*>(child); item && item->get_label() == label)
      return item;
  return nullptr;
}

class UploadWatchGrid : public LibraryGrid {
 protected:
  UploadWatchGrid() {
    cloud = local_remote();
    // Each copy held to 256 KiB/s: 4 MiB take some 16 s.
    write_settings(with_cloud(saved(), {{"cloud_bwlimit_kbps", 256}}));
  }
  fs::path cloud;
};

TEST_F(UploadWatchGrid, TheTileAndTheTrayFollowTheCopyAndItsCancelLeavesNothing) {
  const fs::path big = big_file(base / "Clipes" / "Replay_big.mp4");
  const fs::path small = dummy("Clipes", "Replay_small.mp4", 1000);
  make_library(false);
  AppProbe a = *app;
  a.commands().upload_now(big.string(), std::nullopt);
  a.commands().upload_now(small.string(), std::nullopt);

  const std::regex progress(R"((\d+)% • \d+(,\d)? (B|KB|MB)/s)");
  std::smatch m;
  const auto moving = [&] {
    const UploadFace face = upload_face(tile_named(tiles(), "Replay_big.mp4"));
    const std::string text = face.bar->get_text();
    return face.bar->get_visible() && std::regex_match(text, m, progress) && std::stoi(m[1]) > 0;
  };
  ASSERT_TRUE(pump_until(moving, 30s));
  const auto shown = tiles();
  const UploadFace big_face = upload_face(tile_named(shown, "Replay_big.mp4"));
  const UploadFace small_face = upload_face(tile_named(shown, "Replay_small.mp4"));
  EXPECT_EQ(big_face.state->get_text(), "Enviando…");
  EXPECT_EQ(small_face.state->get_text(), "Na fila");
  EXPECT_FALSE(tile_named(shown, "Replay_small.mp4").upload->get_sensitive());
  EXPECT_FALSE(small_face.bar->get_visible());
  const std::regex tooltip(R"(Rewindo — enviando Replay_big\.mp4: \d+% \(1 na fila\))");
  EXPECT_TRUE(std::regex_match(a.tray().tooltip(), tooltip)) << a.tray().tooltip();
  if (a.tray().icon()) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    EXPECT_EQ(a.tray().icon()->get_tooltip_text(), a.tray().tooltip());
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  if (const char* shot = std::getenv("REWINDO_SHOT")) {
    pump_until([] { return false; }, 1500ms);  // drawn
    run_process({"/usr/bin/import", "-window", "root", shot});
  }

  Gtk::Menu* menu = right_click(tile_named(shown, "Replay_big.mp4"));
  ASSERT_NE(menu, nullptr);
  Gtk::MenuItem* cancel = item_labelled(*menu, "Cancelar envio");
  ASSERT_NE(cancel, nullptr);
  const int copying = copies_of(big).at(0);
  cancel->activate();
  menu->popdown();
  EXPECT_TRUE(pump_until([&] { return doubles.notified("Envio cancelado", "Replay_big.mp4"); }));
  EXPECT_TRUE(pump_until([&] { return ::kill(copying, 0) != 0; }, 10s)) << "no copy left";
  // The next upload goes on.
  EXPECT_TRUE(pump_until([&] { return a.ledger().is_uploaded(small.string()); }, 30s));
  EXPECT_TRUE(pump_until([&] { return a.tray().tooltip() == "Rewindo — F8 salva clipe"; }));
  // The queue file is written after the stamp.
  EXPECT_TRUE(pump_until([] { return read_json_file(paths().queue_file) == Json::array(); }));
  EXPECT_FALSE(a.ledger().cloud_entry(big.string()));
  EXPECT_FALSE(fs::exists(cloud / "Rewindo" / "Replay_big.mp4"));
  EXPECT_FALSE(doubles.notified("Falha no upload", "Replay_big.mp4 → loc:Rewindo (veja rclone.log)"));
  const TileView after = tile_named(tiles(), "Replay_big.mp4");
  EXPECT_TRUE(after.upload->get_sensitive());
  EXPECT_FALSE(upload_face(after).bar->get_visible());
  EXPECT_FALSE(upload_face(after).state->get_visible());
}

class UploadPause : public AppWindowTest {
 protected:
  UploadPause() : AppWindowTest(true) {
    sandbox.link_real("rclone");
    cloud = local_rclone_remote(state.path(), "loc");
    write_settings(with_cloud(saved(), {{"cloud_pause_in_games", true}}));
  }
  fs::path cloud;
};

bool set_fullscreen(bool on) {
  return run_process({"/usr/bin/wmctrl", "-x", "-r", "GameWindow", "-b",
                      std::string(on ? "add" : "remove") + ",fullscreen"})
      .ok();
}

// While a full-screen window is in front the copy waits and the replay card says so; once the
// window leaves full screen the queue runs on.
TEST_F(UploadPause, AFullScreenWindowHoldsTheQueueUntilItLeaves) {
  const fs::path clip = big_file(library() / "Clipes" / "Replay_1.mp4");
  AppProbe a = make_app();
  ProcessOptions quiet;
  quiet.output = Output::Discard;
  auto xterm = spawn_process({"/usr/bin/xterm", "-class", "GameWindow"}, quiet);
  ASSERT_TRUE(wait_until([] { return set_fullscreen(true); }));
  const auto paused_shown = [&] {
    return a.window().replay().detail().raw().ends_with(
        " • envios pausados (jogo em tela cheia)");
  };
  ASSERT_TRUE(pump_until(paused_shown, 20s))
      << a.window().replay().detail().raw() << " " << saved().dump();

  a.commands().upload_now(clip.string(), std::nullopt);
  EXPECT_TRUE(pump_until([&] { return a.tray().tooltip() == "Rewindo — envios pausados (1 na fila)"; }, 5s))
      << a.tray().tooltip();
  pump_until([] { return false; }, 3s);
  EXPECT_TRUE(copies_of(clip).empty());
  EXPECT_EQ(read_json_file(paths().queue_file).value_or(Json()).size(), 1u);

  ASSERT_TRUE(set_fullscreen(false));
  EXPECT_TRUE(pump_until([&] { return a.ledger().is_uploaded(clip.string()); }, 30s));
  EXPECT_TRUE(pump_until([&] { return !paused_shown(); }, 10s));
  EXPECT_EQ(fs::file_size(cloud / "Rewindo" / "Replay_1.mp4"), fs::file_size(clip));
  a.engine().stop();
  xterm->terminate(2s);
}

}  // namespace
}  // namespace rewindo::test
