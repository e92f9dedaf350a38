// The watchdog's decisions from the status refreshes' findings and the two clocks.
#include "fullscreen/recorder_watchdog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rewindo::test {
namespace {

using namespace std::chrono_literals;
using V = WatchVerdict;

// Two-second ticks of the status timer; a sleep moves only the boot-time clock.
class Ticks {
 public:
  ClockReading next(std::chrono::nanoseconds slept = 0ns) {
    boot_ += 2s + slept;
    mono_ += 2s;
    return {boot_, mono_};
  }
  void pass(std::chrono::nanoseconds awake) {
    boot_ += awake;
    mono_ += awake;
  }

 private:
  std::chrono::nanoseconds boot_ = 100s, mono_ = 40s;
};

// The verdicts for a run of findings ('x' gone, '.' answering) with the replay wanted.
std::vector<V> verdicts(RecorderWatchdog& dog, Ticks& ticks, const std::string& findings) {
  std::vector<V> out;
  for (char c : findings) out.push_back(dog.probe_done(c == 'x', false, ticks.next()));
  return out;
}

TEST(WatchdogTest, TwoMissesInARowRestart) {
  struct Case {
    std::string findings;
    std::vector<V> expected;
  };
  const Case cases[] = {
      {"x.x.", {V::Nothing, V::Nothing, V::Nothing, V::Nothing}},  // never two in a row
      {"xx", {V::Nothing, V::Restart}},
      {".xxx", {V::Nothing, V::Nothing, V::Restart, V::Nothing}},  // counting starts anew
  };
  for (const auto& c : cases) {
    RecorderWatchdog dog;
    Ticks ticks;
    dog.set_switch(true);
    EXPECT_EQ(verdicts(dog, ticks, c.findings), c.expected) << c.findings;
  }
}

TEST(WatchdogTest, OnlyAReplayThatShouldRunIsBroughtBack) {
  Ticks ticks;
  RecorderWatchdog manual_off;  // never switched on, automatic mode off
  EXPECT_EQ(verdicts(manual_off, ticks, "xxx"), std::vector<V>(3, V::Nothing));

  RecorderWatchdog automatic;
  automatic.follow_mode(true);
  EXPECT_FALSE(automatic.should_run(false));  // at the desktop
  EXPECT_TRUE(automatic.should_run(true));    // a full screen in front
  EXPECT_EQ(automatic.probe_done(true, true, ticks.next()), V::Nothing);
  EXPECT_EQ(automatic.probe_done(true, true, ticks.next()), V::Restart);

  // The user's switch off with a full screen in front holds until the next full screen.
  automatic.set_switch(false);
  EXPECT_FALSE(automatic.should_run(true));
  automatic.fullscreen_entered();
  EXPECT_TRUE(automatic.should_run(true));
}

// A recorder that ran while the replay need not run (automatic mode, no full screen in front)
// is not brought back, but its end is reported once; one the user switched off is not.
TEST(WatchdogTest, ARecorderThatRanUnwantedIsReportedLostOnce) {
  Ticks ticks;
  RecorderWatchdog dog;
  dog.follow_mode(true);
  EXPECT_EQ(verdicts(dog, ticks, ".xxxx"),
            (std::vector<V>{V::Nothing, V::Nothing, V::Lost, V::Nothing, V::Nothing}));

  RecorderWatchdog switched_off;
  switched_off.follow_mode(true);
  EXPECT_EQ(verdicts(switched_off, ticks, "."), std::vector<V>{V::Nothing});
  switched_off.set_switch(false);
  EXPECT_EQ(verdicts(switched_off, ticks, "xxx"), std::vector<V>(3, V::Nothing));
}

TEST(WatchdogTest, ProbesDuringAnOperationDoNotCount) {
  RecorderWatchdog dog;
  Ticks ticks;
  dog.set_switch(true);
  EXPECT_EQ(verdicts(dog, ticks, "x"), std::vector<V>{V::Nothing});
  auto operation = dog.operation_started();
  EXPECT_EQ(verdicts(dog, ticks, "xxx"), std::vector<V>(3, V::Nothing));
  operation.reset();
  EXPECT_EQ(verdicts(dog, ticks, "xx"), (std::vector<V>{V::Nothing, V::Restart}));
}

TEST(WatchdogTest, ThreeRestartsWithinFiveMinutesThenItGivesUpUntilAskedAgain) {
  RecorderWatchdog dog;
  Ticks ticks;
  dog.set_switch(true);
  const std::vector<V> restart{V::Nothing, V::Restart};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(verdicts(dog, ticks, "xx"), restart) << i;
  EXPECT_EQ(verdicts(dog, ticks, "xx"), (std::vector<V>{V::Nothing, V::GiveUp}));
  EXPECT_FALSE(dog.should_run(true));
  EXPECT_EQ(verdicts(dog, ticks, "xxxx"), std::vector<V>(4, V::Nothing));

  dog.set_switch(true);  // the user tries again: a fresh count
  for (int i = 0; i < 3; ++i) EXPECT_EQ(verdicts(dog, ticks, "xx"), restart) << i;

  // Deaths spread over more than five minutes are restarted for ever.
  RecorderWatchdog spread;
  spread.set_switch(true);
  for (int i = 0; i < 6; ++i) {
    ticks.pass(150s);
    EXPECT_EQ(verdicts(spread, ticks, "xx"), restart) << i;
  }
}

TEST(WatchdogTest, AJumpBetweenTheClocksRestartsARunningReplayOnce) {
  RecorderWatchdog dog;
  Ticks ticks;
  dog.set_switch(true);
  EXPECT_EQ(dog.probe_done(false, false, ticks.next()), V::Nothing);  // the first reading
  EXPECT_EQ(dog.probe_done(false, false, ticks.next(1s)), V::Nothing);  // below a real sleep
  EXPECT_EQ(dog.probe_done(false, false, ticks.next(40min)), V::Resume);
  EXPECT_EQ(dog.probe_done(false, false, ticks.next()), V::Nothing);

  // A sleep seen during an operation waits for its end; one while the replay is off is
  // forgotten.
  auto operation = dog.operation_started();
  EXPECT_EQ(dog.probe_done(false, false, ticks.next(1h)), V::Nothing);
  operation.reset();
  EXPECT_EQ(dog.probe_done(false, false, ticks.next()), V::Resume);
  dog.set_switch(false);
  EXPECT_EQ(dog.probe_done(false, false, ticks.next(1h)), V::Nothing);
  dog.set_switch(true);
  EXPECT_EQ(dog.probe_done(false, false, ticks.next()), V::Nothing);
}

}  // namespace
}  // namespace rewindo::test
