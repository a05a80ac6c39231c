// Delayed unloading: the rule on a made-up clock (creation_test.cpp holds it against a real
// module).
#include "platform/com/idle_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "vantry/com_api.h"

namespace vantry::com {
namespace {

using std::chrono::milliseconds;

TEST(UnloadDelay, InfiniteIsTheDefaultOfTenMinutesAndZeroIsAtOnce) {
  EXPECT_EQ(UnloadDelay(INFINITE), std::chrono::minutes(10));
  EXPECT_EQ(UnloadDelay(INFINITE), kDefaultUnloadDelay);
  EXPECT_EQ(UnloadDelay(0), milliseconds(0));
  EXPECT_EQ(UnloadDelay(250), milliseconds(250));
}

TEST(IdleTime, AModuleGoesOnlyOnceIdleWithoutABreakForTheDelay) {
  // Each step: the module's answer at a time (ms from the start), the call's delay, whether that
  // call unloads it. `reset` is a use of the module (a class object handed out) before the step.
  struct Step {
    bool idle;
    int at;
    int delay;
    bool expired;
    bool reset = false;
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"a delay of 0 unloads at the first idle answer", {{true, 0, 0, true}}},
      {"the first idle answer only makes a candidate", {{true, 0, 100, false}}},
      {"a later call within the delay keeps it", {{true, 0, 100, false}, {true, 99, 100, false}}},
      {"a later call after the delay unloads it", {{true, 0, 100, false}, {true, 100, 100, true}}},
      {"the delay counts from the first idle answer",
       {{true, 0, 100, false}, {true, 60, 100, false}, {true, 120, 100, true}}},
      {"a busy answer starts it again",
       {{true, 0, 100, false},
        {false, 50, 100, false},
        {true, 120, 100, false},
        {true, 219, 100, false},
        {true, 220, 100, true}}},
      {"a use starts it again",
       {{true, 0, 100, false}, {true, 150, 100, false, true}, {true, 250, 100, true}}},
      {"each call's own delay applies",
       {{true, 0, 600000, false}, {true, 5, 600000, false}, {true, 10, 10, true}}},
      {"busy is never unloaded", {{false, 0, 0, false}, {false, 700000, 0, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IdleTime idle;
    const IdleTime::Clock::time_point start{};
    for (const Step& step : c.steps) {
      if (step.reset) idle.Reset();
      EXPECT_EQ(idle.Expired(step.idle, start + milliseconds(step.at), milliseconds(step.delay)),
                step.expired)
          << "at " << step.at;
    }
  }
}

}  // namespace
}  // namespace vantry::com
