/*
 * Launches the program as a child process, drives it through further runs of the same executable
 * and X11 tools, and stops it with SIGTERM. The output of start_app collects in app.out under the
 * test's state folder, which the destructor searches for toolkit and sanitizer messages once the
 * program has been told to stop. Settings are written in the constructors, so they are in place
 * before a test calls start_app.
 */
#include "e2e/app_fixture.h"

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace rewindo::test {

using namespace std::chrono_literals;

AppTest::AppTest() : DesktopTest(true) {
  for (const char* r : {"sh", "xbindkeys", "ffmpeg", "xdpyinfo"}) sandbox.link_real(r);
  // No automatic start of the recorder.
  Json cfg = saved();
  cfg["auto_replay"] = true;
  write_settings(cfg);
}

AppTest::~AppTest() {
  // A test may never have started the program, or may have ended it already.
  if (app && !app->has_exited()) stop_app();
  // Whatever the doubles left running (a recorder started for this test) goes too.
  run_process({"/usr/bin/pkill", "-KILL", "-f", paths().gsr_sock.string()});
  const std::string out = app_output();
  for (const char* bad :
       {"Gtk-CRITICAL", "Gtk-WARNING", "GLib-CRITICAL", "AddressSanitizer", "runtime error"})
    EXPECT_EQ(out.find(bad), std::string::npos) << out;
}

void AppTest::start_app(const std::vector<std::string>& args) {
  Argv argv{exe().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions o;
  o.output = Output::AppendToFile;
  o.output_file = state.path() / "app.out";
  app = spawn_process(argv, o);
  // An early exit also ends the wait, so a crash is reported with its output instead of after 20
  // s. A failed ASSERT leaves only this function; the calling test continues.
  ASSERT_TRUE(
      wait_until([&] { return fs::exists(paths().control_sock) || app->has_exited(); }, 20s));
  ASSERT_FALSE(app->has_exited()) << app_output();
  // The window is built before the control socket; give the window manager a moment.
  if (std::find(args.begin(), args.end(), "--minimized") == args.end()) {
    ASSERT_TRUE(wait_until([&] { return !visible_windows().empty(); }, 10s));
  }
}

ProcessResult AppTest::run_rewindo(const std::vector<std::string>& args) {
  Argv argv{exe().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions o;
  o.timeout = 30s;
  return run_process(argv, o);
}

int AppTest::stop_app() {
  app->send_signal(SIGTERM);
  if (!app->wait_for(30s)) return -1;
  return app->exit_code();
}

bool AppTest::wait_notified(const std::string& title, const std::string& body) const {
  return wait_until([&] { return doubles.notified(title, body); }, 20s);
}

ProcessResult AppTest::tool(const Argv& argv) const {
  ProcessOptions o;
  o.timeout = 10s;
  Argv full = argv;
  // Both candidates are built from argv[0], so /bin/ wins when both exist; a name found in neither
  // stays as given.
  for (const char* d : {"/usr/bin/", "/bin/"})
    if (fs::exists(d + argv[0])) full[0] = d + argv[0];
  return run_process(full, o);
}

std::vector<std::string> AppTest::visible_windows() const {
  const auto r = tool({"xdotool", "search", "--onlyvisible", "--class", "Rewindo"});
  std::vector<std::string> ids;
  std::istringstream in(r.out);
  for (std::string id; in >> id;) ids.push_back(id);
  return ids;
}

std::string AppTest::app_output() const {
  // No file yet reads as empty output.
  return read_text_file(state.path() / "app.out").value_or("");
}

CloudAppTest::CloudAppTest() {
  sandbox.link_real("rclone");
  fs::create_directories(cloud);
  const fs::path conf = state.path() / "rclone.conf";
  // The temporary stream closes with this statement, so the file is complete before use.
  // "dest:Rewindo" then resolves to the Rewindo folder inside cloud.
  std::ofstream(conf) << "[dest]\ntype = alias\nremote = " << cloud.string() << "\n";
  ::setenv("RCLONE_CONFIG", conf.c_str(), 1);
  Json cfg = saved();
  cfg["cloud_enabled"] = true;
  cfg["targets"] = Json::parse(R"([{"remote": "dest:Rewindo", "enabled": true, "default": true}])");
  write_settings(cfg);
}

}  // namespace rewindo::test
