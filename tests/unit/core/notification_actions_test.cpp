// Notifications with buttons through the notify-send double: the actions offered, the choice
// reaching the main loop, an older notify-send, the time limit and the quit, and the notice of
// a slow piece of work that the final notification replaces.
#include "core/notification_actions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "support/doubles.h"
#include "support/fake_window.h"
#include "support/test_env.h"

namespace rewindo::test {
namespace {

using namespace std::chrono_literals;


// Each test sets the FAKE_NOTIFY_ variables it needs, calls make() and reads what the notify-send
// double logged. Choices land in chosen only when the test runs the loop's posted tasks.
class NotificationActionsTest : public ::testing::Test {
 protected:
  // The order matters: notices goes first, while the loop and the chosen list its callback uses
  // still exist. The variables are cleared so the next test does not inherit them, and no double
  // may outlive its test.
  ~NotificationActionsTest() override {
    notices.reset();
    ::unsetenv("FAKE_NOTIFY_CLICK");
    ::unsetenv("FAKE_NOTIFY_OLD");
    ::unsetenv("FAKE_NOTIFY_HOLD");
    EXPECT_TRUE(wait_until([&] { return notify_sends().empty(); }, 5s));
  }

  // The default limit is far longer than the waits in these tests, so a notification ends by it
  // only where a test passes a shorter one. A second call builds the new object before the old one
  // is destroyed.
  void make(std::chrono::milliseconds limit = 1min) {
    notices = std::make_unique<NotificationActions>(
        loop,
        [this](FileAction action, const std::string& path) { chosen.emplace_back(action, path); },
        limit);
  }

  // Runs the posted tasks, as the main loop would.
  void run_posted() { loop.run_pending(); }

  // The notify-send doubles of this test still running.
  std::vector<pid_t> notify_sends() const { return sandbox.running("notify-send"); }

  // Waits for at least count commands but returns whatever is logged when the wait gives up, so
  // callers assert the size before they index. The log covers the whole test: a second
  // notification is waited for with 2, not 1.
  std::vector<Argv> sent(size_t count) const {
    wait_until([&] { return doubles.notification_commands().size() >= count; });
    return doubles.notification_commands();
  }

  // The bodies of the notifications notify-send closed, in order.
  std::vector<std::string> closed() const {
    std::vector<std::string> bodies;
    // Before the first closing there may be no such file; the stream then fails to open and the
    // list is empty.
    std::ifstream in(doubles.notify_log().string() + ".closed");
    for (std::string line; std::getline(in, line);) bodies.push_back(line);
    return bodies;
  }

  static std::vector<std::string> actions_of(const Argv& argv) {
    std::vector<std::string> found;
    for (const auto& a : argv)
      if (a.starts_with("--action=")) found.push_back(a);
    return found;
  }

