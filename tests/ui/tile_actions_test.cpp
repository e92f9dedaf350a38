// The per-file actions as a user reaches them: the tile menu by a real right click (xdotool)
// under Xvfb, the confirmations, the download button, the selection bar's deletion and the link
// dialog, against the real rclone on a local (alias) remote and the Drive double.
#include "library_grid.h"

namespace rewindo::test {
namespace {

using ui::LibraryView;

// The menu item labels of a menu, each submenu's items indented under their item.
std::vector<std::string> labels(Gtk::Menu& menu) {
  std::vector<std::string> out;
  for (auto* child : menu.get_children()) {
    auto* item = dynamic_cast<Gtk::MenuItem*>(child);
    if (!item) continue;
    out.push_back(item->get_label());
    if (auto* sub = item->get_submenu())
      for (const auto& s : labels(*sub)) out.push_back("  " + s);
  }
  return out;
}

Gtk::MenuItem* item_of(Gtk::Menu& menu, const std::string& label) {
  for (auto* child : menu.get_children())
    if (auto* item = dynamic_cast<Gtk::MenuItem*>(child); item && item->get_label() == label)
      return item;
  return nullptr;
}

std::vector<std::string> button_labels(Gtk::Widget& w) {
  std::vector<std::string> out;
  for (auto* b : all<Gtk::Button>(w)) out.push_back(b->get_label());
  return out;
}

// A modal dialog runs its own loop: the answer is given from a timer inside it. `seen` gets the
// dialog before the answer.
void answer_next_dialog(int response, std::function<void(Gtk::Dialog&)> seen = {}) {
  Glib::signal_timeout().connect(
      [response, seen] {
        Gtk::Dialog* dialog = shown_dialog();
        if (!dialog) return true;
        if (seen) seen(*dialog);
        dialog->response(response);
        return false;
      },
      20);
}

class TileActions : public LibraryGrid {
 protected:
  TileActions() : LibraryGrid(2000) {
    cloud = local_remote();
  }

  // The library shown, with the destinations loc:A and loc:B enabled.
  LibraryView& shown_library(const std::vector<std::string>& enabled = {"loc:A", "loc:B"}) {
    Json targets = Json::array();
    for (const auto& t : enabled) targets.push_back({{"remote", t}, {"enabled", true}});
    set_targets(targets);
    LibraryView& lib = make_library(false);
    lib.refresh();
    return lib;
  }

  // A file of the cloud folder of a destination "loc:{folder}".
  fs::path in_cloud(const std::string& folder, const std::string& name) const {
    fs::create_directories(cloud / folder);
    std::ofstream(cloud / folder / name) << "cloud copy";
    return cloud / folder / name;
  }

  // Runs a menu item as a click on it would, the menu closing first.
  static void choose(Gtk::Menu& menu, const std::vector<std::string>& path) {
    Gtk::Menu* level = &menu;
    Gtk::MenuItem* item = nullptr;
    for (const auto& label : path) {
      item = item_of(*level, label);
      ASSERT_TRUE(item) << label;
      if (item->get_submenu()) level = item->get_submenu();
    }
    menu.popdown();
    item->activate();
  }

  bool notified(const std::string& title, const std::string& body) {
    return grid_wait([&] { return doubles.notified(title, body); });
  }

