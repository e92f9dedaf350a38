// The recorder's death to a running replay again: the real program under Xvfb with the
// recorder double and the replay switched on (no automatic mode); the recorder is killed
// (SIGKILL) and the time until a new one answers "status" on the control socket is measured.
// Three kills, a minute apart at most: a fourth within five minutes would be given up on.
//
//   recorder_back [KILLS=3]
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/paths.h"
#include "support/bed.h"

using namespace std::chrono;

namespace {

// Whether a recorder answers "status" on the control socket right now.
bool answers() {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock = rewindo::paths().gsr_sock.string();
  std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
  char reply[8] = {};
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                  ::write(fd, "status\n", 7) == 7 && ::read(fd, reply, 2) == 2 &&
                  std::strncmp(reply, "ok", 2) == 0;
  ::close(fd);
  return ok;
}

std::vector<pid_t> recorders() {
  return rewindo::own_processes([](const rewindo::Argv& args) {
    auto has = [&](const std::string& arg) {
      return std::find(args.begin(), args.end(), arg) != args.end();
    };
    return has("--command=gpu-screen-recorder") && has(rewindo::paths().gsr_sock.string());
  });
}

}  // namespace

int main(int argc, char** argv) {
  const int kills = std::clamp(argc > 1 ? std::atoi(argv[1]) : 3, 1, 3);
  auto bed = std::make_unique<rewindo::bench::Bed>(rewindo::executable_dir().parent_path());
  auto app = bed->start_app();
  if (!rewindo::bench::poll_until([] { return answers() && recorders().size() == 1; }, 30s)) {
    std::fprintf(stderr, "the recorder never came up\n");
    return 1;
  }
  std::vector<double> times;
  for (int i = 0; i < kills; ++i) {
    std::this_thread::sleep_for(3s);  // the previous start is over
    const pid_t old = recorders().front();
    ::kill(old, SIGKILL);
    const auto killed = steady_clock::now();
    const bool back = rewindo::bench::poll_until(
        [old] {
          const auto now = recorders();
          return now.size() == 1 && now.front() != old && answers();
        },
        30s);
    if (!back) {
      std::fprintf(stderr, "kill %d: the replay did not come back within 30 s\n", i + 1);
      return 1;
    }
    times.push_back(duration<double>(steady_clock::now() - killed).count());
  }
  std::printf(
      "recorder killed to a running replay again (status every 2 s, default engine intervals), "
      "%d kills: median %.2f s, longest %.2f s, shortest %.2f s (goal: < 5 s)\n",
      kills, rewindo::bench::median(times), *std::max_element(times.begin(), times.end()),
      *std::min_element(times.begin(), times.end()));
  app->terminate(seconds(5));
  for (pid_t pid : recorders()) ::kill(pid, SIGKILL);
  return 0;
}
