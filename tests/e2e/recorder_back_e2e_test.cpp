// The real program with the recorder double killed under it: the replay comes back by itself.
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "e2e/app_fixture.h"

namespace rewindo::test {
namespace {

using namespace std::chrono_literals;

// The recorder doubles serving the program's socket.
std::vector<pid_t> recorders() {
  return own_processes([](const Argv& args) {
    auto has = [&](const std::string& arg) {
      return std::find(args.begin(), args.end(), arg) != args.end();
    };
    return has("--command=gpu-screen-recorder") && has(paths().gsr_sock.string());
  });
}

TEST_F(AppTest, AKilledRecorderComesBackByItself) {
  Json cfg = saved();
  cfg["auto_replay"] = false;  // the replay runs whatever is in front
  write_settings(cfg);
  start_app();
  ASSERT_TRUE(wait_until([] { return recorders().size() == 1; }, 20s));
  const pid_t first = recorders().front();
  std::this_thread::sleep_for(3s);  // the start's own operation is over
  ::kill(first, SIGKILL);
  ASSERT_TRUE(wait_until(
      [&] {
        const auto now = recorders();
        return now.size() == 1 && now.front() != first;
      },
      20s));
  EXPECT_TRUE(wait_notified("Replay reiniciado", "o gravador parou e foi iniciado de novo"));
}

}  // namespace
}  // namespace rewindo::test
