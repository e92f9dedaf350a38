// The engine against the recorder double: status, start, stop, sessions and clips.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "core/text.h"
#include "recorder_fixture.h"

namespace rewindo::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A Unix socket bound at the path; listening or not (a crashed recorder leaves the latter).
class BoundSocket {
 public:
  // The bind creates the socket file at the path and fails if a file is already there, so the path
  // has to be free first. With listening false a client's connect is refused although the file
  // exists.
  BoundSocket(const fs::path& path, bool listening) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address was zeroed above and one byte less than its size is copied, so the path stays
    // null-terminated; a longer path would be cut short.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ADD_FAILURE() << "bind";
    // Nothing here calls accept: the kernel completes up to a few pending connections by itself,
    // which is enough for a connect to succeed.
    if (listening) ::listen(fd_, 4);
  }
  // Closing the descriptor leaves the socket file on disk. Tests rely on this to imitate a crash,
  // and must remove the file before using the path for something else.
  ~BoundSocket() { ::close(fd_); }

 private:
  int fd_ = -1;
};

// A file that cannot be read counts as empty, so a search in it fails the expectation instead of
// throwing.
std::string read_all(const fs::path& file) { return read_text_file(file).value_or(""); }

using EngineTest = RecorderTest;

// Three ways of being down are told apart from a live recorder without running a command, which
// the empty command list at the end proves for all of them together.
TEST_F(EngineTest, StatusSpawnsNothingWhileTheRecorderIsDown) {
  EXPECT_FALSE(engine.status()) << "no socket file";
  {
    BoundSocket stale(paths().gsr_sock, false);
    EXPECT_FALSE(engine.status()) << "a socket nobody listens on";
  }
  // The stale socket's file outlives its object, and a socket file cannot be opened as a stream,
  // so it goes before the plain file is written.
  fs::remove(paths().gsr_sock);
  std::ofstream(paths().gsr_sock) << "not a socket";
  EXPECT_FALSE(engine.status()) << "a plain file";
  EXPECT_TRUE(commands().empty());
}

TEST_F(EngineTest, StatusChecksTheInstallationOncePerMinute) {
  BoundSocket listener(paths().gsr_sock, true);
  request_knob("status", Json::parse(R"({"exit": 1})"));  // whatever listens is no recorder
  EXPECT_FALSE(engine.status());
  EXPECT_FALSE(engine.status());
  const auto argv = commands();
  // One installation check plus one status request for each of the two calls: 1 + 2 = 3. A check
  // that was not remembered would make it 4.
  ASSERT_EQ(argv.size(), 3u);
  EXPECT_EQ(argv[0], (Argv{"flatpak", "info", "com.dec05eba.gpu_screen_recorder"}));
  EXPECT_EQ(requests(), (std::vector<std::string>{"status", "status"}));
}

// A positive answer about the installation is remembered, a negative one is not: the second status
// asks again and so notices an application installed in the meantime.
TEST_F(EngineTest, MissingApplicationMeansNotRunningAndIsCheckedAgain) {
  knobs(Json::parse(R"({"app_missing": true})"));
  BoundSocket listener(paths().gsr_sock, true);
  EXPECT_FALSE(engine.status());
  EXPECT_TRUE(requests().empty());
  request_knob("status", Json::parse(R"({"exit": 0})"));  // installed again
  EXPECT_TRUE(engine.status());
  EXPECT_EQ(commands().size(), 3u) << "info, info, status";
}

TEST_F(EngineTest, StartLaunchesOnceAndStopEndsTheRecorder) {
  ASSERT_TRUE(engine.start());
  const auto argv = commands();
  ASSERT_FALSE(argv.empty());
  // With no socket file the status check inside start spawns nothing, so the launch itself is the
  // first command recorded.
  EXPECT_EQ(argv[0], recorder_command(cfg, folders()));
  EXPECT_EQ(launches(), 1);
  EXPECT_TRUE(engine.status());
  EXPECT_TRUE(engine.start()) << "already running";
  EXPECT_EQ(launches(), 1);
  EXPECT_NE(read_all(paths().gsr_log).find("replay buffer running on DP-1"), std::string::npos);

  // Clearing here leaves just what stop sends: it asks for the status first, then for the stop.
  clear_commands();
  engine.stop();
  EXPECT_EQ(requests(), (std::vector<std::string>{"status", "stop"}));
  EXPECT_TRUE(recorder_pids().empty());
  EXPECT_FALSE(engine.status());
}

