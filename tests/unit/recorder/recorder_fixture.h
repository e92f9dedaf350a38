// The recorder double on a private PATH, its knobs and its command log, a private library
// folder, and an engine that is stopped (with every recorder of this test ended) afterwards.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/json_file.h"
#include "core/paths.h"
#include "recorder/engine.h"
#include "support/doubles.h"
#include "support/test_env.h"

namespace rewindo::test {

// Process ids of the recorder doubles serving this test's socket.
inline std::vector<pid_t> recorder_pids() {
  return own_processes([](const Argv& args) {
    auto has = [&](const std::string& arg) {
      return std::find(args.begin(), args.end(), arg) != args.end();
    };
    return has("--command=gpu-screen-recorder") && has(paths().gsr_sock.string());
  });
}

class RecorderTest : public ::testing::Test {
 protected:
  RecorderTest() {
    cfg.set(keys::BASE_DIR, (state.path() / "Rewindo").string());
    cfg.set(keys::MONITOR, "DP-1");
    fs::create_directories(paths().cache);
  }

  ~RecorderTest() override {
    engine.stop();
    // Recorders this engine did not launch itself (for instance from an engine of the test).
    for (pid_t pid : recorder_pids()) ::kill(pid, SIGKILL);
  }

  void knobs(const Json& values) { doubles.knobs(values); }
  void request_knob(const std::string& request, const Json& behaviour) {
    doubles.request_knob(request, behaviour);
  }
  std::vector<Argv> commands() const { return doubles.recorder_commands(); }
  std::vector<std::string> requests() const { return doubles.recorder_requests(); }
  int launches() const { return doubles.launches(); }
  void clear_commands() { doubles.clear_recorder_commands(); }

  // Notifications as (title, body), once `count` of them have arrived.
  std::vector<std::pair<std::string, std::string>> notifications(size_t count = 1) const {
    wait_until([&] { return doubles.notifications().size() >= count; });
    return doubles.notifications();
  }

  Dirs folders() const { return dirs(cfg); }

  PathSandbox sandbox;
  TempDir state;
  Doubles doubles{sandbox, state.path()};
  Config cfg;
  Engine engine{cfg, QUICK_ENGINE};
};

}  // namespace rewindo::test
