/*
 * Checks the text of the desktop entry that starts the program at login, and the rule that it is
 * written only where nothing exists yet. The fixture cases act on the path that paths() gives, not
 * on a folder of their own, so each clears the containing folder before and after itself.
 */
#include "control/autostart.h"

#include <gtest/gtest.h>

#include <fstream>

#include "control/app_exec.h"
#include "core/json_file.h"
#include "core/log.h"
#include "core/paths.h"
#include "support/test_env.h"

namespace rewindo {
namespace {

namespace fs = std::filesystem;

TEST(AutostartEntry, Text) {
  EXPECT_EQ(
      autostart_entry({"/opt/rewindo/rewindo", "--minimized"}, fs::path("/opt/rewindo/icon.png")),
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Rewindo\n"
      "Comment=Replay e clipes com NVENC\n"
      "Exec=/opt/rewindo/rewindo --minimized\n"
      "Icon=/opt/rewindo/icon.png\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n");
  // Only the argument with a space gets quotes, and without an icon path the Icon line falls back
  // to a named icon.
  const std::string spaced = autostart_entry({"/opt/my app/rewindo", "--minimized"}, std::nullopt);
  EXPECT_NE(spaced.find("\nExec='/opt/my app/rewindo' --minimized\nIcon=media-playback-start\n"),
            std::string::npos)
      << spaced;
}

class AutostartTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::remove_all(paths().autostart.parent_path()); }
  void TearDown() override { fs::remove_all(paths().autostart.parent_path()); }
  const fs::path& file_ = paths().autostart;
};

// SetUp has removed the folder too, so the writer must create it before the file.
TEST_F(AutostartTest, WrittenOnFirstRun) {
  write_autostart_if_missing();
  EXPECT_EQ(read_text_file(file_), autostart_entry(app_exec({"--minimized"}), icon_path()));
}

// Whatever is already there belongs to the user (or an earlier install) and stays.
TEST_F(AutostartTest, NeverOverwritesAnExistingEntry) {
  fs::create_directories(file_.parent_path());
  std::ofstream(file_) << "[Desktop Entry]\nExec=/old/place/rewindo --minimized\n";
  write_autostart_if_missing();
  EXPECT_EQ(read_text_file(file_), "[Desktop Entry]\nExec=/old/place/rewindo --minimized\n");

  fs::remove(file_);
  // The link dangles, so an existence check that follows links would call the entry missing.
  fs::create_symlink("/nowhere/rewindo.desktop", file_);
  write_autostart_if_missing();
  EXPECT_TRUE(fs::is_symlink(file_));
}

TEST_F(AutostartTest, FailuresAreIgnored) {
  fs::create_directories(file_.parent_path().parent_path());
  // A plain file in the folder's place makes writing the entry impossible.
  std::ofstream(file_.parent_path()) << "not a folder";
  EXPECT_NO_THROW(write_autostart_if_missing());
  EXPECT_TRUE(fs::is_regular_file(file_.parent_path()));
}

}  // namespace
}  // namespace rewindo
