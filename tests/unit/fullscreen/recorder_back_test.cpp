// A recorder that dies (SIGKILL on the recorder double) or sleeps through a suspend comes back
// through the replay policy, driven by real status probes and injected clocks.
#include <signal.h>

#include "policy_fixture.h"
#include "recorder/capture.h"
#include "unit/recorder/recorder_fixture.h"

namespace rewindo::test {
namespace {

using namespace std::chrono_literals;
using Actions = std::vector<std::string>;
using Notes = std::vector<std::pair<std::string, std::string>>;

const std::pair<std::string, std::string> RESTARTED{"Replay reiniciado",
                                                    "o gravador parou e foi iniciado de novo"};
const std::pair<std::string, std::string> GAVE_UP{"Replay parado",
                                                  "o gravador falhou 3 vezes; veja app.log"};

class RecorderBackTest : public PolicyTest {
 protected:
  // One status refresh as the window's timer makes it: a real probe, then its finding on the
  // main loop with the clocks of its tick (`slept`: time the machine was suspended).
  void refresh(std::chrono::nanoseconds slept = 0ns) {
    boot_ += 2s + slept;
    monotonic_ += 2s;
    const Engine::Probe found = probe_recorder(engine);
    policy.probe_done(found, {boot_, monotonic_});
  }

  // The engine operation started by the policy has ended and its posts have run.
  void operation_done() {
    ASSERT_TRUE(loop.run_until([&] { return engine.status(); }, 20s));
    loop.settle();
  }

  void kill_recorder() {
    const auto pids = recorder_pids();
    ASSERT_EQ(pids.size(), 1u);
    ::kill(pids[0], SIGKILL);
    ASSERT_TRUE(wait_until([&] { return !engine.status(); }));
  }

  int launches() const {
    const Actions a = recorder_actions();
    return static_cast<int>(std::count(a.begin(), a.end(), "launch"));
  }

  bool notified(const std::pair<std::string, std::string>& note) const {
    return wait_until([&] { return doubles.notified(note.first, note.second); });
  }

  // The replay switched on at the desktop, then four deaths in a row: three restarts, and the
  // watchdog gives up at the fourth.
  void die_until_given_up() {
    cfg.set(keys::AUTO_REPLAY, false);
    screen.show("Xfdesktop", false);
    policy.initial_engine();
    operation_done();
    for (int i = 0; i < 3; ++i) {
      kill_recorder();
      refresh();
      refresh();
      operation_done();
    }
    ASSERT_EQ(launches(), 4);
    kill_recorder();
    refresh();
    refresh();
    ASSERT_TRUE(notified(GAVE_UP));
  }

