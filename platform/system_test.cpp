// What kalvex-bench asks of the system beyond a run: the interrupts that stop a sweep.
#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/system.h"

namespace kalvex {
namespace {

TEST(CatchInterrupts, AnInterruptIsNotedWithTheExitStatusItAsksFor) {
  catchInterrupts();
  EXPECT_FALSE(interrupted());
#ifdef _WIN32
  // The console's Ctrl+Break, as a user presses it; its handler runs on a thread of its own.
  if (GetConsoleWindow() == nullptr) AllocConsole();  // a test run may have none
  if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0)) GTEST_SKIP() << "no console to send Ctrl+Break to";
  for (int i = 0; i < 100 && !interrupted(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(interrupted());
  EXPECT_EQ(interruptExitCode(), 130);
#else
  std::raise(SIGTERM);  // the process goes on: the signal only sets the flag
  EXPECT_TRUE(interrupted());
  EXPECT_EQ(interruptExitCode(), 143);
  std::raise(SIGHUP);
  EXPECT_EQ(interruptExitCode(), 129) << "the last signal decides";
#endif
}


TEST(SharedCounter, OneCounterThroughEveryMappingOfItsName) {
  std::string error;
  auto owner = createSharedCounter(error);
  ASSERT_NE(owner, nullptr) << error;
  auto other = openSharedCounter(owner->name(), error);
  ASSERT_NE(other, nullptr) << error;
  EXPECT_EQ(owner->value().load(), 0u);
  // Two threads through two mappings: every draw is counted once.
  auto draw = [](SharedCounter& counter) {
    for (int i = 0; i < 100000; ++i) counter.value().fetch_add(1);
  };
  std::thread a(draw, std::ref(*owner)), b(draw, std::ref(*other));
  a.join();
  b.join();
  EXPECT_EQ(owner->value().load(), 200000u);
  EXPECT_EQ(other->value().load(), 200000u);
  EXPECT_NE(createSharedCounter(error)->name(), owner->name());
  const std::string name = owner->name();
  other.reset();
  owner.reset();
  EXPECT_EQ(openSharedCounter(name, error), nullptr) << "the counter goes with its owner";
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(openSharedCounter("/kalvex-no-such-counter", error), nullptr);
}

}  // namespace
}  // namespace kalvex
