// The program's own processor time during an upload beside rclone's: the application built
// in-process under Xvfb uploads a 1 GiB recording to a local destination at full speed (goal:
// ours under 2% of rclone's). Ours is this process's user and system time over the copy, also
// shown beyond what the application spends while idle, measured first;
// rclone's is that of the children reaped meanwhile (the copy, and the few status probes of the
// recorder double, which only raise it a little).
// The accessibility bridge is loaded, as on a desktop: run it inside dbus-run-session.
//
//   upload_cpu [MIB]
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>

#include "support/upload_bed.h"

namespace {

double cpu_seconds(int who) {
  rusage u{};
  ::getrusage(who, &u);
  const auto s = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  const int mib = argc > 1 ? std::atoi(argv[1]) : 1024;
  rewindo::bench::UploadBed bed(mib);
  // The application's own cost while idle (status probes, full-screen checks), for comparison.
  constexpr double IDLE_S = 5;
  const double idle_before = cpu_seconds(RUSAGE_SELF);
  rewindo::bench::pump_until([] { return false; }, std::chrono::seconds(static_cast<int>(IDLE_S)));
  const double idle_rate = (cpu_seconds(RUSAGE_SELF) - idle_before) / IDLE_S;

  const double ours_before = cpu_seconds(RUSAGE_SELF);
  const double children_before = cpu_seconds(RUSAGE_CHILDREN);
  const auto start = std::chrono::steady_clock::now();
  const bool done = bed.upload();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double ours = cpu_seconds(RUSAGE_SELF) - ours_before;
  const double rclone = cpu_seconds(RUSAGE_CHILDREN) - children_before;
  std::printf("upload of %d MiB to a local destination, no limit: %s in %.1f s\n", mib,
              done ? "done" : "NOT DONE", wall);
  std::printf("processor time: ours %.3f s, rclone's %.3f s: ours is %.2f%% of rclone's "
              "(goal < 2%%)\n",
              ours, rclone, rclone > 0 ? 100 * ours / rclone : 0.0);
  const double beyond_idle = ours - idle_rate * wall;
  std::printf("ours while idle: %.2f ms per second; beyond that during the copy: %.3f s, %.2f%% "
              "of rclone's\n",
              1000 * idle_rate, beyond_idle, rclone > 0 ? 100 * beyond_idle / rclone : 0.0);
  bed.finish();
}