TEST_F(EngineTest, StopWithASessionEndsItFirst) {
  ASSERT_TRUE(engine.start_session());
  EXPECT_TRUE(engine.session);
  clear_commands();
  engine.stop();
  // The session has to be closed while the recorder still runs, otherwise its file would not be
  // saved; the single entry in the sessions folder confirms that it was.
  EXPECT_EQ(requests(), (std::vector<std::string>{"stop-replay-recording", "status", "stop"}));
  EXPECT_FALSE(engine.session);
  EXPECT_EQ(std::distance(fs::directory_iterator(folders().sessions), {}), 1);
}

// With the stop request failing and SIGTERM ignored, stop has to go through its last resort.
// Taking at least the grace period shows that the recorder was given its time before being killed.
TEST_F(EngineTest, StopKillsARecorderThatIgnoresSigterm) {
  knobs(Json::parse(R"({"ignore_sigterm": true})"));
  ASSERT_TRUE(engine.start());
  request_knob("stop", Json::parse(R"({"exit": 1})"));  // the polite way fails
  const auto began = Clock::now();
  engine.stop();
  EXPECT_GE(Clock::now() - began, QUICK_ENGINE.grace);
  EXPECT_TRUE(recorder_pids().empty());
}

// An Engine going out of scope leaves its recorder running. A later one finds it through its
// status instead of launching a second, and can stop a process it did not start itself.
TEST_F(EngineTest, AdoptsARecorderStartedEarlier) {
  {
    Engine earlier(cfg, QUICK_ENGINE);
    ASSERT_TRUE(earlier.start());
  }  // the program ended without stopping it
  EXPECT_TRUE(engine.start());
  EXPECT_EQ(launches(), 1);
  engine.stop();
  EXPECT_TRUE(wait_until([] { return recorder_pids().empty(); }, 5s));
}

TEST_F(EngineTest, OverlappingStartsLaunchOneRecorder) {
  // The recorder takes a second to come up, so the second start arrives while the first is still
  // waiting. Without a lock both would see it down and launch.
  knobs(Json::parse(R"({"up_delay": 1})"));
  bool first = false, second = false;
  std::thread a([&] { first = engine.start(); });
  std::thread b([&] { second = engine.start(); });
  a.join();
  b.join();
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
  EXPECT_EQ(launches(), 1);
  EXPECT_EQ(recorder_pids().size(), 1u);
}

// The quit's stop holds the lock while the session is saved; a start from another worker (the
// switch, a setting, the full-screen policy) waits for it meanwhile and then launches nothing.
TEST_F(EngineTest, AfterTheFinalStopNothingIsLaunched) {
  ASSERT_TRUE(engine.start_session());
  // The delay keeps the shutdown inside its locked section long enough for the start below to
  // arrive during it.
  request_knob("stop-replay-recording", Json::parse(R"({"delay": 1})"));
  std::thread quit([&] { engine.shutdown(); });
  // Seeing the request in the log proves that the shutdown has already begun; starting earlier
  // could win the lock and succeed.
  ASSERT_TRUE(wait_until([&] {
    const auto r = requests();
    return std::find(r.begin(), r.end(), "stop-replay-recording") != r.end();
  }));
  const bool waited_start = engine.start();
  quit.join();
  EXPECT_FALSE(waited_start);
  EXPECT_FALSE(engine.start());
  EXPECT_FALSE(engine.toggle_session().outcome.ok);
  EXPECT_FALSE(engine.save_replay(30).ok);
  // The one launch is that of start_session above; neither the waiting start nor the three later
  // calls added another.
  EXPECT_EQ(launches(), 1);
  EXPECT_TRUE(recorder_pids().empty());
}

// Two quick presses of the session key: the second decides once the first is done, so it stops
// the session the first one started.
TEST_F(EngineTest, TwoQuickTogglesStartOneSessionAndStopIt) {
  ASSERT_TRUE(engine.start());
  // Half a second of delay makes the two toggles overlap. If both decided before either finished,
  // there would be two start requests and no stop.
  request_knob("start-replay-recording", Json::parse(R"({"delay": 0.5})"));
  SessionToggle first, second;
  std::thread a([&] { first = engine.toggle_session(); });
  std::thread b([&] { second = engine.toggle_session(); });
  a.join();
  b.join();
  EXPECT_TRUE(first.outcome.ok) << first.outcome.text;
  EXPECT_TRUE(second.outcome.ok) << second.outcome.text;
  // Which thread gets in first is up to the scheduler, so the test asks that one started and the
  // other stopped, not which.
  EXPECT_NE(first.starting, second.starting);
  const auto r = requests();
  EXPECT_EQ(std::count(r.begin(), r.end(), "start-replay-recording"), 1);
  EXPECT_EQ(std::count(r.begin(), r.end(), "stop-replay-recording"), 1);
  EXPECT_FALSE(engine.session);
  EXPECT_EQ(std::distance(fs::directory_iterator(folders().sessions), {}), 1);
}

