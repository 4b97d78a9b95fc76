// kalvex-bench's arithmetic: number arguments, statistics, the sweep's table, JSON text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/environment.h"
#include "cli/json.h"
#include "cli/pinning.h"
#include "cli/worker_report.h"
#include "cli/run_command.h"
#include "engine/platform/platform.h"
#include "cli/statistics.h"
#include "cli/sweep_table.h"

namespace kalvex {
namespace {

TEST(ParseWhole, TakesDigitsInRangeAndRefusesEverythingElseNamingTheRange) {
  struct Good {
    const char* text;
    std::uint64_t min, max, value;
  };
  for (const Good& g : {Good{"0", 0, 5, 0}, Good{"5", 0, 5, 5}, Good{"0007", 1, 1024, 7}, Good{"1024", 1, 1024, 1024},
                        Good{"4294967295", 0, 4294967295u, 4294967295u},
                        Good{"18446744073709551615", 0, ~0ull, ~0ull}}) {
    EXPECT_EQ(parseWhole("-t/--threads", g.text, g.min, g.max), g.value) << g.text;
  }
  for (const char* bad : {"", "abc", "12abc", "0x10", "1e3", "1.5", " 4", "4 ", "-1", "+4", "0", "1025",
                          "99999999999999999999999", "18446744073709551616"}) {
    try {
      parseWhole("-t/--threads", bad, 1, 1024);
      ADD_FAILURE() << "accepted \"" << bad << "\"";
    } catch (const UsageError& e) {
      EXPECT_EQ(e.text, "-t/--threads must be a whole number from 1 to 1,024, not \"" + std::string(bad) + "\"");
    }
  }
  // A refusal never echoes a long argument in full.
  try {
    parseSize("R", std::string(131000, '7'));
    ADD_FAILURE();
  } catch (const UsageError& e) {
    EXPECT_LT(e.text.size(), 120u);
  }
}

TEST(ParseWholeList, ReadsCommaSeparatedCounts) {
  EXPECT_EQ(parseWholeList("-t", "1,2,8,4", 1, 1024), (std::vector<std::uint32_t>{1, 2, 8, 4}));
  EXPECT_EQ(parseWholeList("-t", "16", 1, 1024), (std::vector<std::uint32_t>{16}));
  for (const char* bad : {"", "1,,2", "1,2,", ",1", "1;2", "0,4", "1, 2", "2000"}) {
    EXPECT_THROW(parseWholeList("-t", bad, 1, 1024), UsageError) << bad;
  }
}

TEST(QuoteArgument, EscapesControlCharactersSoTheMessageStaysOneHarmlessLine) {
  for (auto [text, quoted] : {std::pair<std::string, std::string>{"12", "\"12\""},
                              {"\x1b]0;x\a", "\"\\x1b]0;x\\x07\""},  // a terminal's title sequence
                              {"4\n5", "\"4\\n5\""},
                              {"a\tb\x7f", "\"a\\tb\\x7f\""},
                              {"\xc3\xa9", "\"\xc3\xa9\""}}) {  // UTF-8 text stays as it is
    EXPECT_EQ(quoteArgument(text), quoted);
  }
  EXPECT_EQ(oneShortLine("bad\nvalue \x1b[31m"), "bad value \\x1b[31m");
}

TEST(GroupThousands, PutsACommaEveryThreeDigits) {
  EXPECT_EQ(groupThousands(0), "0");
  EXPECT_EQ(groupThousands(999), "999");
  EXPECT_EQ(groupThousands(1000), "1,000");
  EXPECT_EQ(groupThousands(2147483647), "2,147,483,647");
}

TEST(Summarize, MatchesHandComputedFigures) {
  // 10, 12, 14, 16, 100: median 14, mean 30.4, sample variance (20.4² + 18.4² + 16.4² + 14.4²
  // + 69.6²) / 4 = 6075.2 / 4 = 1518.8; deviations from 14: 4, 2, 0, 2, 86, so MAD 2.
  Summary s = summarize({14, 100, 10, 16, 12});
  EXPECT_EQ(s.count, 5u);
  EXPECT_EQ(s.min, 10);
  EXPECT_EQ(s.max, 100);
  EXPECT_EQ(s.median, 14);
  EXPECT_DOUBLE_EQ(s.mean, 30.4);
  EXPECT_DOUBLE_EQ(s.stddev, std::sqrt(1518.8));
  EXPECT_EQ(s.mad, 2);
  EXPECT_DOUBLE_EQ(s.robustCv, 1.4826 * 2 / 14);
  EXPECT_DOUBLE_EQ(s.maxOverMin, 10);
  EXPECT_TRUE(s.noisy);

  // An even count takes the mean of the middle two; a steady set is not noisy.
  s = summarize({1000, 1010, 1004, 1002});
  EXPECT_EQ(s.median, 1003);
  EXPECT_DOUBLE_EQ(s.mean, 1004);
  EXPECT_DOUBLE_EQ(s.stddev, std::sqrt((16.0 + 36 + 0 + 4) / 3));
  EXPECT_EQ(s.mad, 2);  // deviations 3, 7, 1, 1
  EXPECT_FALSE(s.noisy);

  s = summarize({500});
  EXPECT_EQ(s.median, 500);
  EXPECT_EQ(s.stddev, 0);
  EXPECT_FALSE(s.noisy);
  EXPECT_TRUE(summarize({100, 130}).noisy) << "two values 30% apart";
  EXPECT_FALSE(summarize({100, 120}).noisy);
  EXPECT_EQ(summarize({}).count, 0u);
}

TEST(SweepThreadCounts, DefaultsToPowersOfTwoAndTheProcessors) {
  EXPECT_EQ(defaultThreadCounts(1), (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(defaultThreadCounts(8), (std::vector<std::uint32_t>{1, 2, 4, 8}));
  EXPECT_EQ(defaultThreadCounts(15), (std::vector<std::uint32_t>{1, 2, 4, 8, 15}));
  EXPECT_EQ(sweepThreadCounts({8, 2, 8, 4}), (std::vector<std::uint32_t>{1, 2, 4, 8})) << "1 is the base";
}

SweepPoint at(std::uint32_t threads, WalkMode mode, std::vector<std::uint64_t> engine, std::vector<std::uint64_t> ceiling) {
  SweepPoint p;
  p.threads = threads;
  p.mode = mode;
  p.engineNs = std::move(engine);
  p.ceilingNs = std::move(ceiling);
  return p;
}

TEST(SweepTable, SpeedUpsEfficienciesAndTheShareOfTheCeiling) {
  const WalkMode table{Kernel::table, 0}, dynamicTable{Kernel::table, 8};
  const std::vector<SweepPoint> points = {
      at(1, WalkMode{}, {1000, 1200, 1100}, {900, 1000, 950}),  // medians 1100 and 950
      at(2, WalkMode{}, {600, 550, 700}, {480, 475, 490}),  // 600 and 480
      at(4, WalkMode{}, {400}, {}),  // no ceiling measured here
      at(1, table, {500}, {450}),  // another kernel: its own bases
      at(2, table, {300}, {300}),
      at(2, dynamicTable, {200}, {300}),  // another schedule: no 1-thread base of its own
  };
  const std::vector<SweepRow> rows = sweepTable(points, 1e6);
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_DOUBLE_EQ(rows[0].speedup, 1);
  EXPECT_DOUBLE_EQ(rows[1].speedup, 1100.0 / 600);
  EXPECT_DOUBLE_EQ(rows[1].efficiency, 1100.0 / 600 / 2);
  EXPECT_DOUBLE_EQ(rows[1].ceilingSpeedup, 950.0 / 480);
  EXPECT_DOUBLE_EQ(rows[1].ofCeiling, (1100.0 / 600) / (950.0 / 480));
  EXPECT_DOUBLE_EQ(rows[1].rates.combinationsPerSecond, 1e6 / 600e-9);
  EXPECT_DOUBLE_EQ(rows[1].rates.nsPerCombinationPerThread, 600.0 * 2 / 1e6);
  EXPECT_DOUBLE_EQ(rows[2].speedup, 1100.0 / 400);
  EXPECT_FALSE(rows[2].hasCeiling);
  EXPECT_TRUE(std::isnan(rows[2].ofCeiling));
  EXPECT_DOUBLE_EQ(rows[4].speedup, 500.0 / 300);
  EXPECT_DOUBLE_EQ(rows[4].ceilingSpeedup, 450.0 / 300);
  EXPECT_TRUE(std::isnan(rows[5].speedup)) << "dynamic:8 has no 1-thread run";
  EXPECT_DOUBLE_EQ(rows[5].ceilingSpeedup, 450.0 / 300) << "the ceiling is the kernel's";

  // Without a 1-thread figure (a sweep stopped early) no ratio is claimed.
  const std::vector<SweepRow> partial = sweepTable({at(1, {}, {}, {}), at(2, {}, {500}, {})}, 1e6);
  EXPECT_TRUE(std::isnan(partial[1].speedup));
  EXPECT_EQ(partial[1].engine.median, 500);
}

TEST(SweepExports, CsvAndMarkdownHaveOneRowPerThreadCount) {
  const std::vector<SweepRow> rows = sweepTable({at(1, {}, {2000000000}, {}), at(2, {}, {1000000000}, {})}, 10);
  EXPECT_EQ(sweepCsv(rows),
            "kernel,schedule,threads,mean,stddev,median,min,max,combinations_per_second,ns_per_combination_per_thread,"
            "speedup,efficiency,ceiling_median,ceiling_speedup,of_ceiling\n"
            "successor,static,1,2,0,2,2,2,5,200000000,1,1,,,\n"
            "successor,static,2,1,0,1,1,1,10,200000000,2,1,,,\n");
  EXPECT_EQ(sweepMarkdown(rows),
            "| Kernel | Schedule | Threads | Median [ms] | Min [ms] | Max [ms] | Combinations/s | Speed-up | Efficiency |\n"
            "|:---|:---|---:|---:|---:|---:|---:|---:|---:|\n"
            "| successor | static | 1 | 2000.000 | 2000.000 | 2000.000 | 5 | 1.00 | 100% |\n"
            "| successor | static | 2 | 1000.000 | 1000.000 | 1000.000 | 10 | 2.00 | 100% |\n");
}

TEST(JsonWriter, EscapesTextAndWritesNumbersThatReadBackExactly) {
  JsonWriter json;
  json.beginObject()
      .field("text", std::string("a\"b\\c\n\x01"))
      .field("third", 1.0 / 3)
      .field("big", std::uint64_t{18446744073709551615u})
      .field("inf", std::numeric_limits<double>::infinity())
      .field("yes", true);
  json.key("list").values({1, 2});
  json.key("empty").beginArray().endArray();
  json.endObject();
  EXPECT_EQ(json.text(),
            "{\"text\":\"a\\\"b\\\\c\\n\\u0001\",\"third\":0.3333333333333333,\"big\":18446744073709551615,"
            "\"inf\":null,\"yes\":true,\"list\":[1,2],\"empty\":[]}");
}

// The shortest text that reads back exactly: a whole number of nanoseconds as the integer it
// is, whatever its size, and an exponent only where it is shorter.
TEST(JsonWriter, WritesEachNumberInItsShortestExactText) {
  const std::pair<double, const char*> cases[] = {
      {268040.0, "268040"}, {2.5, "2.5"}, {0.1, "0.1"}, {1e21, "1e+21"}, {123456789012.0, "123456789012"},
      {9007199254740993.0, "9007199254740992"}, {5e-324, "5e-324"}, {-1.5e-7, "-1.5e-07"}, {0.0, "0"}};
  for (const auto& [number, text] : cases) {
    JsonWriter json;
    json.value(number);
    EXPECT_EQ(json.text(), text) << number;
  }
  std::mt19937_64 random(29);
  for (int i = 0; i < 10000; ++i) {
    double number;
    const std::uint64_t bits = random();
    std::memcpy(&number, &bits, sizeof number);
    if (!std::isfinite(number)) continue;
    JsonWriter json;
    json.value(number);
    EXPECT_EQ(std::strtod(json.text().c_str(), nullptr), number) << json.text();
  }
}

}  // namespace
}  // namespace kalvex

namespace kalvex {
namespace {

TEST(CheckHostMemory, TheProcessesOfOneHostAreCheckedTogether) {
  PreparedRun run;
  run.inputs.r = 250000000;  // 1 GB a combination
  run.inputs.threads = 2;
  run.inputs.times = 1;
  const std::vector<std::string> hosts = {"alpha", "alpha", "beta"};
  const std::uint64_t usable = 3000000000u + 2 * 3 * threadReserveBytes();  // room for three combinations
  // Alone, a process needs 2 GB; the two on alpha need 4 GB of its 3 GB, beta's one 2 GB.
  const auto alpha = checkHostMemory(run, hosts, 0, usable);
  ASSERT_TRUE(alpha);
  EXPECT_EQ(alpha->text.rfind("The 2 processes on alpha share its memory. The run needs 4.0", 0), 0u) << alpha->text;
  EXPECT_NE(alpha->text.find("Or start fewer processes on one host."), std::string::npos);
  EXPECT_TRUE(checkHostMemory(run, hosts, 1, usable)) << "the other process on alpha sees the same";
  EXPECT_FALSE(checkHostMemory(run, hosts, 2, usable)) << "beta's one process fits";
  EXPECT_FALSE(checkHostMemory(run, {"alpha", "alpha"}, 0, 2 * usable)) << "twice the memory holds both";
}

TEST(PinOrder, CompactKeepsTheAffinityListAndSpreadTakesOneThreadOfEachCoreFirst) {
  // Two packages of two cores of two threads, numbered as Linux often does: siblings 4 apart.
  std::vector<ProcessorPlace> places;
  for (std::uint32_t cpu = 0; cpu < 8; ++cpu) places.push_back({cpu, cpu % 4 / 2, cpu % 2});
  EXPECT_EQ(pinOrder(PinMode::none, places), std::vector<std::uint32_t>{});
  EXPECT_EQ(pinOrder(PinMode::compact, places), (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  // cores (package, core): 0:(0,0) 1:(0,1) 2:(1,0) 3:(1,1); 4..7 are their second threads.
  EXPECT_EQ(pinOrder(PinMode::spread, places), (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  // Siblings next to each other (0 and 1 share a core), and part of the machine allowed.
  std::vector<ProcessorPlace> adjacent;
  for (std::uint32_t cpu : {2u, 3u, 4u, 5u, 6u}) adjacent.push_back({cpu, 0, cpu / 2});
  EXPECT_EQ(pinOrder(PinMode::spread, adjacent), (std::vector<std::uint32_t>{2, 4, 6, 3, 5}));
  EXPECT_EQ(pinOrder(PinMode::compact, adjacent), (std::vector<std::uint32_t>{2, 3, 4, 5, 6}));
  // No topology: every processor a core of its own.
  EXPECT_EQ(pinOrder(PinMode::spread, {{9, {}, {}}, {3, {}, {}}}), (std::vector<std::uint32_t>{9, 3}));
  EXPECT_THROW(parsePin("tight"), UsageError);
  EXPECT_EQ(parsePin("spread"), PinMode::spread);
}

TEST(RunWarnings, EachConditionSaysItsOwnLineAndAQuietReleaseRunSaysNone) {
  EnvironmentInfo quiet;
  quiet.loadAverage1m = 0.2;
  quiet.runnableTasks = 1;
  quiet.governor = "performance";
  WarningFacts facts;
  facts.threads = 4;
  facts.usableProcessors = 8;
  facts.buildType = "RelWithDebInfo";
  facts.steal = 0.01;
  EXPECT_EQ(runWarnings(quiet, facts), std::vector<std::string>{});
  EXPECT_EQ(runWarnings(EnvironmentInfo{}, facts), std::vector<std::string>{}) << "nothing known, nothing said";

  struct Case {
    const char* what;
    EnvironmentInfo environment;
    WarningFacts facts;
    const char* says;
  };
  auto with = [&](auto change) {
    Case c{"", quiet, facts, ""};
    change(c);
    return c;
  };
  const Case cases[] = {
      with([](Case& c) { c.facts.threads = 9, c.says = "9 threads on 8 processors this process may use"; }),
      with([](Case& c) { c.environment.cpuQuota = 2.5, c.says = "4 threads under a CPU quota of 2.5 processors"; }),
      with([](Case& c) { c.environment.loadAverage1m = 3.1, c.says = "load average 3.10 over a minute"; }),
      with([](Case& c) { c.environment.runnableTasks = 4, c.says = "3 other tasks runnable, on 8 processors"; }),
      with([](Case& c) { c.environment.governor = "powersave", c.says = "\"powersave\", not \"performance\""; }),
      with([](Case& c) { c.facts.buildType = "Debug", c.says = "this is a Debug build, not an optimised one"; }),
      with([](Case& c) { c.facts.steal = 0.031, c.says = "the hypervisor took 3.1% of the machine's time"; }),
  };
  for (const Case& c : cases) {
    const std::vector<std::string> warnings = runWarnings(c.environment, c.facts);
    ASSERT_EQ(warnings.size(), 1u) << c.says;
    EXPECT_NE(warnings[0].find(c.says), std::string::npos) << warnings[0];
  }
}

TEST(OverallSteal, WeighsEachRepetitionByItsTime) {
  EXPECT_EQ(overallSteal({0.0, 0.1}, {300, 100}), std::optional<double>(0.025));
  EXPECT_EQ(overallSteal({std::nullopt, 0.1}, {300, 100}), std::optional<double>(0.1)) << "the unknown left out";
  EXPECT_EQ(overallSteal({std::nullopt}, {300}), std::nullopt);
  EXPECT_EQ(overallSteal({}, {}), std::nullopt);
}

WorkerResult worker(std::uint64_t wallNs, std::uint64_t endNs, std::uint64_t cpuNs) {
  WorkerResult w;
  w.account.wallNs = wallNs;
  w.account.endNs = endNs;
  w.account.cpuNs = cpuNs;
  w.account.combinations = BigInteger(10u);
  return w;
}

TEST(Straggler, IsTheWorkerThatEndedLastAgainstTheMedianWorker) {
  EXPECT_FALSE(stragglerOf({}));
  // The longest walk is not the last to end when it started first.
  const std::vector<WorkerResult> workers = {worker(100, 120, 100), worker(110, 115, 105), worker(150, 190, 60),
                                             worker(90, 100, 90)};
  const std::optional<Straggler> s = stragglerOf(workers);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->index, 3u);
  EXPECT_DOUBLE_EQ(s->overMedian, 150.0 / 105);  // the median of 90, 100, 110, 150
  EXPECT_DOUBLE_EQ(*s->cpuShare, 0.4);
  const std::string text = workersText(workers, {0.0, 0.02, 0.01}, false);
  EXPECT_NE(text.find("Last to end:        worker 3 of 4, 1.43 x the median worker's time"), std::string::npos) << text;
  EXPECT_NE(text.find("Lowest CPU share:   worker 3, 40%"), std::string::npos) << text;
  EXPECT_NE(text.find("Steal:              1.0% median, 2.0% at most"), std::string::npos) << text;
}

TEST(SweepTable, ShowsStealOnlyWhereAHypervisorTookAny) {
  SweepSetup setup;
  SweepPoint quiet = at(1, {}, {1000, 1000}, {});
  quiet.stealFractions = {0.0, 0.0};
  EXPECT_EQ(sweepTableText(setup, sweepTable({quiet}, 10)).find("steal"), std::string::npos);
  SweepPoint stolen = at(2, {}, {600, 600, 600}, {});
  stolen.stealFractions = {0.01, std::nullopt, 0.05};
  const std::string text = sweepTableText(setup, sweepTable({quiet, stolen}, 10));
  EXPECT_NE(text.find("  steal"), std::string::npos) << text;
  EXPECT_NE(text.find("   3.0%"), std::string::npos) << "the median of the known ones\n" << text;
}

}  // namespace
}  // namespace kalvex
