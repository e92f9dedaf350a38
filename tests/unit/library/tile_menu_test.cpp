#include "library/tile_menu.h"

#include <gtest/gtest.h>

#include "support/library_fixture.h"

namespace rewindo {
namespace {

using test::LibraryTest;

// The menu as lines: top-level labels, submenu items indented under them.
std::vector<std::string> lines(const std::vector<TileMenuItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) {
    out.push_back(i.label);
    for (const auto& s : i.submenu) out.push_back("  " + s.label);
  }
  return out;
}

class TileMenuTest : public LibraryTest {
 protected:
  // A local recording stamped in "a:" with its current size and time, and one that changed
  // after its upload, and a cloud-only recording held by a: and b:.
  void SetUp() override {
    LibraryTest::SetUp();
    fresh = make(folders.clips, "fresh.mp4", 1000).string();
    sent = make(folders.clips, "sent.mp4", 1000, 0, 10).string();
    changed = make(folders.clips, "changed.mp4", 1000, 0, 10).string();
    gone = (folders.clips / "gone.mp4").string();
    const Json sent_stamp = {{"at", 5}, {"size", 10}, {"mtime", 1000}};
    const Json old_stamp = {{"at", 5}, {"size", 7}, {"mtime", 900}};
    ledger({{sent, {{"size", 10}, {"mtime", 1000}, {"targets", {{"a:", sent_stamp}}}}},
            {changed, {{"size", 7}, {"mtime", 900}, {"targets", {{"a:", old_stamp}}}}},
            {gone, {{"targets", {{"a:", stamp(5, 3)}, {"b:", stamp(6, 3)}}}}}});
  }

  std::vector<std::string> menu(const std::string& path, bool cloud_only,
                                const std::vector<std::string>& enabled = {"a:", "b:"}) {
    const fs::path file = tmp.path() / "uploaded.json";
    UploadLedger uploads(file);
    return lines(tile_menu_items(path, cloud_only, uploads, enabled));
  }

  std::string fresh, sent, changed, gone;
};

TEST_F(TileMenuTest, ItemsFollowTheRecordingsState) {
  using V = std::vector<std::string>;
  EXPECT_EQ(menu(fresh, false), (V{"Abrir", "Abrir pasta", "Cortar…", "Exportar para chat (10 MB)…",
                                   "Apagar local", "Apagar local e na nuvem", "Apagar só na nuvem",
                                   "Enviar para", "  a:", "  b:", "  Todos os destinos"}));
  const V uploaded_to_a{"Abrir",
                        "Abrir pasta",
                        "Cortar…",
                        "Exportar para chat (10 MB)…",
                        "Apagar local",
                        "Ver na nuvem",
                        "  a:",
                        "Criar link por destino",
                        "  a:",
                        "Revogar link por destino",
                        "  a:",
                        "Apagar local e na nuvem",
                        "Apagar só na nuvem",
                        "Enviar para",
                        "  ✓ a:",
                        "  b:",
                        "  Todos os destinos"};
  EXPECT_EQ(menu(sent, false), uploaded_to_a);
  // Changed since its upload: still listed in the cloud, no longer marked as held.
  V changed_menu = uploaded_to_a;
  changed_menu[14] = "  a:";
  EXPECT_EQ(menu(changed, false), changed_menu);
  EXPECT_EQ(menu(gone, true),
            (V{"Baixar da nuvem", "  Baixar de a:", "  Baixar de b:", "Abrir pasta",
               "Ver na nuvem", "  a:", "  b:", "Criar link por destino", "  a:", "  b:",
               "Revogar link por destino", "  a:", "  b:", "Apagar local e na nuvem",
               "Apagar só na nuvem"}));
  // Queued or uploading: it can be cancelled, whatever the destinations.
  const auto uploading = lines(tile_menu_items(fresh, false, UploadLedger(tmp.path() / "u.json"),
                                               {}, true));
  EXPECT_EQ(uploading.back(), "Cancelar envio");
  EXPECT_EQ(tile_menu_items(fresh, false, UploadLedger(tmp.path() / "u.json"), {}, true)
                .back()
                .command,
            TileCommand::CancelUpload);
  // No enabled destination: nothing to send to.
  EXPECT_EQ(menu(fresh, false, {}),
            (V{"Abrir", "Abrir pasta", "Cortar…", "Exportar para chat (10 MB)…", "Apagar local",
               "Apagar local e na nuvem", "Apagar só na nuvem"}));
}

TEST_F(TileMenuTest, ItemsCarryTheirCommandAndDestination) {
  UploadLedger uploads(tmp.path() / "uploaded.json");
  const auto sent_items = tile_menu_items(sent, false, uploads, {"a:", "b:"});
  EXPECT_EQ(sent_items[2].command, TileCommand::Trim);
  EXPECT_EQ(sent_items[3].command, TileCommand::Export);
  EXPECT_EQ(sent_items[5].command, TileCommand::None);
  EXPECT_EQ(sent_items[5].submenu[0].command, TileCommand::View);
  EXPECT_EQ(sent_items[5].submenu[0].destination, "a:");
  EXPECT_EQ(sent_items[7].submenu[0].command, TileCommand::Unlink);
  EXPECT_EQ(sent_items.back().submenu[1].command, TileCommand::Upload);
  EXPECT_EQ(sent_items.back().submenu[1].destination, "b:");
  EXPECT_EQ(sent_items.back().submenu[2].command, TileCommand::UploadAll);

  // A cloud-only recording held by one destination downloads by the default choice.
  write_file_atomic(tmp.path() / "uploaded.json",
                    dump_json({{gone, {{"targets", {{"b:", stamp(6, 3)}}}}}}));
  UploadLedger one(tmp.path() / "uploaded.json");
  const auto gone_items = tile_menu_items(gone, true, one, {"a:"});
  EXPECT_EQ(gone_items[0].label, "Baixar da nuvem");
  EXPECT_EQ(gone_items[0].command, TileCommand::Download);
  EXPECT_FALSE(gone_items[0].destination);
  EXPECT_TRUE(gone_items[0].submenu.empty());
}

// Only a local video can be cut and exported: an MP4 or MKV in any letter case, not a screenshot
// nor a recording held only in the cloud.
TEST_F(TileMenuTest, OnlyLocalVideosOfferCortar) {
  struct Case {
    const char* name;
    bool cloud_only, offered;
  };
  const Case cases[] = {{"Replay.mp4", false, true},  {"Video.MKV", false, true},
                        {"Screenshot.png", false, false}, {"Replay.mp4", true, false},
                        {"Video.mkv", true, false}};
  for (const auto& c : cases) {
    const auto shown = menu((folders.clips / c.name).string(), c.cloud_only);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "Cortar…"), c.offered ? 1 : 0) << c.name;
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "Exportar para chat (10 MB)…"),
              c.offered ? 1 : 0)
        << c.name;
  }
  // While it exports, the item ends the export instead.
  const auto exporting =
      tile_menu_items(fresh, false, UploadLedger(tmp.path() / "u.json"), {}, false, true);
  EXPECT_EQ(exporting[3].label, "Cancelar exportação");
  EXPECT_EQ(exporting[3].command, TileCommand::CancelExport);
}

}  // namespace
}  // namespace rewindo
