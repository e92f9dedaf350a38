#include "control/hotkeys.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <fstream>

#include "control/app_exec.h"
#include "core/json_file.h"
#include "core/paths.h"
#include "support/test_env.h"

namespace rewindo {
namespace {

using namespace std::chrono_literals;
using test::wait_until;
namespace fs = std::filesystem;

TEST(HotkeysConfig, BytesForAnExecutable) {
  const std::pair<std::string, std::string> cases[] = {
      {"/opt/rewindo/rewindo",
       "\"/opt/rewindo/rewindo --action clip\"\n  F8\n\n"
       "\"/opt/rewindo/rewindo --action screenshot\"\n  F7\n\n"
       "\"/opt/rewindo/rewindo --action session\"\n  F9\n"},
      {"/opt/my games/rewindo",
       "\"'/opt/my games/rewindo' --action clip\"\n  F8\n\n"
       "\"'/opt/my games/rewindo' --action screenshot\"\n  F7\n\n"
       "\"'/opt/my games/rewindo' --action session\"\n  F9\n"},
      {"/home/ana/it's/rewindo",
       "\"'/home/ana/it'\"'\"'s/rewindo' --action clip\"\n  F8\n\n"
       "\"'/home/ana/it'\"'\"'s/rewindo' --action screenshot\"\n  F7\n\n"
       "\"'/home/ana/it'\"'\"'s/rewindo' --action session\"\n  F9\n"},
  };
  for (const auto& [exe, text] : cases) EXPECT_EQ(hotkeys_config(exe), text) << exe;
}

// The extra keys follow the program's own, which stay as they are.
TEST(HotkeysConfig, ExtraKeysFollowAsClipsOfTheirLength) {
  const std::string exe = "/opt/my games/rewindo";
  EXPECT_EQ(hotkeys_config(exe, {{"shift + F8", 10}, {"control + mod4 + KP_1", 600}}),
            hotkeys_config(exe) +
                "\n\"'/opt/my games/rewindo' --action clip:10\"\n  shift + F8\n"
                "\n\"'/opt/my games/rewindo' --action clip:600\"\n  control + mod4 + KP_1\n");
}

// The file holds each chord as it was read, on the line after its command, never the typed text.
TEST(HotkeysConfig, ExtraKeysAreWrittenAsTheirParsedChord) {
  const std::string exe = "/opt/rewindo/rewindo";
  EXPECT_EQ(hotkeys_config(exe, {{"shift +\nF10", 10}, {" Super+Alt +a\r", 5}}),
            hotkeys_config(exe) +
                "\n\"/opt/rewindo/rewindo --action clip:10\"\n  shift + F10\n"
                "\n\"/opt/rewindo/rewindo --action clip:5\"\n  mod1 + mod4 + a\n");
}

bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

class HotkeysTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::remove(paths().xbindkeysrc); }
  test::PathSandbox sandbox_;
  test::TempDir dir_;
};

TEST_F(HotkeysTest, WithoutXbindkeysNothingIsWrittenOrRun) {
  Hotkeys keys;
  EXPECT_FALSE(keys.daemon_pid());
  EXPECT_FALSE(fs::exists(paths().xbindkeysrc));
  keys.stop();
}

// The default configuration is ours: our own executable, the cache's xbindkeysrc.
TEST_F(HotkeysTest, StartsTheDaemonOnItsConfiguration) {
  const fs::path args = dir_.path() / "args";
  sandbox_.write_script("xbindkeys", "#!/bin/sh\nPATH=/usr/bin:/bin\necho \"$@\" > '" +
                                         args.string() + "'\nexec sleep 600\n");
  Hotkeys keys;
  ASSERT_TRUE(keys.daemon_pid());
  ASSERT_TRUE(wait_until([&] { return fs::exists(args) && fs::file_size(args) > 0; }));
  EXPECT_EQ(test::read_lines(args),
            std::vector<std::string>{"-f " + paths().xbindkeysrc.string() + " -n"});
  EXPECT_EQ(read_text_file(paths().xbindkeysrc), hotkeys_config(app_exec({}).front()));
  const pid_t pid = *keys.daemon_pid();
  keys.stop();
  EXPECT_TRUE(process_gone(pid));
  EXPECT_FALSE(keys.daemon_pid());
}

// A daemon that ignores SIGTERM: stop gives up after 3 s, and the daemon neither keeps
// running nor stays behind as a zombie.
TEST_F(HotkeysTest, StopEndsADaemonThatIgnoresSigterm) {
  sandbox_.write_script("xbindkeys",
                        "#!/bin/sh\nPATH=/usr/bin:/bin\ntrap '' TERM\n"
                        "exec sleep 600\n");
  Hotkeys keys;
  ASSERT_TRUE(keys.daemon_pid());
  const pid_t pid = *keys.daemon_pid();
  std::this_thread::sleep_for(200ms);  // the trap is set
  const auto start = std::chrono::steady_clock::now();
  keys.stop();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 2900ms);
  EXPECT_LT(took, 8s);
  EXPECT_TRUE(process_gone(pid));
}