TEST_F(EngineTest, LogIsDroppedOnlyAboveFiveMebibytes) {
  struct Case {
    std::uintmax_t size;
    bool kept;
  };
  // The limit is 5 * 1024 * 1024 = 5242880 bytes: a log of exactly that size is kept, one byte
  // more is dropped.
  for (const Case c : {Case{5242880, true}, Case{5242881, false}}) {
    std::ofstream(paths().gsr_log, std::ios::trunc).close();
    fs::resize_file(paths().gsr_log, c.size);
    ASSERT_TRUE(engine.start());
    // A kept log is appended to and so grows past its initial size; a dropped one holds just the
    // new recorder's few lines and is far smaller.
    EXPECT_EQ(fs::file_size(paths().gsr_log) > c.size, c.kept) << c.size;
    EXPECT_NE(read_all(paths().gsr_log).find("replay buffer running"), std::string::npos);
    // Without this stop the next round would find the recorder running and return before looking
    // at the log.
    engine.stop();
  }
}

// Binding to a path that exists fails even when nobody listens there, so start has to clear the
// leftover file before it launches.
TEST_F(EngineTest, StaleSocketIsRemovedBeforeTheLaunch) {
  { BoundSocket crashed(paths().gsr_sock, false); }
  ASSERT_TRUE(fs::exists(paths().gsr_sock));
  EXPECT_TRUE(engine.start()) << "the new recorder could bind its socket";
}

TEST_F(EngineTest, RecorderThatNeverAnswers) {
  knobs(Json::parse(R"({"recorder": "fail"})"));
  const auto began = Clock::now();
  // The save finds no recorder and tries to start one; when the budget runs out, the failed start
  // is what the caller is told.
  const RecorderResult r = engine.save_replay(30);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "motor não iniciou");
  EXPECT_GE(Clock::now() - began, QUICK_ENGINE.budget) << "the whole start budget";
  EXPECT_NE(read_all(paths().gsr_log).find("failed to capture monitor DP-1"), std::string::npos);
}

TEST_F(EngineTest, LaunchErrorsReachTheCaller) {
  // The bad bit rate makes start throw while building the command, before any launch. It is set
  // right again below so that the second exception can come from the missing flatpak alone.
  test::store_raw(cfg, keys::BITRATE_MBPS, "fast");
  EXPECT_THROW(engine.start(), std::invalid_argument);
  EXPECT_EQ(launches(), 0);
  cfg.set(keys::BITRATE_MBPS, 20);
  sandbox.remove("flatpak");
  EXPECT_THROW(engine.start(), std::runtime_error);
}

TEST_F(EngineTest, SaveReplayRestartsTheRecorderThenSaves) {
  // A recorder that was down has nothing buffered yet, so the first save brings it up and reports
  // failure with a request to retry, leaving no clip behind.
  const RecorderResult first = engine.save_replay(30);
  EXPECT_FALSE(first.ok);
  EXPECT_EQ(first.text, "replay reiniciado; tente de novo em alguns segundos");
  EXPECT_FALSE(first.path);
  EXPECT_EQ(std::distance(fs::directory_iterator(folders().clips), {}), 0);

  const RecorderResult second = engine.save_replay(30);
  ASSERT_TRUE(second.ok) << second.text;
  ASSERT_TRUE(second.path);
  EXPECT_EQ(second.text, *second.path);
  EXPECT_EQ(fs::path(*second.path).parent_path(), folders().clips);
  EXPECT_TRUE(starts_with(fs::path(*second.path).filename().string(), "Replay_"));
  EXPECT_GT(fs::file_size(*second.path), 0u);
  EXPECT_EQ(commands().back(),
            (Argv{"flatpak", "run", "--command=gsr-cli", "com.dec05eba.gpu_screen_recorder", "-ipc",
                  paths().gsr_sock.string(), "save-replay", "30"}));
}

