// The repeating task on the main loop: its first delay, its interval, and its end with its owner.
#include "core/main_loop.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/fake_window.h"

namespace rewindo::test {
namespace {

using namespace std::chrono_literals;

TEST(Repeating, RunsAfterItsFirstDelayThenEveryIntervalUntilItGoes) {
  FakeWindow loop;
  int runs = 0;
  auto repeating = std::make_unique<Repeating>(loop, 2s, 10s, [&] { ++runs; });
  loop.pass_time(1500ms);
  EXPECT_EQ(runs, 0);
  loop.pass_time(1s);
  EXPECT_EQ(runs, 1);
  loop.pass_time(9s);
  EXPECT_EQ(runs, 1);
  loop.pass_time(2s);
  EXPECT_EQ(runs, 2);

  repeating.reset();
  loop.pass_time(1h);
  EXPECT_EQ(runs, 2);
}

TEST(Repeating, TheFirstRunWaitsAnIntervalByDefault) {
  FakeWindow loop;
  int runs = 0;
  const Repeating repeating(loop, 10s, [&] { ++runs; });
  loop.pass_time(9s);
  EXPECT_EQ(runs, 0);
  loop.pass_time(2s);
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace rewindo::test