// New extra keys restart the daemon on the rewritten file; the same keys leave it running.
TEST_F(HotkeysTest, RebindingRewritesTheFileAndRestartsTheDaemon) {
  sandbox_.write_script("xbindkeys", "#!/bin/sh\nPATH=/usr/bin:/bin\nexec sleep 600\n");
  const std::vector<ExtraHotkey> extra = {{"shift + F8", 10}};
  Hotkeys keys(extra);
  ASSERT_TRUE(keys.daemon_pid());
  const pid_t first = *keys.daemon_pid();
  keys.rebind(extra);
  EXPECT_EQ(keys.daemon_pid(), first);

  const std::vector<ExtraHotkey> changed = {{"shift + F8", 20}, {"alt + F8", 5}};
  keys.rebind(changed);
  ASSERT_TRUE(keys.daemon_pid());
  EXPECT_NE(*keys.daemon_pid(), first);
  EXPECT_TRUE(process_gone(first));
  EXPECT_EQ(read_text_file(paths().xbindkeysrc), hotkeys_config(app_exec({}).front(), changed));
  keys.rebind({});
  EXPECT_EQ(read_text_file(paths().xbindkeysrc), hotkeys_config(app_exec({}).front()));
  keys.stop();
}

TEST_F(HotkeysTest, AnUnwritableConfigurationStartsNoDaemon) {
  const fs::path args = dir_.path() / "args";
  sandbox_.write_script("xbindkeys", "#!/bin/sh\ntouch '" + args.string() + "'\n");
  std::ofstream(dir_.path() / "a-file") << "";
  Hotkeys keys(dir_.path() / "a-file" / "xbindkeysrc", "/opt/rewindo/rewindo");
  EXPECT_FALSE(keys.daemon_pid());
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(fs::exists(args));
}

// The real daemon on a private X server: a key press runs the bound command through the
// shell, with an executable path that holds a space; an extra key with a modifier as well.
TEST_F(HotkeysTest, RealXbindkeysRunsTheBoundCommand) {
  sandbox_.link_real("xbindkeys");
  sandbox_.link_real("sh");  // xbindkeys hands its command lines to the shell on the PATH
  sandbox_.link_real("xdotool");
  test::XSession x;
  const fs::path calls = dir_.path() / "calls";
  fs::create_directory(dir_.path() / "my games");
  const fs::path exe = dir_.path() / "my games" / "rewindo";
  std::ofstream(exe) << "#!/bin/sh\necho \"$@\" >> '" << calls.string() << "'\n";
  fs::permissions(exe, fs::perms::owner_all);

  Hotkeys keys(dir_.path() / "xbindkeysrc", exe.string(), {{"shift + F8", 10}});
  ASSERT_TRUE(keys.daemon_pid());
  const pid_t pid = *keys.daemon_pid();
  const std::pair<const char*, const char*> presses[] = {{"F8", "--action clip"},
                                                         {"F7", "--action screenshot"},
                                                         {"F9", "--action session"},
                                                         {"shift+F8", "--action clip:10"}};
  ProcessOptions quick;
  quick.timeout = 5s;
  std::vector<std::string> expected;
  for (const auto& [key, line] : presses) {
    expected.push_back(line);
    // The daemon grabs its keys shortly after it starts; press until the command runs.
    ASSERT_TRUE(wait_until(
        [&] {
          run_process({"xdotool", "key", key}, quick);
          return wait_until([&] { return test::read_lines(calls).size() >= expected.size(); },
                            500ms);
        },
        15s))
        << key;
  }
  EXPECT_EQ(test::read_lines(calls), expected);
  keys.stop();
  EXPECT_TRUE(process_gone(pid));
}

// A daemon that a crashed earlier run left on our configuration still holds the keys: the next
// start ends it, and leaves a daemon on any other configuration alone.
TEST_F(HotkeysTest, AStaleDaemonOnOurConfigurationIsEndedAtStart) {
  sandbox_.link_real("xbindkeys");
  sandbox_.link_real("sh");
  test::XSession x;
  const fs::path cfg = dir_.path() / "xbindkeysrc";
  const fs::path other = dir_.path() / "other-xbindkeysrc";
  std::ofstream(cfg) << hotkeys_config("/opt/rewindo/rewindo");
  std::ofstream(other) << "\"true\"\n  F2\n";  // a key of its own, so both can grab
  ProcessOptions detached;
  detached.output = Output::Discard;
  detached.new_session = true;
  auto stale = spawn_process({"xbindkeys", "-f", cfg.string(), "-n"}, detached);
  auto foreign = spawn_process({"xbindkeys", "-f", other.string(), "-n"}, detached);
  std::this_thread::sleep_for(300ms);
  ASSERT_FALSE(stale->has_exited());

  Hotkeys keys(cfg, "/opt/rewindo/rewindo");
  ASSERT_TRUE(keys.daemon_pid());
  EXPECT_TRUE(stale->wait_for(1s));
  EXPECT_FALSE(foreign->has_exited());
  EXPECT_FALSE(process_gone(*keys.daemon_pid()));
  foreign->terminate(1s);
}

}  // namespace
}  // namespace rewindo
