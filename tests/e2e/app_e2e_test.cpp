// The real program as a user meets it: start, single instance, the control client, the
// global keys and quitting.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "control/app_exec.h"
#include "core/log.h"
#include "core/text.h"
#include "core/unique_fd.h"
#include "e2e/app_fixture.h"

namespace rewindo::test {
namespace {

using namespace std::chrono_literals;

TEST_F(AppTest, RefusesToStartWithoutTheRecorder) {
  sandbox.remove("flatpak");
  const auto r = run_rewindo({});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out,
            "GPU Screen Recorder não encontrado. flatpak install flathub "
            "com.dec05eba.gpu_screen_recorder\n");
  EXPECT_TRUE(wait_notified("Rewindo", "Instale o GPU Screen Recorder (flatpak) primeiro"));
  EXPECT_FALSE(fs::exists(paths().cache));
}

TEST_F(AppTest, ControlClientExitStatuses) {
  EXPECT_EQ(run_rewindo({"--action", "clip"}).exit_code, 1);  // nobody listens
  EXPECT_EQ(run_rewindo({"--action"}).exit_code, 1);          // no text
  start_app();
  EXPECT_EQ(run_rewindo({"--action"}).exit_code, 1);
  EXPECT_EQ(run_rewindo({"--minimized", "--action", "clip"}).exit_code, 0);
  EXPECT_EQ(run_rewindo({"--action", "--minimized"}).exit_code, 0);  // delivered, ignored
  EXPECT_TRUE(wait_until([&] {
    const auto r = recorder_requests();
    return std::count(r.begin(), r.end(), "status") > 0;
  }));
}

TEST_F(AppTest, AShowRequestDuringStartUpDoesNotKillTheNewInstance) {
  ProcessOptions o;
  o.output = Output::AppendToFile;
  o.output_file = state.path() / "app.out";
  app = spawn_process({exe().string()}, o);
  // A second instance can ask for the window as soon as the process id is published, which is
  // long before the window exists: ask over and over until the control socket is up.
  const std::string pid = std::to_string(app->pid());
  ASSERT_TRUE(wait_until([&] { return read_text_file(paths().pid_file) == pid; }, 20s));
  while (!fs::exists(paths().control_sock) && !app->has_exited()) {
    ::kill(app->pid(), SIGUSR1);
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_FALSE(app->has_exited());
  EXPECT_TRUE(wait_until([&] { return visible_windows().size() == 1; }, 10s));
  EXPECT_FALSE(app->has_exited());
}

// Our hot-key daemons, found by the configuration they run on.
std::vector<pid_t> daemons() {
  return own_processes([](const Argv& args) {
    return !args.empty() && base_name(args[0]) == "xbindkeys" &&
           std::find(args.begin(), args.end(), paths().xbindkeysrc.string()) != args.end();
  });
}

// A session manager may end us at any moment of the start-up: each such signal becomes the
// orderly quit.
TEST_F(AppTest, ATerminationDuringStartUpIsAnOrderlyQuit) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    ProcessOptions o;
    o.output = Output::AppendToFile;
    o.output_file = state.path() / "app.out";
    app = spawn_process({exe().string(), "--minimized"}, o);
    const std::string pid = std::to_string(app->pid());
    ASSERT_TRUE(wait_until([&] { return read_text_file(paths().pid_file) == pid; }, 20s));
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!app->has_exited() && std::chrono::steady_clock::now() < deadline) {
      ::kill(app->pid(), sig);
      std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(app->has_exited());
    EXPECT_EQ(app->exit_code(), 0) << app_output();
    EXPECT_FALSE(fs::exists(paths().control_sock));
    EXPECT_TRUE(wait_until([] { return daemons().empty(); }, 5s));
  }
}

TEST_F(AppTest, TheHotKeyDaemonEndsWithAKilledProgram) {
  start_app({"--minimized"});
  ASSERT_TRUE(wait_until([] { return daemons().size() == 1; }));
  ::kill(app->pid(), SIGKILL);
  ASSERT_TRUE(app->wait_for(10s));
  EXPECT_TRUE(wait_until([] { return daemons().empty(); }, 5s));
}

