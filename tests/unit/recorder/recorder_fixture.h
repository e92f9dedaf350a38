// The recorder double on a private PATH, its knobs and its command log, a private library
// folder, and an engine that is stopped (with every recorder of this test ended) afterwards.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/json_file.h"
#include "core/paths.h"
#include "recorder/engine.h"
#include "support/test_env.h"

namespace rewindo::test {

// Process ids of the recorder doubles serving this test's socket.
inline std::vector<pid_t> recorder_pids() {
  std::vector<pid_t> pids;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto cmdline = read_text_file(entry.path() / "cmdline");
    if (cmdline && cmdline->find("--command=gpu-screen-recorder") != std::string::npos &&
        cmdline->find(paths().gsr_sock.string()) != std::string::npos)
      pids.push_back(std::stoi(name));
  }
  return pids;
}

class RecorderTest : public ::testing::Test {
 protected:
  RecorderTest() {
    sandbox.link_double("flatpak");
    sandbox.link_double("notify-send");
    ::setenv("FAKE_GSR_LOG", (state.path() / "commands.log").c_str(), 1);
    ::setenv("FAKE_GSR_CONTROL", (state.path() / "control.json").c_str(), 1);
    ::setenv("FAKE_NOTIFY_LOG", (state.path() / "notify.log").c_str(), 1);
    Json values = DEFAULTS();
    values["base_dir"] = (state.path() / "Rewindo").string();
    values["monitor"] = "DP-1";
    cfg.replace(values);
    fs::create_directories(paths().cache);
  }

  ~RecorderTest() override {
    engine.stop();
    // Recorders this engine did not launch itself (for instance from an engine of the test).
    for (pid_t pid : recorder_pids()) ::kill(pid, SIGKILL);
  }

  // Replaces the double's knobs (read anew by every call of the double).
  void knobs(const Json& values) {
    write_file_atomic(state.path() / "control.json", dump_json(values));
  }
  void request_knob(const std::string& request, const Json& behaviour) {
    Json k = Json::object();
    k["requests"][request] = behaviour;
    knobs(k);
  }

  // Every command line the double was given, in order.
  std::vector<Argv> commands() const {
    std::vector<Argv> out;
    for (const auto& line : read_lines(state.path() / "commands.log"))
      out.push_back(Json::parse(line).get<Argv>());
    return out;
  }
  // The requests sent through gsr-cli ("status", "save-replay", ...), in order.
  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    for (const auto& argv : commands())
      if (argv.size() > 6 && argv[2] == "--command=gsr-cli") out.push_back(argv[6]);
    return out;
  }
  int launches() const {
    int n = 0;
    for (const auto& argv : commands())
      n += argv.size() > 2 && argv[2] == "--command=gpu-screen-recorder";
    return n;
  }
  void clear_commands() { fs::remove(state.path() / "commands.log"); }

  // Notifications as (title, body), once `count` of them have arrived.
  std::vector<std::pair<std::string, std::string>> notifications(size_t count = 1) const {
    const fs::path file = state.path() / "notify.log";
    wait_until([&] { return read_lines(file).size() >= count; });
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& line : read_lines(file)) {
      const auto argv = Json::parse(line).get<Argv>();
      out.emplace_back(argv[argv.size() - 2], argv.back());
    }
    return out;
  }

  Dirs folders() const { return dirs(cfg); }

  PathSandbox sandbox;
  TempDir state;
  Config cfg;
  Engine engine{cfg};
};

}  // namespace rewindo::test
