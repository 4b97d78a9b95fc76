// A run's account: pinning, the warnings of its environment, steal, the straggler.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "session/account/environment.h"
#include "session/account/pinning.h"
#include "session/account/worker_report.h"

namespace kalvex {
namespace {

// The first layout numbers siblings far apart, where both modes agree; the second numbers them
// side by side, where only spread has to reorder.
TEST(PinOrder, CompactKeepsTheAffinityListAndSpreadTakesOneThreadOfEachCoreFirst) {
  // Two packages of two cores of two threads, numbered as Linux often does: siblings 4 apart.
  std::vector<ProcessorPlace> places;
  // The place is (cpu, package, core). For cpu 6, 6 % 4 / 2 = 1 and 6 % 2 = 0, the same package
  // and core as cpu 2, so they are siblings.
  for (std::uint32_t cpu = 0; cpu < 8; ++cpu) places.push_back({cpu, cpu % 4 / 2, cpu % 2});
  // An empty order is how the mode none says that no thread is to be pinned.
  EXPECT_EQ(pinOrder(PinMode::none, places), std::vector<std::uint32_t>{});
  EXPECT_EQ(pinOrder(PinMode::compact, places), (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  // cores (package, core): 0:(0,0) 1:(0,1) 2:(1,0) 3:(1,1); 4..7 are their second threads.
  EXPECT_EQ(pinOrder(PinMode::spread, places), (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  // Siblings next to each other (0 and 1 share a core), and part of the machine allowed.
  std::vector<ProcessorPlace> adjacent;
  // Core is cpu / 2, so 2 and 3 share core 1, 4 and 5 share core 2, and 6 is alone on core 3
  // because 7 is not allowed.
  for (std::uint32_t cpu : {2u, 3u, 4u, 5u, 6u}) adjacent.push_back({cpu, 0, cpu / 2});
  // The first round takes one thread of each core, 2, 4, 6; the second takes what is left, 3 and
  // 5, with nothing more from core 3.
  EXPECT_EQ(pinOrder(PinMode::spread, adjacent), (std::vector<std::uint32_t>{2, 4, 6, 3, 5}));
  EXPECT_EQ(pinOrder(PinMode::compact, adjacent), (std::vector<std::uint32_t>{2, 3, 4, 5, 6}));
  // No topology: every processor a core of its own.
  EXPECT_EQ(pinOrder(PinMode::spread, {{9, {}, {}}, {3, {}, {}}}), (std::vector<std::uint32_t>{9, 3}));
}

TEST(RunWarnings, EachConditionSaysItsOwnLineAndAQuietReleaseRunSaysNone) {
  // A baseline just inside the limits: the one runnable task counts as this run itself, and a
  // steal of 0.01 stays under the 0.02 that runWarnings tolerates.
  EnvironmentInfo quiet;
  quiet.loadAverage1m = 0.2;
  quiet.runnableTasks = 1;
  quiet.governor = "performance";
  WarningFacts facts;
  facts.threads = 4;
  facts.usableProcessors = 8;
  facts.buildType = "RelWithDebInfo";
  facts.steal = 0.01;
  EXPECT_EQ(runWarnings(quiet, facts), std::vector<Warning>{});
  EXPECT_EQ(runWarnings(EnvironmentInfo{}, facts), std::vector<Warning>{}) << "nothing known, nothing said";

  struct Case {
    const char* what;
    EnvironmentInfo environment;
    WarningFacts facts;
    WarningKind kind;
    const char* says;
  };
  // Builds each case from the quiet baseline, so a case differs from it only in the condition its
  // lambda changes. That is what lets the loop below demand exactly one warning.
  auto with = [&](auto change) {
    Case c{"", quiet, facts, WarningKind::oversubscribed, ""};
    change(c);
    return c;
  };
  // The changed values cross the limits for 8 processors: a load of 3.1 against 8 / 4 = 2, and 4
  // runnable tasks, which leave 3 others against a limit of 2.
  const Case cases[] = {
      with([](Case& c) { c.facts.threads = 9, c.kind = WarningKind::oversubscribed, c.says = "9 threads on 8 processors this process may use"; }),
      with([](Case& c) { c.environment.cpuQuota = 2.5, c.kind = WarningKind::cpuQuota, c.says = "4 threads under a CPU quota of 2.5 processors"; }),
      with([](Case& c) { c.environment.loadAverage1m = 3.1, c.kind = WarningKind::busyMachine, c.says = "load average 3.10 over a minute"; }),
      with([](Case& c) { c.environment.runnableTasks = 4, c.kind = WarningKind::busyMachine, c.says = "3 other tasks runnable, on 8 processors"; }),
      with([](Case& c) { c.environment.governor = "powersave", c.kind = WarningKind::frequencyPolicy, c.says = "\"powersave\", not \"performance\""; }),
      with([](Case& c) { c.facts.buildType = "Debug", c.kind = WarningKind::unoptimisedBuild, c.says = "this is a Debug build, not an optimised one"; }),
      with([](Case& c) { c.facts.steal = 0.031, c.kind = WarningKind::steal, c.says = "the hypervisor took 3.1% of the machine's time"; }),
  };
  for (const Case& c : cases) {
    const std::vector<Warning> warnings = runWarnings(c.environment, c.facts);
    // ASSERT and not EXPECT: with an empty list the test must stop before warnings[0] is read.
    ASSERT_EQ(warnings.size(), 1u) << c.says;
    EXPECT_EQ(warnings[0].kind, c.kind) << c.says;
    // Looks for a fragment only, so the rest of the sentence can be reworded without breaking the
    // test.
    EXPECT_NE(warnings[0].text.find(c.says), std::string::npos) << warnings[0].text;
  }
}

TEST(OverallSteal, WeighsEachRepetitionByItsTime) {
  // (0.0 × 300 + 0.1 × 100) / 400 = 0.025, where a plain mean would give 0.05.
  EXPECT_EQ(overallSteal({0.0, 0.1}, {300, 100}), std::optional<double>(0.025));
  EXPECT_EQ(overallSteal({std::nullopt, 0.1}, {300, 100}), std::optional<double>(0.1)) << "the unknown left out";
  // No known share gives no answer, which is different from a steal of 0.
  EXPECT_EQ(overallSteal({std::nullopt}, {300}), std::nullopt);
  EXPECT_EQ(overallSteal({}, {}), std::nullopt);
}

// The arguments are the walk's duration, the time it ended and the CPU time it used, in that
// order; the combinations are the same for each worker, so only times tell them apart.
WorkerResult worker(std::uint64_t wallNs, std::uint64_t endNs, std::uint64_t cpuNs) {
  WorkerResult w;
  w.account.wallNs = wallNs;
  w.account.endNs = endNs;
  w.account.cpuNs = cpuNs;
  w.account.combinations = BigInteger(10u);
  return w;
}

TEST(Straggler, IsTheWorkerThatEndedLastAgainstTheMedianWorker) {
  // Without workers there is no straggler.
  EXPECT_FALSE(stragglerOf({}));
  // The longest walk is not the last to end when it started first.
  const std::vector<WorkerResult> workers = {worker(100, 120, 100), worker(110, 115, 105), worker(150, 190, 60),
                                             worker(90, 100, 90)};
  const std::optional<Straggler> s = stragglerOf(workers);
  ASSERT_TRUE(s);
  // The latest end, 190, belongs to the third element; index counts from 1, as the printed "worker
  // 3 of 4" does.
  EXPECT_EQ(s->index, 3u);
  EXPECT_DOUBLE_EQ(s->overMedian, 150.0 / 105);  // the median of 90, 100, 110, 150
  // CPU time over wall time: 60 / 150. The other workers are at 95% or more, so this one is also
  // the lowest share in the text below.
  EXPECT_DOUBLE_EQ(*s->cpuShare, 0.4);
  // The steal shares 0.0, 0.02 and 0.01 have a median of 0.01 and a maximum of 0.02, printed as
  // 1.0% and 2.0%.
  const std::string text = workersText(workers, {0.0, 0.02, 0.01}, false);
  EXPECT_NE(text.find("Last to end:        worker 3 of 4, 1.43 x the median worker's time"), std::string::npos) << text;
  EXPECT_NE(text.find("Lowest CPU share:   worker 3, 40%"), std::string::npos) << text;
  EXPECT_NE(text.find("Steal:              1.0% median, 2.0% at most"), std::string::npos) << text;
}

}  // namespace
}  // namespace kalvex
