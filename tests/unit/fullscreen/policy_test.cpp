/*
 * Drives the replay policy through first decisions, full-screen checks, the switch and settings
 * changes, against a fake screen and a recorder double. A test sets the configuration and the
 * screen, calls the policy on the test thread, then runs the main loop until the expected events
 * or task outcomes have come. Slow recorder work happens on workers that post their results to
 * that loop, so the logs and the engine's state are read after such a wait. The policy compares
 * each check with the full-screen state it stored before, which makes the order of screen changes
 * and checks part of each scenario.
 */
#include "policy_fixture.h"

namespace rewindo::test {
namespace {

using Actions = std::vector<std::string>;
using Notes = std::vector<std::pair<std::string, std::string>>;

// The fixture joins the pill text, the detail and, when the view has the switch off, a final
// "|off" into this one event.
const std::string FIRST_WAITING =
    "waiting:aguardando tela cheia|inicia com jogo/programa em tela cheia|off";
const std::pair<std::string, std::string> SESSION_NOTE{"Rewindo", "sessão iniciada (tela cheia)"};

TEST_F(PolicyTest, FirstDecisionWithFullScreenStartsAtOnce) {
  screen.show("Game", true, "Jogo");
  policy.initial_engine();
  EXPECT_EQ(fg.fs_active(), true);
  EXPECT_EQ(fg.current_app(), "Game");
  EXPECT_EQ(fg.last_fs_app(), "Game");

  // A successful start records no event, so the wait counts the tasks the loop has run instead.
  ASSERT_TRUE(loop.run_until([&] { return loop.ran() == 1; }));  // the start's outcome
  EXPECT_TRUE(events.empty());                                   // no waiting display, no failure
  EXPECT_EQ(recorder_actions(), Actions{"launch"});
  EXPECT_TRUE(engine.status());
}

TEST_F(PolicyTest, FirstDecisionAtTheDesktopWaitsUntilFullScreenIsEntered) {
  screen.show("Xfdesktop", false);
  policy.initial_engine();
  EXPECT_EQ(events, Actions{FIRST_WAITING});
  EXPECT_EQ(fg.fs_active(), false);

  // The first decision stored "not full screen" and the screen still says so. The policy reacts to
  // a change of that state, not to the state itself.
  policy.check_fullscreen();  // no change: no worker
  loop.settle();
  EXPECT_EQ(events, Actions{FIRST_WAITING});
  EXPECT_TRUE(recorder_actions().empty());

  screen.show("Game", true);
  policy.check_fullscreen();
  run_until_count("tick", 1);
  EXPECT_EQ(events, (Actions{FIRST_WAITING, "session_ui", "tick"}));
  EXPECT_EQ(recorder_actions(), Actions{"launch"});
  EXPECT_TRUE(engine.status());
  EXPECT_EQ(fg.last_fs_app(), "Game");
}

TEST_F(PolicyTest, AutoReplayOffStartsTheRecorderWhateverIsInFront) {
  // With this setting off the recorder is not tied to full screen, so the first decision starts it
  // even at the desktop and shows no waiting display.
  cfg.set(keys::AUTO_REPLAY, false);
  screen.show("Xfdesktop", false);
  policy.initial_engine();
  ASSERT_TRUE(loop.run_until([&] { return loop.ran() == 1; }));
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(recorder_actions(), Actions{"launch"});
}

TEST_F(PolicyTest, EnteringFullScreenFollowsBothSettings) {
  // A session needs a running recorder, so auto_session alone also launches one: {false, true}
  // gives the same two requests as {true, true}. With both off, entering full screen leaves a
  // stopped recorder stopped.
  struct Case {
    bool auto_replay, auto_session;
    Actions actions;
  } const cases[] = {
      {true, false, {"launch"}},
      {false, true, {"launch", "start-replay-recording"}},
      {true, true, {"launch", "start-replay-recording"}},
      {false, false, {}},  // only the two refreshes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.auto_replay) + std::to_string(c.auto_session));
    engine.stop();
    cfg.set(keys::AUTO_REPLAY, c.auto_replay);
    cfg.set(keys::AUTO_SESSION, c.auto_session);
    fg.set_session_app(std::nullopt);
    // A check at the desktop first stores "not full screen", so that the game shown later is a
    // real entry. Later cases begin with the one tick left by the case before, hence the wait for
    // one more than the current count. The logs are cleared after this, which keeps the setup's
    // own stop out of the comparison.
    screen.show("Xfdesktop", false);
    policy.check_fullscreen();
    run_until_count("tick", count("tick") + 1);
    clear_logs();
    events.clear();

    screen.show("Game", true);
    policy.check_fullscreen();
    const int session_refreshes = c.auto_session ? 2 : 1;
    run_until_count("tick", 1);
    run_until_count("session_ui", session_refreshes);
    // The waits above end as soon as the counts are reached. Settling before the exact comparisons
    // lets a surplus refresh or request show up.
    loop.settle();
    EXPECT_EQ(recorder_actions(), c.actions);
    EXPECT_EQ(count("session_ui"), session_refreshes);
    EXPECT_EQ(count("tick"), 1);
    if (c.auto_session) {
      EXPECT_EQ(fg.session_app(), "Game");
      EXPECT_TRUE(wait_until([&] { return notifications() == Notes{SESSION_NOTE}; }));
    } else {
      EXPECT_EQ(fg.session_app(), std::nullopt);
      EXPECT_TRUE(notifications().empty());
    }
  }
}

// The session of the first decision waits for the recorder that the same decision starts;
// the recorder here needs a second to come up.
TEST_F(PolicyTest, StartedWithAGameInFullScreenStartsTheSessionAfterItsOwnStart) {
  knobs({{"up_delay", 1.0}});
  cfg.set(keys::AUTO_SESSION, true);
  screen.show("Game", true);
  policy.initial_engine();
  run_until_count("session_ui", 1);
  EXPECT_TRUE(engine.session);
  EXPECT_EQ(recorder_actions(), (Actions{"launch", "start-replay-recording"}));
  EXPECT_EQ(fg.session_app(), "Game");
  EXPECT_TRUE(wait_until([&] { return notifications() == Notes{SESSION_NOTE}; }));
}

TEST_F(PolicyTest, LeavingFullScreenStopsNothing) {
  cfg.set(keys::AUTO_SESSION, true);
  screen.show("Game", true);
  policy.initial_engine();
  // The session must be running before the screen changes, or the test could not tell a session
  // that was kept from one that started late.
  run_until_count("session_ui", 1);

  screen.show("Xfdesktop", false);
  policy.check_fullscreen();
  run_until_count("tick", 1);
  loop.settle();
  EXPECT_EQ(recorder_actions(), (Actions{"launch", "start-replay-recording"}));
  EXPECT_TRUE(engine.status());
  EXPECT_TRUE(engine.session);
  // The current name follows the window in front, while the last full-screen name stays with the
  // game because the desktop is not full screen.
  EXPECT_EQ(fg.current_app(), "Xfdesktop");
  EXPECT_EQ(fg.last_fs_app(), "Game");
}

TEST_F(PolicyTest, SwitchedOffInFullScreenStaysOffUntilFullScreenIsEnteredAgain) {
  screen.show("Game", true);
  policy.initial_engine();
  ASSERT_TRUE(loop.run_until([&] { return loop.ran() == 1; }));

  policy.on_switch(false);
  run_until_count("tick", 1);
  // The stored state is still full screen, so these checks see no change and must not undo the
  // user's switch-off.
  for (int i = 0; i < 3; ++i) policy.check_fullscreen();
  loop.settle();
  EXPECT_EQ(recorder_actions(), (Actions{"launch", "stop"}));
  EXPECT_FALSE(engine.status());

  // The program's own window in front counts as leaving full screen.
  screen.show("Rewindo", false, "Rewindo");
  policy.check_fullscreen();
  run_until_count("tick", 2);
  EXPECT_EQ(fg.current_app(), "Rewindo");
  EXPECT_EQ(fg.last_fs_app(), "Game");
  screen.show("Game", true);
  policy.check_fullscreen();
  // The first tick came from the switch-off, the second from leaving full screen and the third
  // from this entry, which is what launches the recorder again.
  run_until_count("tick", 3);
  EXPECT_EQ(recorder_actions(), (Actions{"launch", "stop", "launch"}));
}

TEST_F(PolicyTest, BackFromTheOwnWindowStartsANewSessionWhenNoneRuns) {
  cfg.set(keys::AUTO_SESSION, true);
  screen.show("Game", true);
  policy.initial_engine();
  run_until_count("session_ui", 1);
  // Ending the session leaves the recorder running. The return to the game therefore asks for a
  // new session without a second "launch".
  ASSERT_TRUE(engine.end_session().value().ok);  // the user ended it

  screen.show("Rewindo", false, "Rewindo");
  policy.check_fullscreen();
  run_until_count("tick", 1);
  screen.show("Game", true);
  policy.check_fullscreen();
  run_until_count("tick", 2);
  EXPECT_TRUE(engine.session);
  EXPECT_EQ(recorder_actions(), (Actions{"launch", "start-replay-recording",
                                         "stop-replay-recording", "start-replay-recording"}));
}

TEST_F(PolicyTest, SettingsReapplyRestartsByTheFreshReading) {
  struct Case {
    std::string cls;
    bool fs, auto_replay, auto_session;
    Actions actions;
  } const cases[] = {
      // The window of the settings is in front: with auto_replay the recorder stays off.
      {"Rewindo", false, true, false, {"stop"}},
      {"Rewindo", false, false, false, {"stop", "launch"}},
      {"Game", true, true, true, {"stop", "launch", "start-replay-recording"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cls + std::to_string(c.auto_replay) + std::to_string(c.auto_session));
    // A running recorder gives the re-apply something to stop. The logs are cleared next, so this
    // setup launch does not count among the actions.
    ASSERT_TRUE(engine.start());
    clear_logs();
    events.clear();
    fg.set_session_app("Outro");
    cfg.set(keys::AUTO_REPLAY, c.auto_replay);
    cfg.set(keys::AUTO_SESSION, c.auto_session);
    screen.show(c.cls, c.fs);

    policy.apply_engine_cfg();
    // Running the queued tasks once is enough, without waiting: the re-apply does its recorder
    // work before it returns, unlike the checks and the switch.
    loop.run_pending();
    EXPECT_EQ(events, Actions{"tick"});
    EXPECT_EQ(recorder_actions(), c.actions);
    EXPECT_EQ(fg.fs_active(), c.fs);
    EXPECT_EQ(fg.current_app(), c.cls);
    EXPECT_EQ(fg.session_app(), "Outro");  // this path keeps it and sends no notification
    loop.settle();
    EXPECT_TRUE(notifications().empty());
    engine.stop();
  }
}

TEST_F(PolicyTest, NamelessFullScreenWindowClearsTheLastNameOnlyOnDecisions) {
  fg.set_last_fs_app("Antigo");
  // An empty class means that no name is known. A decision stores that as no value, even over an
  // older name, so "Antigo" disappears.
  screen.show("", true);
  policy.initial_engine();
  EXPECT_EQ(fg.last_fs_app(), std::nullopt);
  EXPECT_EQ(fg.current_app(), std::nullopt);
  ASSERT_TRUE(loop.run_until([&] { return loop.ran() == 1; }));

  fg.set_last_fs_app("Antigo");
  // Full screen is already stored, so this is no new entry, and a reading without a name must
  // leave the older one in place.
  policy.check_fullscreen();
  EXPECT_EQ(fg.last_fs_app(), "Antigo");

  policy.apply_engine_cfg();
  EXPECT_EQ(fg.last_fs_app(), std::nullopt);
}

TEST_F(PolicyTest, SpaceQueryIsArmedOnlyWithADestination) {
  screen.show("Xfdesktop", false);
  policy.initial_engine();
  EXPECT_EQ(events, Actions{FIRST_WAITING});

  // The fixture's window reads this flag when the policy reports its decision, so changing it
  // between two decisions is enough. The query comes after the waiting display.
  has_targets = true;
  events.clear();
  policy.initial_engine();
  EXPECT_EQ(events, (Actions{FIRST_WAITING, "space"}));
}

TEST_F(PolicyTest, FailedReadings) {
  has_targets = true;
  // The reader throws from here to the end of the test, since nothing calls show() again. The
  // three ways of reading the screen each meet the same error.
  screen.break_reading();
  // The first decision is abandoned: nothing started, nothing shown, no space query.
  policy.initial_engine();
  loop.settle();
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(fg.fs_active(), std::nullopt);
  EXPECT_TRUE(recorder_actions().empty());

  // The 2-second check counts it as not full screen and keeps the names.
  fg.set_fs_active(true);
  fg.set_current_app("Game");
  fg.set_last_fs_app("Game");
  policy.check_fullscreen();
  // Going from the stored true to false counts as leaving full screen, so a worker runs and brings
  // the one tick awaited next.
  EXPECT_EQ(fg.fs_active(), false);
  run_until_count("tick", 1);
  EXPECT_EQ(fg.current_app(), "Game");
  EXPECT_EQ(fg.last_fs_app(), "Game");

  // The re-apply leaves the recorder stopped, without the final refresh.
  ASSERT_TRUE(engine.start());
  // The recorder is stopped before the screen is read. The error then reaches the caller directly,
  // past both the new start and the last refresh.
  EXPECT_THROW(policy.apply_engine_cfg(), std::runtime_error);
  loop.settle();
  EXPECT_EQ(recorder_actions(), (Actions{"launch", "stop"}));
  EXPECT_FALSE(engine.status());
  EXPECT_EQ(count("tick"), 1);
}

TEST_F(PolicyTest, SwitchOnReportsARecorderThatNeverAnswers) {
  knobs({{"recorder", "fail"}});
  policy.on_switch(true);
  // The loop has not run yet: the "iniciando" pill is set during the call itself, and the failure
  // replaces it later through a posted task.
  EXPECT_EQ(events, Actions{"pill:offline:iniciando"});
  run_until_count("pill:offline:falha ao iniciar", 1, std::chrono::seconds(60));
  EXPECT_EQ(events, (Actions{"pill:offline:iniciando", "pill:offline:falha ao iniciar"}));
  EXPECT_TRUE(wait_until([&] {
    return notifications() == Notes{{"Rewindo", "não foi possível iniciar o replay"}};
  }));
}

// The main-loop operations hand the recorder to workers: they return while it still comes up.
TEST_F(PolicyTest, ASlowRecorderNeverHoldsTheMainLoop) {
  knobs({{"up_delay", 3.0}});
  screen.show("Game", true);
  policy.initial_engine();
  policy.on_switch(true);
  policy.check_fullscreen();
  EXPECT_FALSE(engine.status());
  EXPECT_EQ(events, Actions{"pill:offline:iniciando"});

  // Three calls give two outcomes, because the check finds full screen already stored by the first
  // decision. The two starts must still share one recorder, as the single "launch" below shows.
  ASSERT_TRUE(loop.run_until([&] { return loop.ran() == 2; }));  // both starts' outcomes
  EXPECT_EQ(events, Actions{"pill:offline:iniciando"});
  EXPECT_TRUE(engine.status());
  EXPECT_EQ(recorder_actions(), Actions{"launch"});
}

TEST_F(PolicyTest, AnEngineErrorEndsOnlyTheWorkerThatMetIt) {
  // The library folder cannot be created: the recorder's start raises.
  std::ofstream(tmp.path() / "file") << "x";
  // "file" is a regular file, so no folder can be created beneath it and the start fails before
  // any recorder is launched.
  cfg.set(keys::BASE_DIR, (tmp.path() / "file" / "Rewindo").string());
  cfg.set(keys::AUTO_SESSION, true);
  StderrCapture captured;

  policy.on_switch(true);
  // A worker that ends by an error posts nothing to the loop, so its name in the captured standard
  // error is the sign that it has finished. The full-screen check starts a second worker, which
  // must fail by itself in the same way.
  ASSERT_TRUE(
      wait_until([&] { return captured.text().find("start_engine") != std::string::npos; }));
  screen.show("Game", true);
  policy.check_fullscreen();
  ASSERT_TRUE(wait_until([&] { return captured.text().find("apply_fs") != std::string::npos; }));
  loop.settle();
  EXPECT_EQ(events, Actions{"pill:offline:iniciando"});  // no outcome, no refreshes
  EXPECT_TRUE(recorder_actions().empty());
  EXPECT_FALSE(engine.session);
  // Nothing was left half done: the next start meets the same error again.
  EXPECT_THROW(engine.start(), std::filesystem::filesystem_error);
}

}  // namespace
}  // namespace rewindo::test