TEST_F(EngineTest, SaveReplayAnswers) {
  ASSERT_TRUE(engine.start());
  struct Case {
    const char* behaviour;
    bool ok;
    std::string text;  // exact, or "" with path_expected for a recorder path
    bool path_expected;
  };
  // On failure stderr wins over stdout and is trimmed: " disk full \n" gives "disk full" and
  // "partial" is ignored. Stdout serves when stderr is empty. A stderr of blanks still counts as
  // given, so it trims to an empty text. On success a missing path is still a success.
  const Case cases[] = {
      {R"({"lines_before": ["encoding", "flushing"]})", true, "", true},
      {R"({"no_path": true})", true, "", false},
      {R"({"exit": 1, "stderr": " disk full \n", "stdout": "partial"})", false, "disk full", false},
      {R"({"exit": 1, "stdout": "\nonly stdout\n"})", false, "only stdout", false},
      {R"({"exit": 2})", false, "falha ao salvar", false},
      {R"({"exit": 1, "stderr": "  \n"})", false, "", false},
  };
  for (const auto& c : cases) {
    request_knob("save-replay", Json::parse(c.behaviour));
    const RecorderResult r = engine.save_replay(30);
    EXPECT_EQ(r.ok, c.ok) << c.behaviour;
    EXPECT_EQ(r.path.has_value(), c.path_expected) << c.behaviour;
    if (c.path_expected) {
      EXPECT_TRUE(fs::exists(*r.path)) << r.text;
      EXPECT_EQ(r.text, *r.path);
    } else {
      EXPECT_EQ(r.text, c.text) << c.behaviour;
    }
  }
}

TEST_F(EngineTest, SaveAsksAListeningRecorderAtOnce) {
  ASSERT_TRUE(engine.start());
  const size_t before = requests().size();
  ASSERT_TRUE(engine.save_replay(30).ok);
  const auto after = requests();
  // Only the requests after the start are compared: no status precedes the save, so a healthy
  // recorder is asked without a delay.
  EXPECT_EQ(std::vector<std::string>(after.begin() + before, after.end()),
            std::vector<std::string>{"save-replay"});
}

// A failed save alone is no reason to restart; the status is asked next, and its failure too is
// what gets the recorder replaced.
TEST_F(EngineTest, AFailedSaveFromAListenerThatDoesNotAnswerRestartsTheRecorder) {
  ASSERT_TRUE(engine.start());
  Json k = Json::object();
  k["requests"]["save-replay"] = Json::parse(R"({"exit": 1, "stderr": "no answer"})");
  k["requests"]["status"] = Json::parse(R"({"exit": 1})");
  knobs(k);
  const int launched = launches();
  // The failing answers must last until the relaunch, then end, or the new recorder would also
  // look dead and the start would use up its budget.
  std::thread heal([&] {  // the new recorder answers again once it is launched
    wait_until([&] { return launches() > launched; }, 20s);
    knobs(Json::object());
  });
  const RecorderResult r = engine.save_replay(30);
  heal.join();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "replay reiniciado; tente de novo em alguns segundos");
  EXPECT_EQ(launches(), launched + 1);
}

TEST_F(EngineTest, SlowStatusCountsAsNotRunning) {
  ASSERT_TRUE(engine.start());
  // The answer would come after 8 s, yet status returns in under 6, so it gives up by itself and
  // reports the recorder as down.
  request_knob("status", Json::parse(R"({"delay": 8})"));
  const auto began = Clock::now();
  EXPECT_FALSE(engine.status());
  EXPECT_LT(Clock::now() - began, 6s);
  knobs(Json::object());
}

TEST_F(EngineTest, SessionToggledTwice) {
  const RecorderResult started = engine.toggle_session().outcome;
  EXPECT_TRUE(started.ok);
  EXPECT_EQ(started.text, "gravando sessão");
  // The path is known when the session ends, so the start reports none and the stop does.
  EXPECT_FALSE(started.path);
  EXPECT_TRUE(engine.session);
  EXPECT_EQ(engine.last_session_error(), "");

  const RecorderResult stopped = engine.toggle_session().outcome;
  EXPECT_TRUE(stopped.ok);
  EXPECT_EQ(stopped.text, "sessão salva");
  ASSERT_TRUE(stopped.path);
  EXPECT_EQ(fs::path(*stopped.path).parent_path(), folders().sessions);
  EXPECT_TRUE(starts_with(fs::path(*stopped.path).filename().string(), "Video_"));
  EXPECT_FALSE(engine.session);
}

