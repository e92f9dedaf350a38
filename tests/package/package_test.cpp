// The Debian package as a user gets it: unpacked into a private root and started from its
// bin/rewindo link under Xvfb with the recorder double.
#include <gtest/gtest.h>

#include <algorithm>

#include "control/app_exec.h"
#include "e2e/app_fixture.h"

namespace rewindo::test {
namespace {

using namespace std::chrono_literals;

class InstalledPackage : public AppTest {
 protected:
  InstalledPackage() {
    // dpkg-deb needs tar, which the program's sandbox PATH leaves out.
    const auto r = run_process({"/usr/bin/env", "PATH=/usr/bin:/bin", "dpkg-deb", "-x",
                                REWINDO_DEB, root.path().string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
  fs::path exe() const override { return root.path() / "usr/bin/rewindo"; }
  fs::path private_dir() const { return root.path() / "usr/libexec/rewindo"; }

  TempDir root;
};

TEST_F(InstalledPackage, LinkLeadsToThePrivateFolderWithItsNeighbours) {
  ASSERT_TRUE(fs::is_symlink(exe()));
  EXPECT_EQ(fs::read_symlink(exe()), "../libexec/rewindo/rewindo");
  for (const char* f : {"rewindo", "librewindo-app.so", "rewindo.css", "icon.png"})
    EXPECT_TRUE(fs::is_regular_file(private_dir() / f)) << f;
}

TEST_F(InstalledPackage, WindowMapsAndActionsReachTheRunningInstance) {
  start_app();
  const auto windows = visible_windows();
  ASSERT_EQ(windows.size(), 1u);
  const auto props = tool({"xprop", "-id", windows[0], "WM_CLASS"});
  EXPECT_NE(props.out.find("WM_CLASS(STRING) = \"rewindo\", \"Rewindo\""), std::string::npos)
      << props.out;

  EXPECT_EQ(run_rewindo({"--action", "screenshot"}).exit_code, 0);
  EXPECT_TRUE(wait_until([&] { return !fs::is_empty(library() / "Screenshots"); }, 20s));
  // F8 goes through xbindkeys, which runs the installed link with --action: the first clip
  // starts the recorder and is refused, the second one is saved.
  tool({"xdotool", "key", "F8"});
  ASSERT_TRUE(wait_notified("Falha ao salvar clipe",
                            "replay reiniciado; tente de novo em alguns segundos"));
  EXPECT_TRUE(wait_until([&] {
    return run_rewindo({"--action", "clip"}).exit_code == 0 &&
           wait_until([&] { return !fs::is_empty(library() / "Clipes"); }, 3s);
  }, 30s));

  // Commands kept for later name the link, not the private folder; the icon is the one beside
  // the executable.
  const auto autostart = read_lines(paths().autostart);
  ASSERT_EQ(autostart.size(), 8u);
  EXPECT_EQ(autostart[4], "Exec=" + shell_quote(exe().string()) + " --minimized");
  EXPECT_EQ(autostart[5], "Icon=" + (private_dir() / "icon.png").string());
  const auto keys = read_text_file(paths().xbindkeysrc).value_or("");
  EXPECT_NE(keys.find(shell_join({exe().string(), "--action", "clip"})), std::string::npos)
      << keys;

  EXPECT_EQ(stop_app(), 0);
  EXPECT_EQ(run_rewindo({"--action", "clip"}).exit_code, 1);
}

}  // namespace
}  // namespace rewindo::test