  PathSandbox sandbox;
  TempDir state;
  Doubles doubles{sandbox, state.path()};
  FakeWindow loop;
  std::vector<std::pair<FileAction, std::string>> chosen;
  // Declared last, so it would also be destroyed before the members it refers to.
  std::unique_ptr<NotificationActions> notices;
};

// What a file that cannot be trimmed offers; a clip adds the trim action after these two.
const std::vector<std::string> FILE_ACTIONS = {"--action=open=Abrir",
                                               "--action=folder=Mostrar na pasta"};

TEST_F(NotificationActionsTest, OffersTheActionsAndHandsTheChoiceToTheMainLoop) {
  ::setenv("FAKE_NOTIFY_CLICK", "trim", 1);
  make();
  notices->file_saved("Clipe salvo", "Replay_1.mp4", "/v/Replay_1.mp4", true);
  notices->file_saved("Screenshot salvo", "Shot.png", "/v/Shot.png", false);
  const auto commands = sent(2);
  ASSERT_EQ(commands.size(), 2u);
  // The two notifications may be logged in either order, so the clip is found by its body, the
  // last argument, and the screenshot is the other of the two.
  const auto clip = std::find_if(commands.begin(), commands.end(),
                                 [](const Argv& a) { return a.back() == "Replay_1.mp4"; });
  ASSERT_NE(clip, commands.end());
  auto three = FILE_ACTIONS;
  three.push_back("--action=trim=Cortar…");
  EXPECT_EQ(actions_of(*clip), three);
  EXPECT_EQ((*clip)[clip->size() - 3], "--");  // title and body after the options
  const Argv& shot = commands[clip == commands.begin() ? 1 : 0];
  EXPECT_EQ(actions_of(shot), FILE_ACTIONS);

  // Only the clip offers "trim": the screenshot's notification closes unchosen.
  EXPECT_TRUE(wait_until([&] { return run_posted(), !chosen.empty(); }, 5s));
  EXPECT_EQ(chosen, (std::vector<std::pair<FileAction, std::string>>{
                        {FileAction::Trim, "/v/Replay_1.mp4"}}));
}

// A link's notification offers "Abrir" alone, and the choice opens the link itself.
TEST_F(NotificationActionsTest, ALinkIsOfferedToOpenAndNothingElse) {
  ::setenv("FAKE_NOTIFY_CLICK", "open", 1);
  make();
  const std::string link = "https://drive.example/file/abc?usp=sharing";
  // The link is both the body shown and the target handed back with the choice.
  notices->offer_open("Link copiado", link, link);
  const auto commands = sent(1);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(actions_of(commands[0]), std::vector<std::string>{"--action=open=Abrir"});
  EXPECT_EQ(commands[0].back(), link);
  EXPECT_TRUE(wait_until([&] { return run_posted(), !chosen.empty(); }, 5s));
  EXPECT_EQ(chosen, (std::vector<std::pair<FileAction, std::string>>{{FileAction::Open, link}}));
}

TEST_F(NotificationActionsTest, AnOlderNotifySendShowsThePlainNotification) {
  ::setenv("FAKE_NOTIFY_OLD", "1", 1);
  make();
  notices->file_saved("Sessão", "Video_1.mp4", "/v/Video_1.mp4", false);
  // Without an id there is nothing to replace later, hence nullopt, yet the notice itself is still
  // shown: it is the second of the two commands below.
  EXPECT_EQ(notices->show_replaceable("Salvando clipe…", ""), std::nullopt);
  const auto commands = sent(2);
  ASSERT_EQ(commands.size(), 2u);
  for (const auto& argv : commands) {
    EXPECT_TRUE(actions_of(argv).empty());
    EXPECT_EQ(std::count(argv.begin(), argv.end(), "--print-id"), 0);
  }
}

TEST_F(NotificationActionsTest, ANotificationLeftOpenEndsAfterTheLimitAndAtTheQuit) {
  ::setenv("FAKE_NOTIFY_HOLD", "1", 1);
  // Short enough to see the limit end a notification that nobody answers.
  make(400ms);
  notices->file_saved("Clipe salvo", "Replay_1.mp4", "/v/Replay_1.mp4", true);
  sent(1);
  EXPECT_EQ(notify_sends().size(), 1u);
  EXPECT_TRUE(wait_until([&] { return notify_sends().empty(); }, 5s));
  EXPECT_EQ(closed(), std::vector<std::string>{"Replay_1.mp4"});  // not left on the screen

  // Back to the one-minute limit, so that only end_all() can end the next notification within this
  // test.
  make();
  notices->file_saved("Clipe salvo", "Replay_2.mp4", "/v/Replay_2.mp4", true);
  sent(2);
  ASSERT_TRUE(wait_until([&] { return notify_sends().size() == 1; }, 5s));
  notices->end_all();
  // Checked without a wait: end_all() must not return while a notify-send is still running.
  EXPECT_TRUE(notify_sends().empty());
  EXPECT_EQ(closed(), (std::vector<std::string>{"Replay_1.mp4", "Replay_2.mp4"}));
  notices->file_saved("Clipe salvo", "Replay_3.mp4", "/v/Replay_3.mp4", true);  // after the quit
  // Gives a notification wrongly sent after the quit time to reach the log before the count is
  // read.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(doubles.notification_commands().size(), 2u);
  run_posted();
  // Neither the limit nor the quit counts as a choice.
  EXPECT_TRUE(chosen.empty());
}

// Holding the screenshot key: eight notifications wait for a choice at most, the others are
// plain, and a place that frees up offers the actions again.
TEST_F(NotificationActionsTest, AtMostEightWaitForAChoiceAtOnce) {
  ::setenv("FAKE_NOTIFY_HOLD", "1", 1);
  // The limit has to outlast the sending of all twelve; if one ended sooner, its place would be
  // free and a ninth would offer actions.
  make(1500ms);
  for (int i = 0; i < 12; ++i)
    notices->file_saved("Screenshot salvo", "Shot_" + std::to_string(i) + ".png", "/v/Shot.png",
                        false);
  const auto commands = sent(12);
  EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                          [](const Argv& argv) { return !actions_of(argv).empty(); }),
            8);
  // The four plain ones end by themselves, and the eight with actions stay until the limit.
  EXPECT_TRUE(wait_until([&] { return notify_sends().size() == 8; }, 5s));
  EXPECT_TRUE(wait_until([&] { return notify_sends().empty(); }, 10s));
  notices->file_saved("Screenshot salvo", "Shot_12.png", "/v/Shot.png", false);
  // The first twelve are already logged, so the last command is the new one.
  EXPECT_FALSE(actions_of(sent(13).back()).empty());
}