  fs::path cloud;
};

TEST_F(TileActions, ARightClickOffersWhatTheRecordingAllows) {
  // Newest first: the new one, the sent one, then the cloud-only one (stamped at 3000).
  const fs::path sent = dummy("Clipes", "Replay_sent.mp4", 4000);
  dummy("Clipes", "Replay_new.mp4", 5000);
  const fs::path gone = base / "Clipes" / "Replay_cloud.mp4";
  stamp(sent, {"loc:A"});
  stamp(gone, {"loc:A", "loc:B"});
  shown_library();
  const auto shown = tiles();
  ASSERT_EQ(shown.size(), 3u);
  using V = std::vector<std::string>;

  Gtk::Menu* menu = right_click(shown[0]);  // never uploaded
  ASSERT_TRUE(menu);
  EXPECT_EQ(labels(*menu), (V{"Abrir", "Abrir pasta", "Cortar…", "Exportar para chat (10 MB)…",
                              "Apagar local", "Apagar local e na nuvem", "Apagar só na nuvem",
                              "Enviar para", "  loc:A", "  loc:B", "  Todos os destinos"}));
  choose(*menu, {"Abrir pasta"});
  EXPECT_TRUE(grid_wait([&] {
    const auto opened = read_lines(doubles.open_log());
    return !opened.empty() && opened.back().find((base / "Clipes").string()) != std::string::npos;
  }));

  menu = right_click(shown[1]);  // uploaded to loc:A
  ASSERT_TRUE(menu);
  EXPECT_EQ(labels(*menu), (V{"Abrir", "Abrir pasta", "Cortar…", "Exportar para chat (10 MB)…",
                              "Apagar local", "Ver na nuvem", "  loc:A", "Criar link por destino",
                              "  loc:A", "Revogar link por destino", "  loc:A",
                              "Apagar local e na nuvem", "Apagar só na nuvem", "Enviar para",
                              "  ✓ loc:A", "  loc:B", "  Todos os destinos"}));
  menu->popdown();

  menu = right_click(shown[2]);  // only in the cloud, in two destinations
  ASSERT_TRUE(menu);
  EXPECT_EQ(labels(*menu),
            (V{"Baixar da nuvem", "  Baixar de loc:A", "  Baixar de loc:B", "Abrir pasta",
               "Ver na nuvem", "  loc:A", "  loc:B", "Criar link por destino", "  loc:A",
               "  loc:B", "Revogar link por destino", "  loc:A", "  loc:B",
               "Apagar local e na nuvem", "Apagar só na nuvem"}));
  // A view on a remote that is not Google Drive says where viewing works.
  choose(*menu, {"Ver na nuvem", "loc:B"});
  EXPECT_TRUE(notified("Ver na nuvem", "disponível para Google Drive"));
}

TEST_F(TileActions, DeletionsAskFirstAndDoWhatWasConfirmed) {
  const fs::path clip = dummy("Clipes", "Replay_a.mp4", 2000);
  const fs::path copy = in_cloud("A", "Replay_a.mp4");
  stamp(clip, {"loc:A"});
  shown_library();

  // Cancelled: nothing goes.
  Gtk::Menu* menu = right_click(tiles()[0]);
  ASSERT_TRUE(menu);
  std::string primary, secondary;
  std::vector<std::string> buttons;
  answer_next_dialog(Gtk::RESPONSE_CANCEL, [&](Gtk::Dialog& d) {
    auto& message = dynamic_cast<Gtk::MessageDialog&>(d);
    primary = message.property_text().get_value();
    secondary = message.property_secondary_text().get_value();
    buttons = button_labels(d);
  });
  choose(*menu, {"Apagar local e na nuvem"});
  EXPECT_EQ(primary, "Apagar local e nuvem?");
  EXPECT_EQ(secondary, "Replay_a.mp4\nEsta ação não pode ser desfeita.");
  EXPECT_EQ(buttons, (std::vector<std::string>{"Cancelar", "Apagar local e nuvem"}));
  EXPECT_TRUE(fs::exists(clip));
  EXPECT_TRUE(fs::exists(copy));

  // Confirmed: both copies go, the ledger forgets the file and the grid empties.
  menu = right_click(tiles()[0]);
  ASSERT_TRUE(menu);
  answer_next_dialog(Gtk::RESPONSE_OK);
  choose(*menu, {"Apagar local e na nuvem"});
  EXPECT_TRUE(notified("Apagado", "Replay_a.mp4 (local e nuvem)"));
  EXPECT_FALSE(fs::exists(clip));
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_TRUE(read_json_file(paths().uploaded_file)->empty());
  EXPECT_TRUE(grid_wait([&] { return app->window().library().count_text() == "0"; }));
}

TEST_F(TileActions, TheCloudTilesButtonDownloadsIntoTheLibrary) {
  const fs::path gone = base / "Clipes" / "Replay_cloud.mp4";
  in_cloud("A", "Replay_cloud.mp4");
  stamp(gone, {"loc:A"});
  LibraryView& lib = shown_library();
  ASSERT_EQ(tiles().size(), 1u);
  tiles()[0].upload->clicked();
  EXPECT_TRUE(notified("Baixado da nuvem", "Replay_cloud.mp4 (loc:A)"));
  EXPECT_EQ(read_text_file(gone), "cloud copy");
  // Once refreshed the recording is local again, and held unchanged by loc:A.
  EXPECT_TRUE(grid_wait([&] { return !lib.filling() && tiles()[0].caption == "Replay_cloud.mp4"; }));
  EXPECT_EQ(tiles()[0].upload->get_tooltip_text(), "Já na nuvem — clique para reenviar");
}

TEST_F(TileActions, TheSelectionBarDeletesTheSelectedLocalFilesWithOneSummary) {
  const fs::path a = dummy("Clipes", "Replay_a.mp4", 2000);
  const fs::path b = dummy("Sessoes", "Video_b.mp4", 2001);
  const fs::path gone = base / "Clipes" / "Replay_cloud.mp4";
  stamp(gone, {"loc:A"});
  LibraryView& lib = shown_library();
  for (const auto& t : tiles()) t.check->set_active(true);
  ASSERT_EQ(lib.selection().size(), 3u);

  std::string primary;
  std::vector<std::string> buttons;
  answer_next_dialog(1, [&](Gtk::Dialog& d) {
    primary = dynamic_cast<Gtk::MessageDialog&>(d).property_text().get_value();
    buttons = button_labels(d);
  });
  button(app->window(), "Apagar selecionados").clicked();
  // The cloud-only recording is left out of the count and of the deletion.
  EXPECT_EQ(primary, "Apagar 2 arquivo(s)?");
  EXPECT_EQ(buttons,
            (std::vector<std::string>{"Cancelar", "Só local", "Local e nuvem", "Só na nuvem"}));
  EXPECT_TRUE(notified("Apagar", "2 apagado(s) (local)"));
  EXPECT_FALSE(fs::exists(a));
  EXPECT_FALSE(fs::exists(b));
  EXPECT_TRUE(grid_wait([&] { return lib.selection_text() == "0 selecionados"; }));
  EXPECT_TRUE(grid_wait([&] { return !lib.filling() && lib.count_text() == "1"; }));
}

// "Exportar para chat (10 MB)…": the size asked in a small dialog, the tile's bar while the
// export runs, then the copy as a new tile beside the original.
TEST_F(TileActions, AVideoIsExportedForChatsFromItsMenu) {
  media("Clipes", "Replay_a.mp4", 2000, "4");
  LibraryView& lib = shown_library();
  ASSERT_EQ(tiles().size(), 1u);
  Gtk::ProgressBar& bar = *all<Gtk::ProgressBar>(*tiles()[0].child).at(0);
  std::vector<std::string> bar_texts;
  bar.property_text().signal_changed().connect([&] { bar_texts.push_back(bar.get_text()); });
  std::string asked;
  std::vector<std::string> sizes;
  answer_next_dialog(10, [&](Gtk::Dialog& d) {
    asked = dynamic_cast<Gtk::MessageDialog&>(d).property_text().get_value();
    sizes = button_labels(d);
  });
  Gtk::Menu* menu = right_click(tiles()[0]);
  ASSERT_TRUE(menu);
  choose(*menu, {"Exportar para chat (10 MB)…"});
  EXPECT_EQ(asked, "Exportar para chat");
  EXPECT_EQ(sizes, (std::vector<std::string>{"Cancelar", "10 MB", "25 MB", "50 MB", "500 MB"}));
  EXPECT_TRUE(notified("Exportado", "Replay_a_10MB.mp4"));
  EXPECT_TRUE(fs::exists(base / "Clipes" / "Replay_a_10MB.mp4"));
  EXPECT_TRUE(grid_wait([&] { return !lib.filling() && tiles().size() == 2; }));
  ASSERT_FALSE(bar_texts.empty());
  EXPECT_EQ(bar_texts.front(), "Exportando… 0%");
}

TEST_F(TileActions, ALinkIsCopiedShownAndRevokedFromItsDialog) {
  fs::create_symlink(doubles_dir() / "rclone-drive", sandbox.dir() / "rclone.drive");
  fs::rename(sandbox.dir() / "rclone.drive", sandbox.dir() / "rclone");
  const std::string link = "https://drive.example/file/abc?usp=sharing";
  write_file_atomic(state.path() / "drive.json",
                    dump_json({{"link", {{"out", link + "\n\n"}}}, {"unlink", Json::object()}}));
  ::setenv("FAKE_DRIVE_KNOBS", (state.path() / "drive.json").c_str(), 1);
  const fs::path clip = dummy("Clipes", "Replay_a.mp4", 2000);
  stamp(clip, {"gd:Rewindo"});
  shown_library({"gd:Rewindo"});

  Gtk::Menu* menu = right_click(tiles()[0]);
  ASSERT_TRUE(menu);
  choose(*menu, {"Criar link por destino", "gd:Rewindo"});
  ASSERT_TRUE(grid_wait([] { return shown_dialog() != nullptr; }));
  Gtk::Dialog& dialog = *shown_dialog();
  EXPECT_EQ(dialog.get_title(), "Link compartilhável");
  EXPECT_FALSE(dialog.get_modal());
  EXPECT_EQ(dialog.get_transient_for(), &app->window());
  std::vector<std::string> texts;
  for (auto* l : all<Gtk::Label>(*dialog.get_content_area())) texts.push_back(l->get_text());
  EXPECT_EQ(texts.front(),
            "Replay_a.mp4\nQualquer pessoa com o link pode ver (não listado, não aparece em "
            "buscas).");
  EXPECT_NE(std::find(texts.begin(), texts.end(), link), texts.end());
  EXPECT_EQ(all<Gtk::LinkButton>(dialog).front()->get_uri(), link);
  EXPECT_EQ(button_labels(dialog),
            (std::vector<std::string>{"Abrir link", "Copiar link", "Revogar link", "Fechar"}));
  EXPECT_EQ(Gtk::Clipboard::get(GDK_SELECTION_CLIPBOARD)->wait_for_text(), link);
  EXPECT_TRUE(notified("Link criado (copiado)", "Replay_a.mp4"));

  button(dialog, "Revogar link").clicked();
  EXPECT_TRUE(notified("Link revogado", "Replay_a.mp4 (gd:Rewindo)"));
  EXPECT_TRUE(grid_wait([] { return shown_dialog() == nullptr; }));
}

}  // namespace
}  // namespace rewindo::test