TEST_F(EngineTest, FailedSessionStarts) {
  ASSERT_TRUE(engine.start());
  struct Case {
    const char* behaviour;
    std::string message, logged;
  };
  // The user's message and the log differ for blank output: " \n\t" becomes "erro desconhecido"
  // for the user, while the log line ends after its prefix.
  const Case cases[] = {
      {R"({"exit": 1})", "falha ao iniciar sessão: falha", "session start error: falha"},
      {R"({"exit": 1, "stderr": " \n\t"})", "falha ao iniciar sessão: erro desconhecido",
       "session start error: "},
      {R"({"exit": 3, "stdout": "no encoder\n"})", "falha ao iniciar sessão: no encoder",
       "session start error: no encoder"},
  };
  for (const auto& c : cases) {
    // Removing the log each round lets the check for exactly one line hold for every case.
    fs::remove(paths().app_log);
    request_knob("start-replay-recording", Json::parse(c.behaviour));
    const RecorderResult r = engine.toggle_session().outcome;
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, c.message);
    EXPECT_FALSE(engine.session);
    const auto lines = read_lines(paths().app_log);
    ASSERT_EQ(lines.size(), 1u);
    // The first 11 characters come before the message and are skipped.
    EXPECT_EQ(lines[0].substr(11), c.logged);
  }
}

// One slow answer of a busy recorder (a game loading, a long save) must not cost its buffer.
TEST_F(EngineTest, ABusyRecorderIsWaitedForAndKept) {
  Engine patient(cfg, {.poll = QUICK_ENGINE.poll, .grace = QUICK_ENGINE.grace});  // a 20 s budget
  ASSERT_TRUE(patient.start());
  // Nine seconds is longer than one status call waits, so the toggle has to ask again within its
  // budget; giving up at the first silence would launch a second recorder.
  knobs(Json::parse(R"({"hold_status": 9})"));
  const auto began = Clock::now();
  const RecorderResult r = patient.toggle_session().outcome;
  EXPECT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "gravando sessão");
  EXPECT_GE(Clock::now() - began, 8s);
  EXPECT_EQ(launches(), 1);
  EXPECT_EQ(recorder_pids().size(), 1u);
  patient.stop();
}

TEST_F(EngineTest, ARecorderSilentForTheWholeBudgetIsReplaced) {
  Engine quick(cfg, {.poll = 250ms, .budget = 3s, .grace = QUICK_ENGINE.grace});
  ASSERT_TRUE(quick.start());
  // A silence of 600 s far outlasts the 3 s budget, so waiting cannot help and the recorder is
  // replaced: one launch from start, one from the session.
  knobs(Json::parse(R"({"hold_status": 600})"));
  EXPECT_TRUE(quick.start_session());
  EXPECT_EQ(launches(), 2);
  EXPECT_EQ(recorder_pids().size(), 1u) << "the silent one was ended";
  quick.stop();
}

TEST_F(EngineTest, SessionStartWhenTheRecorderCannotComeUp) {
  knobs(Json::parse(R"({"recorder": "fail"})"));
  Engine quick(cfg, {.poll = 250ms, .budget = 1s, .grace = QUICK_ENGINE.grace});
  const RecorderResult r = quick.toggle_session().outcome;
  EXPECT_FALSE(r.ok);
  // The reason from the failed start is put behind the session's own prefix.
  EXPECT_EQ(r.text, "falha ao iniciar sessão: motor não iniciou");
}

TEST_F(EngineTest, EndingASessionWithoutASessionRunsNothing) {
  EXPECT_FALSE(engine.end_session());
  EXPECT_TRUE(commands().empty());
}

// The session flag is cleared even when the stop fails, so the next toggle starts a new session
// instead of repeating a stop that cannot succeed.
TEST_F(EngineTest, FailedSessionStopStillEndsTheSession) {
  ASSERT_TRUE(engine.start_session());
  request_knob("stop-replay-recording", Json::parse(R"({"exit": 1, "stderr": "encoder lost"})"));
  const RecorderResult r = engine.toggle_session().outcome;
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "encoder lost");
  EXPECT_FALSE(r.path);
  EXPECT_FALSE(engine.session);
}

}  // namespace
}  // namespace rewindo::test