TEST_F(NotificationActionsTest, ADelayedNoticeShowsOnlyForSlowWork) {
  make();
  int shown = 0;
  {
    // Finished at once, well inside its 300 ms: no notification, no id and no call of the
    // callback.
    DelayedNotice quick(*notices, "Salvando clipe…", 300ms, [&] { ++shown; });
    EXPECT_EQ(quick.finish(), std::nullopt);
    EXPECT_FALSE(quick.shown());
  }
  // The sleep is much longer than the 100 ms delay, which leaves time for the notice to be sent
  // and its id to be printed before finish() asks for it.
  DelayedNotice slow(*notices, "Salvando clipe…", 100ms, [&] { ++shown; });
  std::this_thread::sleep_for(600ms);
  const auto id = slow.finish();
  EXPECT_TRUE(slow.shown());
  EXPECT_EQ(shown, 1);
  const auto commands = doubles.notification_commands();
  // A single command also proves that the quick notice sent nothing.
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0][commands[0].size() - 2], "Salvando clipe…");
  EXPECT_NE(std::find(commands[0].begin(), commands[0].end(), "--print-id"), commands[0].end());
  ASSERT_TRUE(id);
  // The id is put into --replace-id= as it stands, so a line break left from the printed output
  // would spoil the option.
  EXPECT_TRUE(std::all_of(id->begin(), id->end(), ::isdigit)) << *id;

  // With the id of the slow notice, the final notification takes its place instead of appearing
  // beside it.
  notices->file_saved("Clipe salvo", "Replay_1.mp4", "/v/Replay_1.mp4", true, id);
  const auto after = sent(2);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_NE(std::find(after[1].begin(), after[1].end(), "--replace-id=" + *id), after[1].end());
}

// The name may come with the line break notify-send prints after it. Empty output, as when nothing
// was chosen, and text that is no action name, such as an error, give nullopt rather than a
// default action.
TEST(FileActionNames, AsNotifySendPrintsThem) {
  EXPECT_EQ(parse_file_action("open\n"), FileAction::Open);
  EXPECT_EQ(parse_file_action("folder"), FileAction::ShowFolder);
  EXPECT_EQ(parse_file_action("trim\n"), FileAction::Trim);
  EXPECT_EQ(parse_file_action(""), std::nullopt);
  EXPECT_EQ(parse_file_action("GDBus.Error: no server\n"), std::nullopt);
}

}  // namespace
}  // namespace rewindo::test
