// The real program under Xvfb with openbox: the recorder, notification and opener doubles and
// the real xbindkeys, ffmpeg, xdpyinfo and xdotool on a private PATH.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/json_file.h"
#include "core/paths.h"
#include "core/process.h"
#include "support/desktop.h"

namespace rewindo::test {

class AppTest : public DesktopTest {
 protected:
  AppTest();
  ~AppTest() override;

  // Starts the application and waits until its control socket answers and its window exists.
  void start_app(const std::vector<std::string>& args = {});
  // Runs the executable once (another instance, or the control client) and waits for it.
  ProcessResult run_rewindo(const std::vector<std::string>& args);
  // SIGTERM and the exit status (-1 when it did not end within the time-out).
  int stop_app();

  std::vector<std::string> recorder_requests() const { return doubles.recorder_requests(); }
  bool wait_notified(const std::string& title, const std::string& body) const;

  // Visible top-level windows of the program (by WM_CLASS), through xdotool.
  std::vector<std::string> visible_windows() const;
  ProcessResult tool(const Argv& argv) const;

  // The program under test: the one in the build folder, or an installed one.
  virtual fs::path exe() const { return build_dir() / "rewindo"; }
  std::string app_output() const;

  std::unique_ptr<ChildProcess> app;
};

// A cloud destination on this machine: an rclone alias onto a folder of the test.
class CloudAppTest : public AppTest {
 protected:
  CloudAppTest();
  fs::path cloud = state.path() / "cloud";
};

}  // namespace rewindo::test