TEST_F(AppTest, ActionTextsAreTrimmedAndMatchedExactly) {
  start_app();
  const fs::path clip = library() / "Clipes" / "Replay_x.mp4";
  std::ofstream(clip) << "clip";
  EXPECT_EQ(run_rewindo({"--action", "CLIP"}).exit_code, 0);
  EXPECT_EQ(run_rewindo({"--action", "clipx"}).exit_code, 0);
  // A path outside the library folders is refused, whatever the mode.
  EXPECT_EQ(
      run_rewindo({"--action", "delete:both:/home/u/Videos/Rewindo/Clipes/a:b.mp4"}).exit_code, 0);
  EXPECT_EQ(run_rewindo({"--action", "delete:/only/path.mp4"}).exit_code, 0);
  EXPECT_EQ(run_rewindo({"--action", "delete:local:" + clip.string()}).exit_code, 0);
  EXPECT_EQ(run_rewindo({"--action", "view:/a.mp4"}).exit_code, 0);
  EXPECT_EQ(run_rewindo({"--action", "  screenshot\n"}).exit_code, 0);
  ASSERT_TRUE(wait_until([&] { return !fs::is_empty(library() / "Screenshots"); }, 20s));
  EXPECT_TRUE(wait_notified("Apagado", "Replay_x.mp4 (local)"));
  EXPECT_FALSE(fs::exists(clip));
  EXPECT_TRUE(wait_notified("Nuvem", "nenhum destino"));  // the view, with no destination
  const auto log = read_lines(paths().app_log);
  ASSERT_EQ(log.size(), 4u);
  EXPECT_NE(log[0].find("] control delete mode=both path=/home/u/Videos/Rewindo/Clipes/a:b.mp4"),
            std::string::npos);
  EXPECT_NE(log[1].find("] control delete refused: /home/u/Videos/Rewindo/Clipes/a:b.mp4"),
            std::string::npos);
  EXPECT_NE(log[2].find("] control delete error: "), std::string::npos);
  EXPECT_NE(log[3].find("] control delete mode=local path=" + clip.string()), std::string::npos);
  // Neither the capitals nor the longer word asked the recorder for anything.
  const auto requests = recorder_requests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "save-replay"), 0);
}

TEST_F(AppTest, StartWritesItsFilesAndShowsItsWindow) {
  start_app();
  EXPECT_EQ(read_text_file(paths().pid_file), std::to_string(app->pid()));
  for (const char* sub : {"Clipes", "Sessoes", "Screenshots"})
    EXPECT_TRUE(fs::is_directory(library() / sub)) << sub;
  EXPECT_EQ(fs::status(paths().control_sock).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(paths().cache).permissions() & fs::perms::all, fs::perms::owner_all);

  // The entry is written once the window is up, so it may still be on its way.
  std::vector<std::string> autostart;
  EXPECT_TRUE(wait_until([&] { return (autostart = read_lines(paths().autostart)).size() == 8; }));
  ASSERT_EQ(autostart.size(), 8u);
  EXPECT_EQ(autostart[0], "[Desktop Entry]");
  EXPECT_EQ(autostart[4], "Exec=" + shell_quote(exe().string()) + " --minimized");
  EXPECT_EQ(autostart[5], "Icon=" + (build_dir() / "icon.png").string());

  const auto windows = visible_windows();
  ASSERT_EQ(windows.size(), 1u);
  const auto props = tool({"xprop", "-id", windows[0], "WM_CLASS", "WM_NAME"});
  EXPECT_NE(props.out.find("WM_CLASS(STRING) = \"rewindo\", \"Rewindo\""), std::string::npos)
      << props.out;
  EXPECT_NE(props.out.find("WM_NAME(STRING) = \"Rewindo\""), std::string::npos) << props.out;
}

