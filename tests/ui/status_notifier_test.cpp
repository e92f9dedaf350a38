// The start-up question "does the desktop show StatusNotifier items?", asked of a real
// watcher and host on the test's private session bus.
#include "ui/status_notifier.h"

#include <gtest/gtest.h>

#include "support/test_env.h"
#include "support/tray_hosts.h"

namespace rewindo::test {
namespace {

using namespace std::chrono_literals;
using ui::status_notifier_host_present;

constexpr auto TIMEOUT = 300ms;

enum class Bus { NoWatcher, WatcherAlone, WatcherAndHost, FrozenWatcher };

struct Case {
  Bus bus;
  bool present;
};

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  const char* names[] = {"NoWatcher", "WatcherAlone", "WatcherAndHost", "FrozenWatcher"};
  return names[static_cast<int>(info.param.bus)];
}

void PrintTo(const Case& c, std::ostream* os) { *os << (c.present ? "host" : "no host"); }

class HostProbe : public ::testing::TestWithParam<Case> {
 protected:
  HostProbe() { Gio::init(); }
  XSession x;
};

TEST_P(HostProbe, AnswersWithinItsTimeout) {
  std::unique_ptr<StatusNotifierHost> host;
  if (GetParam().bus != Bus::NoWatcher)
    host = std::make_unique<StatusNotifierHost>(GetParam().bus == Bus::WatcherAndHost);
  if (GetParam().bus == Bus::FrozenWatcher) host->freeze_watcher();

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(status_notifier_host_present(TIMEOUT), GetParam().present);
  const auto took = std::chrono::steady_clock::now() - start;
  // A watcher that never answers costs the time-out, not the bus's default of 25 s; the others
  // answer at once.
  EXPECT_LT(took, TIMEOUT + 700ms);
}

INSTANTIATE_TEST_SUITE_P(Buses, HostProbe,
                         ::testing::Values(Case{Bus::NoWatcher, false},
                                           Case{Bus::WatcherAlone, false},
                                           Case{Bus::WatcherAndHost, true},
                                           Case{Bus::FrozenWatcher, false}),
                         case_name);

}  // namespace
}  // namespace rewindo::test
