// The notifications of saved files through the real program, the recorder double and the
// notify-send double: the actions they offer, a choice reaching the opener, a slow save's
// "Salvando clipe…" replaced by the final notification, an older notify-send, no notify-send left
// after the quit; and clips named after a real full-screen window under openbox.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "e2e/app_fixture.h"

namespace rewindo::test {
namespace {

using namespace std::chrono_literals;


std::vector<std::string> actions_of(const Argv& argv) {
  std::vector<std::string> found;
  for (const auto& a : argv)
    if (a.starts_with("--action=")) found.push_back(a);
  return found;
}

const std::vector<std::string> FILE_ACTIONS = {"--action=open=Abrir",
                                               "--action=folder=Mostrar na pasta"};
const std::vector<std::string> CLIP_ACTIONS = {
    "--action=open=Abrir", "--action=folder=Mostrar na pasta", "--action=trim=Cortar…"};

class NotificationAppTest : public AppTest {
 protected:
  ~NotificationAppTest() override {
    for (const char* var : {"FAKE_NOTIFY_CLICK", "FAKE_NOTIFY_OLD", "FAKE_NOTIFY_HOLD"})
      ::unsetenv(var);
  }

  // The notify-send doubles of this test still running.
  std::vector<pid_t> notify_sends() const { return sandbox.running("notify-send"); }

  // Asks for clips until one is told (the first request starts the recorder); its file.
  fs::path save_clip() {
    fs::path clip;
    wait_until(
        [&] {
          EXPECT_EQ(run_rewindo({"--action", "clip"}).exit_code, 0);
          return wait_until(
              [&] {
                for (const auto& [title, body] : doubles.notifications())
                  if (title == "Clipe salvo" && fs::exists(library() / "Clipes" / body))
                    clip = library() / "Clipes" / body;
                return !clip.empty();
              },
              3s);
        },
        30s);
    return clip;
  }

  // The notification whose title and body are these, as notify-send was given it.
  std::optional<Argv> notification(const std::string& title, const std::string& body) const {
    std::optional<Argv> found;
    wait_until(
        [&] {
          for (const auto& argv : doubles.notification_commands())
            if (argv[argv.size() - 2] == title && argv.back() == body) found = argv;
          return found.has_value();
        },
        20s);
    return found;
  }