TEST_F(AppTest, AnExistingAutostartEntryIsNeverRewritten) {
  fs::create_directories(paths().autostart.parent_path());
  std::ofstream(paths().autostart) << "user edited";
  start_app({"--minimized"});
  EXPECT_EQ(read_text_file(paths().autostart), "user edited");
}

TEST_F(AppTest, SecondStartBringsTheHiddenWindowBack) {
  start_app({"--minimized"});
  EXPECT_TRUE(visible_windows().empty());
  const auto second = run_rewindo({});
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_TRUE(wait_until([&] { return visible_windows().size() == 1; }, 10s));
  EXPECT_FALSE(app->has_exited());
  EXPECT_EQ(read_text_file(paths().pid_file), std::to_string(app->pid()));
}

TEST_F(AppTest, SecondStartWithAGarbledPidFileLeavesTheFirstAlone) {
  start_app({"--minimized"});
  write_file_atomic(paths().pid_file, "not a pid");
  EXPECT_EQ(run_rewindo({}).exit_code, 0);
  EXPECT_FALSE(app->has_exited());
}

// app.pid names a program of the user's that is not Rewindo (a stale file, or one read while
// the instance holding the lock has not yet written its own id): it is left alone.
TEST_F(AppTest, ASecondStartSignalsNoStranger) {
  fs::create_directories(paths().cache);
  const UniqueFd lock(::open(paths().lock_file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_EQ(::flock(lock.get(), LOCK_EX | LOCK_NB), 0);
  ProcessOptions quiet;
  quiet.output = Output::Discard;
  const auto stranger = spawn_process({"/bin/sleep", "60"}, quiet);
  write_file_atomic(paths().pid_file, std::to_string(stranger->pid()));

  const auto second = run_rewindo({});
  EXPECT_EQ(second.exit_code, 0);
  const std::string message = "o Rewindo já está aberto, mas não foi possível mostrar a janela";
  EXPECT_EQ(second.err, "rewindo: " + message + "\n");
  EXPECT_TRUE(wait_notified("Rewindo", message));
  EXPECT_FALSE(stranger->wait_for(500ms)) << "SIGUSR1 ends a program that does not handle it";
  stranger->terminate(1s);
}

// A state file of a few hundred thousand nested brackets reads as a broken one: the program
// starts on defaults, runs past the uploader's first look at the queue, and leaves the files be.
TEST_F(AppTest, DeeplyNestedStateFilesReadAsBroken) {
  const std::string deep = std::string(300000, '[') + std::string(300000, ']');
  const std::map<fs::path, std::string> files = {
      {paths().cfg_file, R"({"base_dir": ")" + library().string() + R"(", "x": )" + deep + "}"},
      {paths().queue_file, deep},
      {paths().uploaded_file, R"({"/v/a.mp4": )" + deep + "}"},
  };
  fs::create_directories(paths().cache);
  for (const auto& [file, text] : files) write_file_atomic(file, text);
  start_app();
  std::this_thread::sleep_for(4s);
  EXPECT_EQ(run_rewindo({"--action", "screenshot"}).exit_code, 0);
  const fs::path shots = paths().home / "Videos" / "Rewindo" / "Screenshots";  // the default
  EXPECT_TRUE(wait_until([&] { return fs::exists(shots) && !fs::is_empty(shots); }, 20s));
  EXPECT_EQ(stop_app(), 0) << app_output();
  for (const auto& [file, text] : files) EXPECT_EQ(read_text_file(file), text) << file;
}

TEST_F(AppTest, ClosingTheWindowHidesItAndKeepsServing) {
  start_app();
  tool({"wmctrl", "-c", "Rewindo"});  // the window manager's close button
  EXPECT_TRUE(wait_until([&] { return visible_windows().empty(); }, 10s));
  EXPECT_FALSE(app->has_exited());
  EXPECT_EQ(run_rewindo({"--action", "screenshot"}).exit_code, 0);
  EXPECT_TRUE(wait_until([&] { return !fs::is_empty(library() / "Screenshots"); }, 20s));
}

TEST_F(AppTest, GlobalKeysSaveClipsRunSessionsAndTakeScreenshots) {
  start_app();
  // The daemon is started right after the window: give it time to grab the keys.
  ASSERT_TRUE(wait_until([] { return !daemons().empty(); }, 10s));
  std::this_thread::sleep_for(1s);
  auto press = [&](const char* key) { tool({"xdotool", "key", key}); };

  press("F8");  // nothing runs yet: the recorder starts and the clip is refused
  ASSERT_TRUE(wait_notified("Falha ao salvar clipe",
                            "replay reiniciado; tente de novo em alguns segundos"));
  press("F8");
  ASSERT_TRUE(wait_until([&] { return !fs::is_empty(library() / "Clipes"); }, 20s));
  const auto clip = fs::directory_iterator(library() / "Clipes")->path().filename().string();
  EXPECT_TRUE(wait_notified("Clipe salvo", clip));

  press("F9");
  EXPECT_TRUE(wait_notified("Sessão", "gravando sessão"));
  press("F9");
  ASSERT_TRUE(wait_until([&] { return !fs::is_empty(library() / "Sessoes"); }, 20s));
  const auto session = fs::directory_iterator(library() / "Sessoes")->path().filename().string();
  EXPECT_TRUE(wait_notified("Sessão", session));

  press("F7");
  ASSERT_TRUE(wait_until([&] { return !fs::is_empty(library() / "Screenshots"); }, 20s));
  const auto shot = fs::directory_iterator(library() / "Screenshots")->path();
  EXPECT_TRUE(std::regex_match(shot.filename().string(),
                               std::regex(R"(Screenshot_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.png)")));
  EXPECT_TRUE(wait_notified("Screenshot salvo", shot.filename().string()));
  const auto probe = tool({"ffprobe", "-v", "error", "-show_entries", "stream=width,height", "-of",
                           "csv=p=0", shot.string()});
  EXPECT_EQ(probe.out, "1280,720\n");
}

TEST_F(AppTest, TerminationStopsEverythingAndExitsCleanly) {
  start_app();
  EXPECT_EQ(run_rewindo({"--action", "session"}).exit_code, 0);
  ASSERT_TRUE(wait_notified("Sessão", "gravando sessão"));
  const auto daemons = tool({"pgrep", "-f", "xbindkeys -f " + paths().xbindkeysrc.string()});
  ASSERT_FALSE(daemons.out.empty());

  EXPECT_EQ(stop_app(), 0);
  EXPECT_FALSE(fs::exists(paths().control_sock));
  const auto requests = recorder_requests();
  const auto stop_rec = std::find(requests.begin(), requests.end(), "stop-replay-recording");
  ASSERT_NE(stop_rec, requests.end());
  EXPECT_NE(std::find(stop_rec, requests.end(), "stop"), requests.end());
  EXPECT_TRUE(tool({"pgrep", "-f", "xbindkeys -f " + paths().xbindkeysrc.string()}).out.empty());
  EXPECT_EQ(run_rewindo({"--action", "clip"}).exit_code, 1);
}

}  // namespace
}  // namespace rewindo::test

