// How long a hot-key press spends in `rewindo --action clip`, beside a minimal C client that
// does the same connect-and-write. Both deliver to a ControlServer in this process, in a
// private HOME. Usage: action_client [path/to/rewindo] [runs]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "control/control_server.h"
#include "core/paths.h"
#include "core/process.h"

namespace fs = std::filesystem;
using namespace rewindo;
using Clock = std::chrono::steady_clock;

namespace {

fs::path make_home() {
  std::string tmpl = (fs::temp_directory_path() / "rewindo-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  ::setenv("HOME", tmpl.c_str(), 1);  // before anything reads paths()
  return tmpl;
}

// Median wall time in milliseconds of `runs` runs of the client; each run must deliver one
// action before the next starts.
double median_ms(const Argv& client, int runs, std::atomic<int>& delivered) {
  ProcessOptions options;
  options.timeout = std::chrono::seconds(10);
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const int before = delivered;
    const auto start = Clock::now();
    const ProcessResult r = run_process(client, options);
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (delivered == before && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (!r.ok() || delivered == before) {
      std::fprintf(stderr, "%s failed: %s\n", client[0].c_str(),
                   r.error_text("sem entrega").c_str());
      std::exit(1);
    }
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path home = make_home();
  const fs::path rewindo =
      argc > 1 ? fs::path(argv[1]) : executable_dir().parent_path() / "rewindo";
  const int runs = std::max(50, argc > 2 ? std::atoi(argv[2]) : 50);
  const fs::path min_client = executable_dir() / "min_client";
  if (!fs::exists(rewindo) || !fs::exists(min_client)) {
    std::fprintf(stderr, "missing %s or %s\n", rewindo.c_str(), min_client.c_str());
    return 1;
  }

  fs::create_directories(paths().cache);
  std::atomic<int> delivered{0};
  // Counts each action posted, without running it.
  class CountingLoop : public MainLoop {
   public:
    explicit CountingLoop(std::atomic<int>& posts) : posts_(posts) {}
    void post(Task) override { ++posts_; }
    void post_after(std::chrono::milliseconds, Task) override { ++posts_; }

   private:
    std::atomic<int>& posts_;
  } loop(delivered);
  {
    ControlServer server([](std::string) {}, loop, paths().control_sock);
    server.start();
    const double ours = median_ms({rewindo.string(), "--action", "clip"}, runs, delivered);
    const double minimal =
        median_ms({min_client.string(), paths().control_sock.string(), "clip"}, runs, delivered);
    std::printf("runs per client:        %d\n", runs);
    std::printf("rewindo --action clip:  %.3f ms (median)\n", ours);
    std::printf("minimal C client:       %.3f ms (median)\n", minimal);
    std::printf("ratio:                  %.2f\n", ours / minimal);
  }
  fs::remove_all(home);
  return 0;
}
