#include "fullscreen/status_refresh.h"
#include "fullscreen/status_view.h"
#include "policy_fixture.h"

namespace rewindo::test {
namespace {

const std::string WAITING_DETAIL = "inicia com jogo/programa em tela cheia • F8 força";

TEST(StatusView, RenderFollowsProbeSettingAndFullScreen) {
  Config cfg;
  cfg.set(keys::MONITOR, "DP-1");
  const std::string running_detail = "30s • 60fps • H.264 • 20 Mbps • DP-1";
  struct Case {
    std::optional<bool> alive;
    bool auto_replay;
    std::optional<bool> fs_active;
    StatusView expected;
  } const cases[] = {
      // Before the first probe the recorder counts as not running.
      {std::nullopt,
       true,
       std::nullopt,
       {PillState::Waiting, "aguardando tela cheia", WAITING_DETAIL, true}},
      {false, true, false, {PillState::Waiting, "aguardando tela cheia", WAITING_DETAIL, true}},
      {std::nullopt, true, true, {PillState::Offline, "parado", "replay desligado", false}},
      {false, false, false, {PillState::Offline, "parado", "replay desligado", false}},
      {true, true, false, {PillState::Online, "replay ativo", running_detail, false}},
      {true, false, std::nullopt, {PillState::Online, "replay ativo", running_detail, false}},
  };
  for (const auto& c : cases) {
    cfg.set(keys::AUTO_REPLAY, c.auto_replay);
    const StatusView v = render_status(c.alive, cfg, c.fs_active);
    SCOPED_TRACE(c.expected.pill_text + (c.alive ? std::to_string(*c.alive) : "?"));
    EXPECT_EQ(v.pill, c.expected.pill);
    EXPECT_EQ(v.pill_text, c.expected.pill_text);
    EXPECT_EQ(v.detail, c.expected.detail);
    EXPECT_EQ(v.switch_off, c.expected.switch_off);
  }
}

// Uploads waiting for the game in front say so after whatever the replay shows.
TEST(StatusView, PausedUploadsJoinTheDetailLine) {
  Config cfg;
  EXPECT_EQ(render_status(true, cfg, true, true).detail,
            "30s • 60fps • H.264 • 20 Mbps • auto • envios pausados (jogo em tela cheia)");
  EXPECT_EQ(render_status(std::nullopt, cfg, false, true).detail,
            WAITING_DETAIL + " • envios pausados (jogo em tela cheia)");
}

// The key that forces the replay is the clip key bound, if any.
TEST(StatusView, WaitingNamesTheClipKeyBound) {
  Config cfg;
  EXPECT_EQ(render_status(false, cfg, false, false, false, {"Ctrl+Alt+1", "", ""}).detail,
            "inicia com jogo/programa em tela cheia • Ctrl+Alt+1 força");
  EXPECT_EQ(render_status(false, cfg, false, false, false, {"", "F9", "F7"}).detail,
            "inicia com jogo/programa em tela cheia");
}

// A clip that takes long to save says so in the pill; the rest of the view stays.
TEST(StatusView, ASlowSaveShowsInThePill) {
  Config cfg;
  const StatusView view = render_status(true, cfg, true, false, true);
  EXPECT_EQ(view.pill_text, "salvando…");
  EXPECT_EQ(view.pill, PillState::Online);
  EXPECT_EQ(view.detail, render_status(true, cfg, true).detail);
}

TEST(StatusView, AutoReplayMissingCountsAsOn) {
  Config cfg(Json::object());
  EXPECT_EQ(render_status(false, cfg, false).pill, PillState::Waiting);
  EXPECT_EQ(replay_detail(cfg), "30s • 60fps • H.264 • 20 Mbps • auto");
}

TEST(StatusView, DetailLine) {
  struct Case {
    Json settings;
    std::string detail;
  } const cases[] = {
      {{{"monitor", "DP-1"}}, "30s • 60fps • H.264 • 20 Mbps • DP-1"},
      {{{"codec", "hevc"}, {"monitor", ""}}, "30s • 60fps • H.265 (HEVC) • 20 Mbps • auto"},
      {{{"codec", "av1"}, {"buffer", 120}, {"fps", 30}, {"bitrate_mbps", 12.5}},
       "120s • 30fps • av1 • 12 Mbps • auto"},
      // What the recorder gets, not what the file holds.
      {{{"buffer", 100000}, {"fps", 1000}, {"bitrate_mbps", -5}, {"monitor", "DP-1"}},
       "600s • 60fps • H.264 • 5 Mbps • DP-1"},
  };
  for (const auto& c : cases) {
    Json values = defaults();
    values.update(c.settings);  // as a settings file may hold them
    const Config cfg(values);
    EXPECT_EQ(replay_detail(cfg), c.detail);
  }
}

TEST(StatusView, FirstDecisionWaitingAndPillClasses) {
  const StatusView v = first_decision_waiting();
  EXPECT_EQ(v.pill, PillState::Waiting);
  EXPECT_EQ(v.pill_text, "aguardando tela cheia");
  EXPECT_EQ(v.detail, "inicia com jogo/programa em tela cheia");
  EXPECT_TRUE(v.switch_off);
  EXPECT_STREQ(pill_class(PillState::Online), "online");
  EXPECT_STREQ(pill_class(PillState::Offline), "offline");
  EXPECT_STREQ(pill_class(PillState::Waiting), "waiting");
}

TEST(StatusProbe, OneProbeAtATimeAndTheSwitchMovesOnlyOnChange) {
  StatusProbe p;
  EXPECT_EQ(p.last_status(), std::nullopt);
  EXPECT_TRUE(p.begin_probe());
  EXPECT_FALSE(p.begin_probe());  // a tick during the probe only redraws
  EXPECT_TRUE(p.probe_running());

  // The first finished probe always counts as a change.
  EXPECT_EQ(p.probe_done(false), false);
  EXPECT_FALSE(p.probe_running());
  EXPECT_EQ(p.last_status(), false);

  struct Step {
    bool alive;
    std::optional<bool> switch_to;
  } const steps[] = {{false, std::nullopt}, {true, true}, {true, std::nullopt}, {false, false}};
  for (const auto& s : steps) {
    ASSERT_TRUE(p.begin_probe());
    EXPECT_EQ(p.probe_done(s.alive), s.switch_to);
    EXPECT_EQ(p.last_status(), s.alive);
  }
}

// The switch turned off by a settings re-apply follows the next probe, also when the recorder
// restarted between two probes and so seems never to have stopped; afterwards only changes
// move it again.
TEST(StatusProbe, TheSwitchFollowsTheFirstProbeAfterAReapply) {
  for (const bool restarted : {true, false}) {
    StatusProbe p;
    p.begin_probe();
    ASSERT_EQ(p.probe_done(true), true);
    p.resync();  // the re-apply sets the switch off
    p.begin_probe();
    EXPECT_EQ(p.probe_done(restarted), restarted);
    p.begin_probe();
    EXPECT_EQ(p.probe_done(restarted), std::nullopt);
  }
}

// A status round as the window runs it: probe on a worker, then the done transition and a
// redraw with the new answer.
struct RoundOutcome {
  std::optional<bool> switch_to;
  StatusView view;
};

RoundOutcome status_round(StatusProbe& probe, Engine& engine, const Config& cfg,
                          const ForegroundState& fg) {
  EXPECT_TRUE(probe.begin_probe());
  bool alive = false;
  std::thread worker([&] { alive = probe_recorder(engine) == Engine::Probe::Up; });
  worker.join();
  return {probe.probe_done(alive), render_status(alive, cfg, fg.fs_active())};
}

TEST_F(PolicyTest, RecorderStartedByAClipWhileWaitingTurnsTheDisplayToRunning) {
  fg.set_fs_active(false);
  StatusProbe probe;
  const RoundOutcome waiting = status_round(probe, engine, cfg, fg);
  EXPECT_EQ(waiting.switch_to, false);
  EXPECT_EQ(waiting.view.pill, PillState::Waiting);
  EXPECT_TRUE(waiting.view.switch_off);

  // A clip request while waiting starts the recorder (and saves nothing this time).
  EXPECT_EQ(engine.save_replay(30).text, "replay reiniciado; tente de novo em alguns segundos");
  const RoundOutcome running = status_round(probe, engine, cfg, fg);
  EXPECT_EQ(running.switch_to, true);
  EXPECT_EQ(running.view.pill, PillState::Online);
  EXPECT_EQ(running.view.pill_text, "replay ativo");
  EXPECT_EQ(running.view.detail, "30s • 60fps • H.264 • 20 Mbps • DP-1");
  EXPECT_FALSE(running.view.switch_off);
}

// Every two seconds a redraw and a probe on a worker, whose answer is drawn and moves the
// switch only when it changed.
TEST_F(PolicyTest, TheStatusIsProbedAndDrawnEveryTwoSeconds) {
  using namespace std::chrono_literals;
  StatusRefresh status(
      engine, cfg, fg, [] { return StatusRefresh::Activity{}; }, policy, loop, loop);
  status.refresh_regularly();
  loop.pass_time(1500ms);
  EXPECT_EQ(count("show_status"), 0);
  loop.pass_time(1s);
  EXPECT_GE(count("show_status"), 1);  // the redraw; the probe runs, and may have answered already
  run_until_count("set_switch", 1);
  EXPECT_EQ(count("show_status"), 2);  // its answer
  loop.pass_time(2s);
  run_until_count("show_status", 4);
  EXPECT_EQ(count("set_switch"), 1);  // the same answer
}

// A failing status is no recorder; one that never comes is a busy recorder, not a dead one.
TEST_F(PolicyTest, FailingOrTimedOutStatusCountsAsNotRunning) {
  ASSERT_TRUE(engine.start());
  ASSERT_EQ(probe_recorder(engine), Engine::Probe::Up);
  const std::pair<Json, Engine::Probe> cases[] = {
      {Json{{"exit", 1}, {"stderr", "erro"}}, Engine::Probe::Down},
      {Json{{"delay", 6}}, Engine::Probe::Busy}};
  for (const auto& [answer, found] : cases) {
    knobs({{"requests", {{"status", answer}}}});
    EXPECT_EQ(probe_recorder(engine), found) << answer.dump();
  }
}

}  // namespace
}  // namespace rewindo::test