namespace rewindo::test {
namespace {

using namespace std::chrono_literals;

TEST_F(CloudAppTest, AQueueLeftByAnEarlierRunIsUploadedAfterTheStart) {
  fs::create_directories(library() / "Clipes");
  const fs::path clip = library() / "Clipes" / "Replay_left.mp4";
  std::ofstream(clip) << "clip bytes";
  fs::create_directories(paths().cache);
  Json queue = Json::array();
  queue.push_back({{"path", fs::weakly_canonical(clip).string()}, {"target", "dest:Rewindo"}});
  write_file_atomic(paths().queue_file, dump_json(queue));

  start_app({"--minimized"});
  EXPECT_TRUE(wait_until([&] { return fs::exists(cloud / "Rewindo" / "Replay_left.mp4"); }, 20s));
  EXPECT_TRUE(wait_notified("Enviado para a nuvem", "Replay_left.mp4 → dest:Rewindo"));
  EXPECT_TRUE(wait_until([&] { return read_json_file(paths().queue_file) == Json::array(); }));
}

// Killed over and over while its uploader rewrites the queue and the ledger: every file parses
// after every kill, and each recording stays queued or stamped until it is uploaded.
TEST_F(CloudAppTest, KilledMidUploadItLosesNothing) {
  fs::create_directories(library() / "Clipes");
  fs::create_directories(paths().cache);
  std::vector<std::string> keys;
  Json queue = Json::array();
  for (int i = 0; i < 40; ++i) {
    const fs::path clip = library() / "Clipes" / ("Replay_" + std::to_string(i) + ".mp4");
    std::ofstream(clip) << std::string(1000 + i, 'x');
    keys.push_back(fs::weakly_canonical(clip).string());
    queue.push_back({{"path", keys.back()}, {"target", "dest:Rewindo"}});
  }
  write_file_atomic(paths().queue_file, dump_json(queue));
  const Json cfg_before = *read_json_file(paths().cfg_file);

  // How many recordings are stamped; -1 when a file does not parse.
  auto accounted = [&] {
    const auto q = read_json_file(paths().queue_file);
    const auto ledger = read_json_file(paths().uploaded_file).value_or(Json::object());
    EXPECT_TRUE(q && q->is_array());
    EXPECT_TRUE(ledger.is_object());
    EXPECT_EQ(read_json_file(paths().cfg_file), cfg_before);
    if (!q || !q->is_array() || !ledger.is_object()) return -1;
    std::set<std::string> queued, stamped;
    for (const auto& e : *q) queued.insert(e.value("path", ""));
    for (const auto& [key, entry] : ledger.items())
      if (entry.contains("targets") && entry["targets"].contains("dest:Rewindo"))
        stamped.insert(key);
    for (const auto& key : keys)
      if (!queued.count(key) && !stamped.count(key)) ADD_FAILURE() << "lost " << key;
    return static_cast<int>(stamped.size());
  };

  std::mt19937 random(7);
  int mid_upload = 0;  // kills that came between the first and the last upload
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    fs::remove(paths().control_sock);  // left by the killed run; the fixture waits for a new one
    start_app({"--minimized"});
    // The queue left by the killed run resumes 3 s after the start.
    std::this_thread::sleep_for(std::chrono::milliseconds(2900 + random() % 1500));
    ::kill(app->pid(), SIGKILL);
    ASSERT_TRUE(app->wait_for(10s));
    const int stamped = accounted();
    ASSERT_GE(stamped, 0);
    if (stamped > 0 && stamped < 40) ++mid_upload;
  }
  EXPECT_GT(mid_upload, 0) << "no kill came while the uploader was at work";
  fs::remove(paths().control_sock);
  start_app({"--minimized"});
  EXPECT_EQ(run_rewindo({"--action", "upload-existing"}).exit_code, 0);
  EXPECT_TRUE(wait_until([&] { return read_json_file(paths().queue_file) == Json::array(); }, 60s));
  accounted();
  for (int i = 0; i < 40; ++i)
    EXPECT_TRUE(fs::exists(cloud / "Rewindo" / ("Replay_" + std::to_string(i) + ".mp4"))) << i;
}

// The logs and state files hold file names and the start of share links: every file and folder
// of ours is the user's alone under the usual umask, also in a cache folder left open before.
TEST_F(CloudAppTest, OwnFilesAndFoldersArePrivate) {
  const mode_t umask_before = ::umask(022);
  fs::create_directories(paths().cache);
  fs::permissions(paths().cache, fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
  fs::create_directories(library() / "Clipes");
  std::ofstream(library() / "Clipes" / "Replay_1.mp4") << "clip";
  start_app();
  ::umask(umask_before);
  EXPECT_EQ(run_rewindo({"--action", "upload-existing"}).exit_code, 0);
  EXPECT_EQ(run_rewindo({"--action", "clip"}).exit_code, 0);  // starts the recorder
  EXPECT_EQ(run_rewindo({"--action", "delete:/only/path.mp4"}).exit_code, 0);  // a log line
  EXPECT_TRUE(wait_notified("Enviado para a nuvem", "Replay_1.mp4 → dest:Rewindo"));
  EXPECT_TRUE(
      wait_until([&] { return fs::exists(paths().gsr_log) && fs::exists(paths().app_log); }));

  const auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
  for (const fs::path& folder : {paths().cache, paths().thumbs})
    EXPECT_EQ(mode(folder), fs::perms::owner_all) << folder;
  for (const fs::path& file :
       {paths().app_log, paths().gsr_log, paths().rclone_log, paths().queue_file,
        paths().uploaded_file, paths().pid_file, paths().lock_file, paths().xbindkeysrc})
    EXPECT_EQ(mode(file), fs::perms::owner_read | fs::perms::owner_write) << file;
}

TEST_F(CloudAppTest, ASavedClipTravelsToTheCloud) {
  start_app();
  EXPECT_EQ(run_rewindo({"--action", "clip"}).exit_code, 0);  // starts the recorder
  ASSERT_TRUE(wait_notified("Falha ao salvar clipe",
                            "replay reiniciado; tente de novo em alguns segundos"));
  EXPECT_EQ(run_rewindo({"--action", "clip"}).exit_code, 0);
  ASSERT_TRUE(wait_until([&] { return !fs::is_empty(library() / "Clipes"); }, 20s));
  const auto name = fs::directory_iterator(library() / "Clipes")->path().filename();
  EXPECT_TRUE(wait_until([&] { return fs::exists(cloud / "Rewindo" / name); }, 20s));
  EXPECT_TRUE(wait_notified("Enviado para a nuvem", name.string() + " → dest:Rewindo"));
  const auto ledger = read_json_file(paths().uploaded_file);
  ASSERT_TRUE(ledger);
  EXPECT_TRUE(
      (*ledger)[fs::weakly_canonical(library() / "Clipes" / name).string()]["targets"].contains(
          "dest:Rewindo"));
}

// Link, unlink and view act on a file name only: a path that names a folder, "." or ".." is
// refused and logged, and rclone never runs on the destination folder.
TEST_F(CloudAppTest, CloudActionsOnAPathWithoutAFileNameAreRefused) {
  const fs::path calls = state.path() / "rclone.calls";
  sandbox.remove("rclone");
  sandbox.write_script("rclone", "#!/bin/sh\necho \"$*\" >> '" + calls.string() +
                                     "'\nexec /usr/bin/rclone \"$@\"\n");
  start_app({"--minimized"});
  const std::string clips = (library() / "Clipes").string();
  std::vector<std::string> refusals;
  for (const std::string action : {"link", "unlink", "view"})
    for (const std::string& path :
         {std::string("/tmp/"), clips + "/..", clips + "/.", clips + "/"}) {
      EXPECT_EQ(run_rewindo({"--action", action + ":" + path}).exit_code, 0);
      refusals.push_back(action + " refused: " + path);
    }
  // Then one that runs: the alias destination has no links, and says so.
  const fs::path clip = library() / "Clipes" / "Replay_x.mp4";
  std::ofstream(clip) << "clip";
  EXPECT_EQ(run_rewindo({"--action", "unlink:" + clip.string()}).exit_code, 0);
  ASSERT_TRUE(wait_until(
      [&] {
        for (const auto& [title, body] : doubles.notifications())
          if (title == "Falha ao revogar") return true;
        return false;
      },
      20s));

  std::vector<std::string> logged;
  for (const auto& line : read_lines(paths().app_log))
    if (line.find(" refused: ") != std::string::npos)
      logged.push_back(line.substr(line.find("] ") + 2));
  EXPECT_EQ(logged, refusals);
  std::vector<std::string> link_calls;
  for (const auto& line : read_lines(calls))
    if (line.starts_with("link")) link_calls.push_back(line);
  EXPECT_EQ(link_calls, std::vector<std::string>{"link --unlink dest:Rewindo/Replay_x.mp4"});
}

}  // namespace
}  // namespace rewindo::test