 private:
  std::chrono::nanoseconds boot_ = 500s, monotonic_ = 100s;
};

// With the switch on (no automatic mode) and in automatic mode with a game in full screen.
TEST_F(RecorderBackTest, AKilledRecorderIsStartedAgainAfterTwoRefreshes) {
  struct Mode {
    bool auto_replay;
    std::string in_front;
  };
  for (const Mode& mode : {Mode{false, "Xfdesktop"}, Mode{true, "Game"}}) {
    SCOPED_TRACE(mode.in_front);
    cfg.set(keys::AUTO_REPLAY, mode.auto_replay);
    screen.show(mode.in_front, mode.auto_replay);
    policy.initial_engine();
    operation_done();
    clear_logs();

    // A healthy recorder: the refreshes ask for the status and nothing else.
    for (int i = 0; i < 3; ++i) refresh();
    loop.settle();
    EXPECT_EQ(doubles.recorder_requests(), Actions(3, "status"));
    EXPECT_TRUE(recorder_actions().empty());

    kill_recorder();
    refresh();
    loop.settle();
    EXPECT_EQ(launches(), 0);  // one refresh without an answer is not yet death
    refresh();
    operation_done();
    EXPECT_EQ(launches(), 1);
    EXPECT_TRUE(notified(RESTARTED));
    EXPECT_EQ(notifications(), Notes{RESTARTED});
    engine.stop();
  }
}

TEST_F(RecorderBackTest, ABusyRecorderIsNeverReplaced) {
  cfg.set(keys::AUTO_REPLAY, false);
  screen.show("Xfdesktop", false);
  policy.initial_engine();
  operation_done();
  knobs({{"requests", {{"status", {{"delay", 6}}}}}});  // no answer within the probe's 4 s
  refresh();
  refresh();
  refresh();
  loop.settle();
  knobs(Json::object());
  EXPECT_EQ(launches(), 1);
  EXPECT_TRUE(notifications().empty());
}

TEST_F(RecorderBackTest, AfterThreeRestartsInFiveMinutesTheReplayStaysOffUntilSwitchedOn) {
  ASSERT_NO_FATAL_FAILURE(die_until_given_up());
  for (int i = 0; i < 3; ++i) refresh();
  loop.settle();
  EXPECT_EQ(launches(), 4);
  EXPECT_EQ(notifications(), (Notes{RESTARTED, RESTARTED, RESTARTED, GAVE_UP}));

  policy.on_switch(true);  // the user tries again
  operation_done();
  EXPECT_EQ(launches(), 5);
}

// F8 after the giving up starts the replay again, and from then on it is watched as after the
// switch: the next death brings it back and says so.
TEST_F(RecorderBackTest, TheClipKeyAfterGivingUpStartsAReplayThatIsWatchedAgain) {
  NotificationActions notices{loop, [](FileAction, const std::string&) {}};
  // No "Salvando clipe…": on a loaded machine any save may take a second.
  CaptureActions capture{engine, cfg, fg, loop, loop, loop, disk, notices, std::chrono::minutes(1)};
  ASSERT_NO_FATAL_FAILURE(die_until_given_up());
  loop.settle();

  capture.save_clip();  // F8, on its worker
  loop.settle();
  EXPECT_EQ(count("replay_started"), 1);
  EXPECT_EQ(launches(), 5);
  ASSERT_TRUE(engine.status());
  refresh();
  kill_recorder();
  refresh();
  refresh();
  operation_done();
  EXPECT_EQ(launches(), 6);
  EXPECT_TRUE(wait_until([&] { return notifications().size() == 6; }));
  EXPECT_EQ(notifications(),
            (Notes{RESTARTED, RESTARTED, RESTARTED, GAVE_UP,
                   {"Falha ao salvar clipe", "replay reiniciado; tente de novo em alguns segundos"},
                   RESTARTED}));
}

// In automatic mode the replay goes on after the game leaves full screen. A death then is not
// undone (the next full screen starts it again), but it is said and logged.
TEST_F(RecorderBackTest, ADeathWhileTheReplayNeedNotRunIsToldNotUndone) {
  cfg.set(keys::AUTO_REPLAY, true);
  screen.show("Game", true);
  policy.initial_engine();
  operation_done();
  screen.show("Xfdesktop", false);
  policy.check_fullscreen();
  loop.settle();
  refresh();
  kill_recorder();
  refresh();
  refresh();
  const std::pair<std::string, std::string> lost{"Replay parado", "o gravador parou; veja app.log"};
  EXPECT_TRUE(notified(lost));
  loop.settle();
  refresh();
  refresh();
  loop.settle();
  EXPECT_EQ(launches(), 1);
  EXPECT_EQ(notifications(), Notes{lost});
  const std::string log = read_text_file(paths().app_log).value_or("");
  EXPECT_NE(log.find("recorder stopped answering while the replay need not run"),
            std::string::npos)
      << log;
}

TEST_F(RecorderBackTest, ASessionCutByTheDeathIsReportedAndItsFileKept) {
  knobs({{"session_file_at_start", true}});
  cfg.set(keys::AUTO_REPLAY, false);
  screen.show("Xfdesktop", false);
  policy.initial_engine();
  operation_done();
  ASSERT_TRUE(engine.start_session());
  const auto file = engine.session_file();
  ASSERT_TRUE(file);
  kill_recorder();
  refresh();
  refresh();
  operation_done();
  EXPECT_FALSE(engine.session);
  EXPECT_TRUE(fs::exists(*file));
  EXPECT_TRUE(wait_until([&] { return notifications().size() == 2; }));
  Notes notes = notifications();  // each its own notify-send: in any order
  std::sort(notes.begin(), notes.end());
  EXPECT_EQ(notes, (Notes{RESTARTED, {"Sessão interrompida", fs::path(*file).filename().string()}}));
  // Listed in the library, and the button follows, once the restart's posts have run.
  EXPECT_TRUE(loop.run_until([&] { return count("refresh_library") >= 1; }));
  EXPECT_TRUE(loop.run_until([&] { return count("session_ui") >= 1; }));
}

TEST_F(RecorderBackTest, AResumeFromSuspendRestartsAReplayThatShouldRun) {
  cfg.set(keys::AUTO_REPLAY, true);
  screen.show("Game", true);
  policy.initial_engine();
  operation_done();
  const auto before = recorder_pids();
  refresh();
  refresh(1s);  // jitter, no sleep
  loop.settle();
  EXPECT_EQ(launches(), 1);

  refresh(30min);
  // The old recorder answers until the restart has stopped it.
  ASSERT_TRUE(loop.run_until([&] { return launches() == 2; }));
  operation_done();
  EXPECT_NE(recorder_pids(), before);
  EXPECT_TRUE(notifications().empty());  // nothing died

  // At the desktop in automatic mode the replay need not run: a sleep restarts nothing.
  screen.show("Xfdesktop", false);
  policy.check_fullscreen();
  loop.settle();
  refresh(30min);
  loop.settle();
  EXPECT_EQ(launches(), 2);
}

// A suspend finishes the session that was recording, whose file is kept whole; the session goes
// on in a new file for the same game, and the notification names the file that ended.
TEST_F(RecorderBackTest, AfterASuspendTheSessionGoesOnInANewFile) {
  cfg.set(keys::AUTO_REPLAY, true);
  cfg.set(keys::AUTO_SESSION, true);
  screen.show("Game", true);
  policy.initial_engine();
  ASSERT_TRUE(loop.run_until([&] { return engine.session.load(); }));
  loop.settle();
  clear_logs();
  refresh();
  refresh(30min);
  ASSERT_TRUE(loop.run_until([&] { return launches() == 1 && engine.session; }));
  loop.settle();
  EXPECT_EQ(recorder_actions(),
            (Actions{"stop-replay-recording", "stop", "launch", "start-replay-recording"}));
  const fs::path sessions = dirs(cfg).sessions;
  ASSERT_EQ(std::distance(fs::directory_iterator(sessions), {}), 1);
  const fs::path ended = fs::directory_iterator(sessions)->path();
  const ProcessResult probe = run_process({"/usr/bin/ffprobe", "-v", "error", ended.string()});
  EXPECT_TRUE(probe.ok()) << probe.err;
  EXPECT_TRUE(wait_until([&] { return !notifications().empty(); }));
  EXPECT_EQ(notifications(),
            (Notes{{"Sessão retomada", ended.filename().string() +
                                            " terminou na suspensão; a sessão segue em um novo "
                                            "arquivo"}}));
  EXPECT_EQ(fg.session_app(), AppName("Game"));
  EXPECT_TRUE(loop.run_until([&] { return count("refresh_library") >= 1; }));
  EXPECT_TRUE(loop.run_until([&] { return count("session_ui") >= 1; }));
}

}  // namespace
}  // namespace rewindo::test
