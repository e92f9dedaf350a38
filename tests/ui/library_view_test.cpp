// The library grid built in-process under Xvfb: tiles from the folders and the ledger, their
// thumbnails from the real ffmpeg, the generations of quick refreshes, the selection, and the
// space line of the cloud panel from the real rclone.
#include <algorithm>
#include <sstream>

#include "library/thumbs.h"
#include "library_grid.h"

namespace rewindo::test {
namespace {

using ui::LibraryView;

TEST_F(LibraryGrid, ShowsTheNewestFortyAndTheBadge) {
  for (int i = 0; i < 41; ++i) dummy("Clipes", "Replay_" + std::to_string(i) + ".mp4", 1000 + i);
  dummy("Sessoes", "Video_caps.MP4", 5000);
  dummy("Sessoes", "Video_web.webm", 6000);
  LibraryView& lib = make_library();
  lib.refresh();
  const auto shown = tiles();
  ASSERT_EQ(shown.size(), 40u);
  EXPECT_EQ(lib.count_text(), "40");
  EXPECT_EQ(shown[0].caption, "Video_caps.MP4");
  EXPECT_EQ(shown[1].caption, "Replay_40.mp4");
  EXPECT_EQ(shown[39].caption, "Replay_2.mp4");  // Replay_0 and Replay_1 fall off the end
  EXPECT_EQ(shown[0].child->get_accessible()->get_name(), "Video_caps.MP4");
  EXPECT_TRUE(shown[0].child->get_can_focus());
  EXPECT_EQ(shown[0].check->get_tooltip_text(), "Selecionar");
  EXPECT_EQ(shown[0].upload->get_tooltip_text(), "Enviar este arquivo para a nuvem");
  EXPECT_TRUE(shown[0].upload->get_sensitive());
}

TEST_F(LibraryGrid, AnEmptyLibrarySaysHowToStart) {
  LibraryView& lib = make_library();
  lib.clear_selection();
  const auto children = lib.grid().get_children();
  ASSERT_EQ(children.size(), 1u);
  const auto labels = all<Gtk::Label>(*children[0]);
  ASSERT_EQ(labels.size(), 1u);
  EXPECT_EQ(labels[0]->get_text(), "Nenhum clipe ainda. Pressione F8 para salvar.");
  EXPECT_TRUE(has_class(*labels[0], "dim"));
  EXPECT_EQ(labels[0]->get_margin_top(), 8);
  EXPECT_EQ(lib.count_text(), "0");
  EXPECT_EQ(lib.selection_text(), "0 selecionados");
}

TEST_F(LibraryGrid, ACloudOnlyRecordingShowsItsBlankPictureAndSize) {
  const std::string key = (base / "Clipes" / "Replay_cloud.mp4").string();
  Json ledger = Json::object();
  ledger[key] = {{"size", 0},
                 {"mtime", 0},
                 {"targets", {{"gdrive:Rewindo", {{"at", 3000}, {"size", 1536}, {"mtime", 0}}}}}};
  fs::create_directories(paths().cache);
  write_file_atomic(paths().uploaded_file, dump_json(ledger));
  dummy("Clipes", "Replay_old.mp4", 2000);
  LibraryView& lib = make_library();
  lib.refresh();
  const auto shown = tiles();
  ASSERT_EQ(shown.size(), 2u);
  const TileView& cloud = shown[0];
  EXPECT_EQ(cloud.caption, "Replay_cloud.mp4  (nuvem)");
  EXPECT_EQ(cloud.overlay_texts, (std::vector<std::string>{"", "1.5 KB", "☁"}));
  const auto pixbuf = cloud.image->get_pixbuf();
  ASSERT_TRUE(pixbuf);
  EXPECT_EQ(pixbuf->get_width(), 300);
  EXPECT_EQ(pixbuf->get_height(), 169);
  EXPECT_FALSE(pixbuf->get_has_alpha());
  const guint8* px = pixbuf->get_pixels();
  EXPECT_EQ((std::vector<int>{px[0], px[1], px[2]}), (std::vector<int>{20, 20, 24}));
  EXPECT_EQ(cloud.upload->get_tooltip_text(), "Baixar da nuvem");
  EXPECT_EQ(cloud.child->get_accessible()->get_name(), "Replay_cloud.mp4  (nuvem)");
}

TEST_F(LibraryGrid, ThumbnailsAndDurationsFillTheTiles) {
  media("Clipes", "Replay_a.mp4", 2000, "3");
  media("Screenshots", "Screenshot_a.png", 1000);
  LibraryView& lib = make_library();
  lib.refresh();
  ASSERT_TRUE(grid_wait([&] {
    const auto shown = tiles();
    return shown.size() == 2 && shown[0].duration() == "0:03" && shown[1].image->get_pixbuf();
  }));
  for (const auto& t : tiles()) {
    ASSERT_TRUE(grid_wait([&] { return bool(t.image->get_pixbuf()); })) << t.caption;
    EXPECT_EQ(t.image->get_pixbuf()->get_width(), 300);
    EXPECT_EQ(t.image->get_pixbuf()->get_height(), 169);
  }
  EXPECT_EQ(tiles()[1].duration(), "");  // a screenshot has no duration
}

// A refresh changes only what changed: a new file's tile comes in, a deleted file's goes, a
// changed file's tile is made anew with a new picture, and the others stay, picture and all.
TEST_F(LibraryGrid, ARefreshKeepsTheTilesOfUnchangedFiles) {
  media("Clipes", "Replay_kept.mp4", 4000);
  const fs::path changed = media("Clipes", "Replay_changed.mp4", 3000);
  const fs::path gone = media("Screenshots", "Screenshot_gone.png", 2000);
  media("Clipes", "Replay_old.mp4", 1000);
  LibraryView& lib = make_library();
  lib.refresh();
  auto all_pictures = [&](size_t n) {
    const auto shown = tiles();
    return shown.size() == n && std::all_of(shown.begin(), shown.end(), [](const TileView& t) {
             return bool(t.image->get_pixbuf());
           });
  };
  ASSERT_TRUE(grid_wait([&] { return all_pictures(4); }));
  // The replaced and the destroyed tiles' widgets go: only their pictures are kept here.
  const auto before = tiles();
  std::vector<Glib::RefPtr<Gdk::Pixbuf>> pictures;
  for (const auto& t : before) pictures.push_back(t.image->get_pixbuf());

  media("Clipes", "Replay_new.mp4", 5000);
  fs::remove(gone);
  set_mtime(changed, 3500);
  lib.refresh();
  ASSERT_TRUE(grid_wait([&] { return all_pictures(4); }));
  const auto after = tiles();
  std::vector<std::string> captions;
  for (const auto& t : after) captions.push_back(t.caption);
  EXPECT_EQ(captions, (std::vector<std::string>{"Replay_new.mp4", "Replay_kept.mp4",
                                                "Replay_changed.mp4", "Replay_old.mp4"}));
  for (const auto& [b, a] : {std::pair(0, 1), std::pair(3, 3)}) {
    EXPECT_EQ(after[a].child, before[b].child) << after[a].caption;
    EXPECT_EQ(after[a].image->get_pixbuf(), pictures[b]) << after[a].caption;
    EXPECT_EQ(after[a].duration(), "0:02");
  }
  EXPECT_NE(after[2].image->get_pixbuf(), pictures[1]);
  EXPECT_TRUE(grid_wait([&] { return tiles()[2].duration() == "0:02"; }));
  for (const auto& t : after) EXPECT_TRUE(t.child->get_visible());
  EXPECT_EQ(lib.grid().get_children().size(), 4u);  // the gone and the replaced are destroyed
}

// However few tiles there are, each keeps its picture's size: no tile stretches along the row.
TEST_F(LibraryGrid, TilesKeepTheirSizeWhateverTheirNumber) {
  dummy("Clipes", "Replay_a.mp4", 1000);
  LibraryView& lib = make_library(false);
  auto picture_widths = [&] {
    std::vector<int> widths;
    for (const auto& t : tiles()) {
      Gtk::Widget* area = t.image->get_parent()->get_parent();  // the picture's event box
      EXPECT_TRUE(grid_wait([&] { return area->get_allocated_width() > 1; }));
      widths.push_back(area->get_allocated_width());
      EXPECT_LE(t.child->get_allocated_width(), area->get_allocated_width() + 12) << t.caption;
    }
    return widths;
  };
  lib.refresh();
  EXPECT_EQ(picture_widths(), std::vector<int>{300});
  for (int i = 0; i < 6; ++i) dummy("Clipes", "Replay_" + std::to_string(i) + ".mp4", 2000 + i);
  lib.refresh();
  EXPECT_EQ(picture_widths(), std::vector<int>(7, 300));
}

// Refreshes that land while the grid is still being built, or while old tiles still wait to be
// destroyed, leave one whole grid and destroy every old tile once.
TEST_F(LibraryGrid, RefreshesWhileTheGridFillsLeaveOneWholeGrid) {
  for (int i = 0; i < 12; ++i) dummy("Clipes", "Replay_" + std::to_string(i) + ".mp4", 1000 + i);
  LibraryView& lib = make_library();
  for (int round = 0; round < 6; ++round) {
    lib.refresh();
    // Until the listing has come back and the first tiles are in, then one turn more.
    ASSERT_TRUE(pump_until([&] { return !lib.grid().get_children().empty(); },
                           std::chrono::seconds(10)));
    g_main_context_iteration(nullptr, FALSE);
  }
  const auto shown = tiles();
  ASSERT_EQ(shown.size(), 12u);
  EXPECT_EQ(shown[0].caption, "Replay_11.mp4");
  EXPECT_EQ(lib.count_text(), "12");
}

TEST_F(LibraryGrid, AChangedFileGetsANewThumbnail) {
  const fs::path clip = media("Clipes", "Replay_a.mp4", 2000);
  LibraryView& lib = make_library();
  auto cached = [] {
    size_t n = 0;
    if (fs::exists(paths().thumbs))
      for ([[maybe_unused]] const auto& e : fs::directory_iterator(paths().thumbs)) ++n;
    return n;
  };
  lib.refresh();
  ASSERT_TRUE(grid_wait([&] { return cached() == 1 && tiles()[0].image->get_pixbuf(); }));
  set_mtime(clip, 2500);
  lib.refresh();
  ASSERT_TRUE(grid_wait([&] { return cached() == 2 && tiles()[0].image->get_pixbuf(); }));
}

TEST_F(LibraryGrid, TheSelectionSurvivesARefreshAndSelectAllCountsEveryFile) {
  for (int i = 0; i < 45; ++i) dummy("Clipes", "Replay_" + std::to_string(i) + ".mp4", 1000 + i);
  LibraryView& lib = make_library(false);
  lib.refresh();
  tiles()[0].check->set_active(true);
  EXPECT_EQ(lib.selection_text(), "1 selecionado(s)");
  const Gtk::FlowBoxChild* first = tiles()[0].child;
  lib.refresh();
  EXPECT_TRUE(tiles()[0].check->get_active());
  EXPECT_FALSE(tiles()[1].check->get_active());
  EXPECT_EQ(lib.selection().size(), 1u);
  app->on_hotkey("select-all");  // lists the folders on a worker, then ticks the boxes
  for (const auto& t : tiles()) EXPECT_TRUE(t.check->get_active());
  EXPECT_EQ(tiles()[0].child, first);  // the same tiles, not rebuilt
  EXPECT_EQ(lib.selection().size(), 45u);
  EXPECT_EQ(lib.selection_text(), "45 selecionado(s)");
  // Space on a focused tile toggles its box.
  press(tiles()[0], GDK_KEY_space);
  EXPECT_EQ(lib.selection_text(), "44 selecionado(s)");
  app->on_hotkey("selection-clear");
  EXPECT_EQ(lib.selection_text(), "0 selecionados");
}

TEST_F(LibraryGrid, EnterOpensALocalTile) {
  const fs::path clip = dummy("Clipes", "Replay_a.mp4", 1000);
  LibraryView& lib = make_library(false);
  lib.refresh();
  press(tiles()[0], GDK_KEY_Return);
  EXPECT_TRUE(wait_until([&] {
    const auto opened = read_text_file(doubles.open_log());
    return opened && opened->find(clip.string()) != std::string::npos;
  }));
}

TEST_F(LibraryGrid, SpaceLabelFromTheRealRclone) {
  local_remote();
  set_targets(Json::array({{{"remote", "loc:Rewindo"}, {"enabled", true}, {"default", true}},
                           {{"remote", "loc"}, {"enabled", false}, {"default", false}}}));
  make_library();
  app->on_hotkey("space");
  ASSERT_TRUE(grid_wait([&] { return app->window().cloud().space() != "Espaço: —"; }));
  const std::string text = app->window().cloud().space();
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u) << text;
  EXPECT_EQ(lines[0], "Espaço:");
  EXPECT_TRUE(lines[1].starts_with("loc: ") && lines[1].ends_with(" livres")) << lines[1];
  EXPECT_EQ(lines[2], lines[1]);  // the remote without a colon asks the same root
}

}  // namespace
}  // namespace rewindo::test