  bool opened(const std::string& target) const {
    return wait_until(
        [&] {
          for (const auto& line : read_lines(doubles.open_log()))
            if (Json::parse(line).get<Argv>() == Argv{"xdg-open", target}) return true;
          return false;
        },
        20s);
  }
};

// "Abrir" on each notification opens its file with the desktop's opener.
TEST_F(NotificationAppTest, SavedFilesOfferTheirActionsAndAbrirOpensTheFile) {
  ::setenv("FAKE_NOTIFY_CLICK", "open", 1);
  start_app({"--minimized"});
  const fs::path clip = save_clip();
  ASSERT_FALSE(clip.empty());
  const auto clip_notice = notification("Clipe salvo", clip.filename().string());
  ASSERT_TRUE(clip_notice);
  EXPECT_EQ(actions_of(*clip_notice), CLIP_ACTIONS);
  EXPECT_TRUE(opened(clip.string()));

  EXPECT_EQ(run_rewindo({"--action", "session"}).exit_code, 0);
  ASSERT_TRUE(wait_notified("Sessão", "gravando sessão"));
  EXPECT_TRUE(actions_of(*notification("Sessão", "gravando sessão")).empty());
  EXPECT_EQ(run_rewindo({"--action", "session"}).exit_code, 0);
  ASSERT_TRUE(wait_until([&] { return !fs::is_empty(library() / "Sessoes"); }, 20s));
  const fs::path session = fs::directory_iterator(library() / "Sessoes")->path();
  const auto session_notice = notification("Sessão", session.filename().string());
  ASSERT_TRUE(session_notice);
  EXPECT_EQ(actions_of(*session_notice), FILE_ACTIONS);
  EXPECT_TRUE(opened(session.string()));

  EXPECT_EQ(run_rewindo({"--action", "screenshot"}).exit_code, 0);
  ASSERT_TRUE(wait_until([&] { return !fs::is_empty(library() / "Screenshots"); }, 20s));
  const fs::path shot = fs::directory_iterator(library() / "Screenshots")->path();
  const auto shot_notice = notification("Screenshot salvo", shot.filename().string());
  ASSERT_TRUE(shot_notice);
  EXPECT_EQ(actions_of(*shot_notice), FILE_ACTIONS);
  EXPECT_TRUE(opened(shot.string()));
}

TEST_F(NotificationAppTest, MostrarNaPastaOpensTheFolder) {
  ::setenv("FAKE_NOTIFY_CLICK", "folder", 1);
  start_app({"--minimized"});
  ASSERT_FALSE(save_clip().empty());
  EXPECT_TRUE(opened((library() / "Clipes").string()));
}

// A save over one second shows "Salvando clipe…", which the final notification replaces.
TEST_F(NotificationAppTest, ASlowSaveIsAnnouncedAndReplaced) {
  start_app({"--minimized"});
  ASSERT_FALSE(save_clip().empty());  // the recorder runs from now on

  // The notifications that one more clip brings, once its final one has come.
  const auto next_clip = [&] {
    const auto before = doubles.notification_commands().size();
    EXPECT_EQ(run_rewindo({"--action", "clip"}).exit_code, 0);
    std::vector<Argv> added;
    wait_until(
        [&] {
          const auto all = doubles.notification_commands();
          added.assign(all.begin() + static_cast<long>(std::min(before, all.size())), all.end());
          return !added.empty() && added.back()[added.back().size() - 2] == "Clipe salvo";
        },
        20s);
    return added;
  };
  // A save under a second shows only its final notification; a loaded machine may take longer.
  const auto asked = std::chrono::steady_clock::now();
  const auto quick = next_clip();
  if (std::chrono::steady_clock::now() - asked < 1s) {
    ASSERT_EQ(quick.size(), 1u) << Json(quick).dump();
  }

  doubles.request_knob("save-replay", {{"delay", 2}});
  const auto slow = next_clip();
  ASSERT_EQ(slow.size(), 2u) << Json(slow).dump();
  const Argv& saving = slow[0];
  EXPECT_EQ(saving[saving.size() - 2], "Salvando clipe…");
  EXPECT_NE(std::find(saving.begin(), saving.end(), "--print-id"), saving.end());
  const Argv& last = slow[1];
  EXPECT_EQ(last[last.size() - 2], "Clipe salvo");
  EXPECT_EQ(actions_of(last), CLIP_ACTIONS);
  EXPECT_EQ(std::count_if(last.begin(), last.end(),
                          [](const std::string& a) {
                            return std::regex_match(a, std::regex(R"(--replace-id=\d+)"));
                          }),
            1)
      << Json(last).dump();
}

TEST_F(NotificationAppTest, AnOlderNotifySendGivesThePlainNotification) {
  ::setenv("FAKE_NOTIFY_OLD", "1", 1);
  start_app({"--minimized"});
  const fs::path clip = save_clip();
  ASSERT_FALSE(clip.empty());
  const auto notice = notification("Clipe salvo", clip.filename().string());
  ASSERT_TRUE(notice);
  EXPECT_TRUE(actions_of(*notice).empty());
}

TEST_F(NotificationAppTest, NoNotifySendOutlivesTheQuit) {
  ::setenv("FAKE_NOTIFY_HOLD", "1", 1);
  start_app({"--minimized"});
  ASSERT_FALSE(save_clip().empty());
  ASSERT_TRUE(wait_until([&] { return !notify_sends().empty(); }, 10s));
  EXPECT_EQ(stop_app(), 0);
  EXPECT_TRUE(wait_until([&] { return notify_sends().empty(); }, 3s));
}

// A real full-screen window of a known class in front: with "Nomear pelo jogo" the clip carries
// its class; without, the recorder's own name.
class GameNameAppTest : public NotificationAppTest {
 protected:
  fs::path clip_in_game(bool name_by_game) {
    Json cfg = saved();
    cfg["name_by_game"] = name_by_game;
    write_settings(cfg);
    ProcessOptions quiet;
    quiet.output = Output::Discard;
    game = spawn_process({"/usr/bin/xterm", "-class", "Game Window"}, quiet);
    EXPECT_TRUE(wait_until([] {
      return run_process({"/usr/bin/wmctrl", "-x", "-r", "Game Window", "-b", "add,fullscreen"})
          .ok();
    }));
    start_app({"--minimized"});
    // The watcher has seen the window once the recorder was started for it.
    EXPECT_TRUE(wait_until([&] { return doubles.launches() > 0; }, 20s));
    return save_clip();
  }
  ~GameNameAppTest() override {
    if (game) game->terminate(2s);
  }
  std::unique_ptr<ChildProcess> game;
};

TEST_F(GameNameAppTest, TheClipCarriesTheGamesClass) {
  const fs::path clip = clip_in_game(true);
  EXPECT_TRUE(std::regex_match(
      clip.filename().string(),
      std::regex(R"(Replay_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d_Game_Window\.mp4)")))
      << clip;
}

TEST_F(GameNameAppTest, OffTheClipKeepsItsPlainName) {
  const fs::path clip = clip_in_game(false);
  EXPECT_TRUE(std::regex_match(clip.filename().string(),
                               std::regex(R"(Replay_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.mp4)")))
      << clip;
}

}  // namespace
}  // namespace rewindo::test
