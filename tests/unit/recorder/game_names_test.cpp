// Recordings named after the game in front: the name's game part and the rename beside the
// recording, which never overwrites.
#include "recorder/game_names.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/json_file.h"
#include "support/test_env.h"

namespace rewindo::test {
namespace {

TEST(GameTag, KeepsLettersDigitsDashesAndUnderscores) {
  const std::string forty_one(41, 'a');
  const std::string accents_41 = std::string(39, 'x') + "éé";  // 41 characters, 43 bytes
  const std::pair<std::string, std::string> cases[] = {
      {"Hollow Knight", "Hollow_Knight"},
      {"steam_app_1091500", "steam_app_1091500"},
      {"Half-Life 2: Episode #1!", "Half-Life_2_Episode_1"},
      {"Café Ñandú", "Café_Ñandú"},          // letters of any script stay whole
      {"東方Project", "東方Project"},
      {"🎮 Game™", "Game"},  // neither emoji nor symbols are letters; no "_" left at the ends
      {"AC/DC: Live", "ACDC_Live"},            // a slash never becomes a folder
      {"../../etc", "etc"},
      {forty_one, std::string(40, 'a')},
      {accents_41, std::string(39, 'x') + "é"},  // cut between characters, not inside one
      {"!!! ???", ""},
      {"-_ x _-", "x"},
      {"!!!", ""},
      {"", ""},
      {"bad\xff\xfe" "bytes", "badbytes"},
  };
  for (const auto& [app, tag] : cases) EXPECT_EQ(game_tag(app), tag) << app;
}

TEST(RenameAfterGame, TakesTheNextFreeNameAndNeverOverwrites) {
  TempDir dir;
  const auto make = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir.path() / name) << text;
    return dir.path() / name;
  };
  make("Replay_2026-01-31_20-15-00_Hollow_Knight.mp4", "first");
  make("Replay_2026-01-31_20-15-00_Hollow_Knight_2.mp4", "second");
  const auto clip = make("Replay_2026-01-31_20-15-00.mp4", "new");

  const auto renamed = rename_after_game(clip, "Hollow Knight");
  EXPECT_EQ(renamed, dir.path() / "Replay_2026-01-31_20-15-00_Hollow_Knight_3.mp4");
  EXPECT_EQ(read_text_file(renamed), "new");
  EXPECT_FALSE(fs::exists(clip));
  EXPECT_EQ(read_text_file(dir.path() / "Replay_2026-01-31_20-15-00_Hollow_Knight.mp4"), "first");

  // Nothing left of the name: the recording keeps its own; a file that is gone stays as named.
  const auto other = make("Video_2026-01-31_20-16-00.mp4", "session");
  EXPECT_EQ(rename_after_game(other, "?!"), other);
  EXPECT_EQ(rename_after_game(dir.path() / "gone.mp4", "Game"), dir.path() / "gone.mp4");
}

}  // namespace
}  // namespace rewindo::test
