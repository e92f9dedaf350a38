/*
 * Checks how recordings on disk and entries of the upload ledger become one list, and how that
 * list becomes the tiles of the grid. The fixture supplies the folders, the settings and the
 * ledger; a test writes files with chosen times and sizes, adds stamps, and only then lists.
 * library_items merges and sorts both sources, and library_tiles adds the texts, the button and
 * the resolved key. Paths reached through a link matter throughout, since a tile keeps the path as
 * listed while keys use the real one.
 */
#include "library/library.h"

#include <gtest/gtest.h>

#include "support/library_fixture.h"

namespace rewindo {
namespace {

using test::LibraryTest;

// Keeps the order and drops the folders, so that expected lists do not depend on the temporary
// directory.
std::vector<std::string> names(const std::vector<LibraryItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(fs::path(i.path).filename().string());
  return out;
}

// Only the first of the three keys is named. If it is empty the hint is left out, even with the
// other two bound.
TEST(LibraryText, TheEmptyLibraryNamesTheClipKeyBound) {
  EXPECT_EQ(empty_library_text(DAEMON_KEYS), "Nenhum clipe ainda. Pressione F8 para salvar.");
  EXPECT_EQ(empty_library_text({"Ctrl+Alt+1", "", ""}),
            "Nenhum clipe ainda. Pressione Ctrl+Alt+1 para salvar.");
  EXPECT_EQ(empty_library_text({"", "F9", "F7"}), "Nenhum clipe ainda.");
}

TEST_F(LibraryTest, NewestFortyFirstWithFractionalTimes) {
  // The files rotate through the three folders, at most 14 in each, so the cut to 40 must come
  // after merging. The oldest, r0 at 1000, drops out and r1 becomes the last.
  const fs::path* three[] = {&folders.clips, &folders.sessions, &folders.screenshots};
  for (int i = 0; i < 41; ++i)
    make(*three[i % 3], "r" + std::to_string(i) + (i % 3 == 2 ? ".png" : ".mp4"), 1000 + i,
         i == 40 ? 500'000'000 : 0);
  const auto items = library_items(folders, {});
  ASSERT_EQ(items.size(), 40u);
  EXPECT_EQ(names(items).front(), "r40.mp4");
  // 1040 seconds and 500,000,000 nanoseconds make 1040.5, so the fraction of the file time is
  // kept.
  EXPECT_DOUBLE_EQ(items.front().time, 1040.5);
  EXPECT_EQ(names(items).back(), "r1.mp4");
  for (size_t i = 1; i < items.size(); ++i) EXPECT_GT(items[i - 1].time, items[i].time);
}

// The files are made in the reverse of the expected folder order, so that order cannot come from
// the time of creation.
TEST_F(LibraryTest, EqualTimesKeepFolderOrderThenTheLedger) {
  make(folders.screenshots, "s.png", 2000);
  make(folders.sessions, "v.mkv", 2000);
  make(folders.clips, "c.mp4", 2000);
  const Json ledger = {
      {(folders.clips / "gone.mp4").string(), {{"targets", {{"r:", stamp(2000, 1)}}}}}};
  EXPECT_EQ(names(library_items(folders, LedgerEntries(ledger))),
            (std::vector<std::string>{"c.mp4", "v.mkv", "s.png", "gone.mp4"}));
}

TEST_F(LibraryTest, CloudOnlyItemsComeFromStampedEntriesWithoutLocalFile) {
  make(folders.clips, "here.mp4", 100);
  const std::string gone = (folders.clips / "gone.mp4").string();
  // gone.mp4 takes its newest stamp, 3000 and not 50. here.mp4 exists on disk and keeps its file
  // time of 100 despite a stamp of 5000. An entry with no stamps, or with targets that are not an
  // object, is skipped, while a stamp without a time counts as time 0 and sorts last.
  const Json ledger = {
      {gone, {{"targets", {{"a:", stamp(50, 1)}, {"b:", stamp(3000, 1)}}}}},
      {(folders.clips / "here.mp4").string(), {{"targets", {{"a:", stamp(5000, 1)}}}}},
      {(folders.clips / "nostamps.mp4").string(), {{"targets", Json::object()}}},
      {(folders.clips / "badtargets.mp4").string(), {{"targets", "a:"}}},
      {(folders.clips / "noat.mp4").string(), {{"targets", {{"a:", {{"size", 5}}}}}}},
  };
  const auto items = library_items(folders, LedgerEntries(ledger));
  EXPECT_EQ(names(items), (std::vector<std::string>{"gone.mp4", "here.mp4", "noat.mp4"}));
  EXPECT_EQ(items[0].path, gone);
  EXPECT_TRUE(items[0].cloud_only);
  EXPECT_DOUBLE_EQ(items[0].time, 3000);
  EXPECT_FALSE(items[1].cloud_only);
  EXPECT_DOUBLE_EQ(items[2].time, 0);
}

TEST_F(LibraryTest, AFolderThatCannotBeListedAddsNothing) {
  make(folders.clips, "c.mp4", 100);
  make(folders.screenshots, "s.png", 200);
  // The missing folder must neither raise an error nor hide the recordings of the other two.
  fs::remove_all(folders.sessions);
  EXPECT_EQ(names(library_items(folders, {})),
            (std::vector<std::string>{"s.png", "c.mp4"}));
}

TEST_F(LibraryTest, TilesShowCaptionSizeUploadStateAndResolvedKey) {
  // The library is reached through a link: tiles keep the listed path, keys are resolved.
  fs::create_directory_symlink(tmp.path() / "lib", tmp.path() / "link");
  cfg.set(keys::BASE_DIR, (tmp.path() / "link").string());
  const fs::path listed = tmp.path() / "link" / "Clipes";
  make(folders.clips, "new.mp4", 400, 0, 1536);
  make(folders.clips, "sent.mp4", 300, 0, 2048);
  const std::string gone = (folders.clips / "gone.mp4").string();
  const std::string zero = (folders.clips / "zero.mp4").string();
  // In each stamp the first number is the time and the second the size. gone.mp4 has its newest
  // time and its largest size in different stamps, so the two choices are told apart.
  UploadLedger& uploads =
      ledger({{gone, {{"targets", {{"a:", stamp(200, 100)}, {"b:", stamp(150, 2048)}}}}},
              {zero, {{"targets", {{"a:", stamp(100, 0)}}}}}});
  // Marked by its path through the link; the tile must still find the mark, which works only if
  // both sides resolve to the same key.
  uploads.mark_uploaded((listed / "sent.mp4").string(), "a:");

  const auto listed_folders = library_folders(cfg);
  ASSERT_TRUE(listed_folders);
  const auto tiles = library_tiles(*listed_folders, uploads);
  ASSERT_EQ(tiles.size(), 4u);
  // The order follows the times: 400 and 300 from the files, then 200 and 100 from the newest
  // stamps.
  const Tile &fresh = tiles[0], &sent = tiles[1], &cloud = tiles[2], &empty = tiles[3];

  EXPECT_EQ(fresh.path, (listed / "new.mp4").string());
  EXPECT_EQ(fresh.key, (folders.clips / "new.mp4").string());
  EXPECT_EQ(fresh.caption, "new.mp4");
  // 1536 / 1024 = 1.5.
  EXPECT_EQ(fresh.size_text, "1.5 KB");
  EXPECT_EQ(fresh.button.tooltip, "Enviar este arquivo para a nuvem");
  EXPECT_EQ(fresh.button.icon, "go-up-symbolic");
  EXPECT_EQ(fresh.button.glyph, "↑");
  EXPECT_EQ(fresh.button.css_class, "");
  EXPECT_EQ(fresh.button.action, TileAction::Upload);

  EXPECT_EQ(sent.button.tooltip, "Já na nuvem — clique para reenviar");
  EXPECT_EQ(sent.button.icon, "emblem-ok-symbolic");
  EXPECT_EQ(sent.button.glyph, "✓");
  EXPECT_EQ(sent.button.css_class, "done");
  // A file already uploaded keeps the upload action, so a click sends it again.
  EXPECT_EQ(sent.button.action, TileAction::Upload);

  EXPECT_TRUE(cloud.cloud_only);
  EXPECT_EQ(cloud.path, gone);
  EXPECT_EQ(cloud.caption, "gone.mp4  (nuvem)");
  EXPECT_EQ(cloud.size_text, "2.0 KB");  // the largest stamp, not the newest
  EXPECT_EQ(cloud.button.tooltip, "Baixar da nuvem");
  EXPECT_EQ(cloud.button.icon, "document-save-symbolic");
  EXPECT_EQ(cloud.button.glyph, "☁");
  EXPECT_EQ(cloud.button.action, TileAction::Download);

  // A stamped size of zero is a known size and is shown, unlike a size that is not known, which
  // gives an empty text.
  EXPECT_EQ(empty.size_text, "0 B");
}

TEST_F(LibraryTest, AFileGoneSinceListingTakesItsSizeFromTheLedger) {
  const std::string vanished = (folders.clips / "v.mp4").string();
  UploadLedger& uploads = ledger({{vanished, {{"targets", {{"a:", stamp(1, 4096)}}}}}});
  const auto entries = uploads.entries();
  // The item says it is local although no such file exists, as when it is deleted after the
  // listing. The size then comes from the stamp, 4096 / 1024 = 4.0 KB; w.mp4 has no entry either,
  // so its text is empty.
  EXPECT_EQ(make_tile({1, vanished, false}, uploads, *entries).size_text, "4.0 KB");
  EXPECT_EQ(make_tile({1, (folders.clips / "w.mp4").string(), false}, uploads, *entries).size_text,
            "");
}

TEST_F(LibraryTest, FoldersThatCannotBeCreatedGiveNoGrid) {
  // A regular file stands where a parent folder is needed, so creating the folders fails whatever
  // the user's permissions.
  std::ofstream(tmp.path() / "file") << "x";
  cfg.set(keys::BASE_DIR, (tmp.path() / "file" / "lib").string());
  EXPECT_FALSE(library_folders(cfg));
}

TEST_F(LibraryTest, SelectAllTakesEveryRecordingResolved) {
  fs::create_directory_symlink(tmp.path() / "lib", tmp.path() / "link");
  cfg.set(keys::BASE_DIR, (tmp.path() / "link").string());
  // 45 recordings are more than the 40 that the list shows by default, so the selection must not
  // be taken from that list. The .webm file is not counted.
  for (int i = 0; i < 45; ++i) make(folders.sessions, std::to_string(i) + ".mkv", 100 + i);
  make(folders.sessions, "x.webm", 100);
  const auto keys = all_media_keys(*library_folders(cfg));
  EXPECT_EQ(keys.size(), 45u);
  // The key has the real folder, although the settings name the link.
  EXPECT_TRUE(keys.count((folders.sessions / "44.mkv").string()));
}

TEST(SelectionBar, TextsAndSensitivity) {
  struct Case {
    size_t n;
    const char *label, *upload;
    bool sensitive;
  };
  // Zero has a wording of its own, with no count on the upload button, and turns the bar
  // insensitive. From one on, the count appears in both texts.
  const Case cases[] = {{0, "0 selecionados", "Enviar selecionados", false},
                        {1, "1 selecionado(s)", "Enviar selecionados (1)", true},
                        {41, "41 selecionado(s)", "Enviar selecionados (41)", true}};
  for (const auto& c : cases) {
    const SelectionBar bar = selection_bar(c.n);
    EXPECT_EQ(bar.label, c.label);
    EXPECT_EQ(bar.upload_label, c.upload);
    EXPECT_EQ(bar.sensitive, c.sensitive);
  }
}

}  // namespace
}  // namespace rewindo
